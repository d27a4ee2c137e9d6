#include "tests/support/PrivateSessionManager.h"

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tarq::test {

namespace {

// The toolkit's client and this manager may share a process: libICE's
// default reaction to a broken connection ends it.
void ignoreIOError(IceConn) {}

Bool allowLocalClient(char*) {
    return True;
}

} // namespace

struct PrivateSessionManager::Clients {
    struct Client {
        Clients* all;
        SmsConn sms;
        IceConn ice;
        bool registered = false;
        bool saving = false;
    };

    std::mutex mutex; // guards asked, mayAsk and outcome
    std::condition_variable changed;
    bool asked = false;
    bool mayAsk = true; // the end asked for lets clients ask the person
    bool answered = false;
    Outcome outcome;

    // The serving thread's alone.
    int listenerCount = 0;
    IceListenObj* listeners = nullptr;
    std::vector<IceConn> connections;
    std::list<Client> clients;
    bool ending = false;
    bool cancelShutdown = false;

    // Once no client is still saving: every one dies, or the shutdown is off for all.
    void settleIfAnswered() {
        if (!ending || std::ranges::any_of(clients, &Client::saving))
            return;
        ending = false;
        for (auto& client : clients)
            if (client.registered) {
                if (cancelShutdown)
                    SmsShutdownCancelled(client.sms);
                else
                    SmsDie(client.sms);
            }
        std::lock_guard lock(mutex);
        (cancelShutdown ? outcome.cancelled : outcome.ended) = true;
        answered = true;
        changed.notify_all();
    }
    void startEnd(bool interact) {
        ending = true;
        cancelShutdown = false;
        for (auto& client : clients)
            if (client.registered) {
                client.saving = true;
                SmsSaveYourself(client.sms, SmSaveBoth, True,
                                interact ? SmInteractStyleAny : SmInteractStyleNone, False);
            }
        settleIfAnswered();
    }
    void forget(Client* gone) {
        SmsCleanUp(gone->sms);
        clients.remove_if([gone](const Client& client) { return &client == gone; });
        settleIfAnswered();
    }
    void close(IceConn connection) {
        std::vector<Client*> gone;
        for (auto& client : clients)
            if (client.ice == connection)
                gone.push_back(&client);
        for (auto* client : gone)
            forget(client);
        std::erase(connections, connection);
        IceSetShutdownNegotiation(connection, False);
        IceCloseConnection(connection);
    }

    static Status newClient(SmsConn sms, SmPointer data, unsigned long* mask,
                            SmsCallbacks* callbacks, char**) {
        auto* all = static_cast<Clients*>(data);
        Client& client = all->clients.emplace_back(Client{all, sms, SmsGetIceConnection(sms)});
        const auto mine = static_cast<SmPointer>(&client);
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
                SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
                SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask |
                SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
        callbacks->register_client = {[](SmsConn sms, SmPointer data, char* previous) -> Status {
                                          free(previous);
                                          static_cast<Client*>(data)->registered = true;
                                          char* id = SmsGenerateClientID(sms);
                                          const Status status = SmsRegisterClientReply(sms, id);
                                          free(id);
                                          return status;
                                      },
                                      mine};
        callbacks->interact_request = {[](SmsConn sms, SmPointer data, int) {
                                           auto* all = static_cast<Client*>(data)->all;
                                           {
                                               std::lock_guard lock(all->mutex);
                                               ++all->outcome.interactions;
                                           }
                                           SmsInteract(sms);
                                       },
                                       mine};
        callbacks->interact_done = {[](SmsConn, SmPointer data, Bool cancel) {
                                        if (cancel)
                                            static_cast<Client*>(data)->all->cancelShutdown = true;
                                    },
                                    mine};
        callbacks->save_yourself_request = {[](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {},
                                            mine};
        callbacks->save_yourself_phase2_request = {
            [](SmsConn sms, SmPointer) { SmsSaveYourselfPhase2(sms); }, mine};
        callbacks->save_yourself_done = {[](SmsConn, SmPointer data, Bool success) {
                                             auto* client = static_cast<Client*>(data);
                                             client->saving = false;
                                             if (!success)
                                                 client->all->cancelShutdown = true;
                                             client->all->settleIfAnswered();
                                         },
                                         mine};
        callbacks->close_connection = {[](SmsConn, SmPointer data, int count, char** reasons) {
                                           SmFreeReasons(count, reasons);
                                           auto* client = static_cast<Client*>(data);
                                           client->all->forget(client);
                                       },
                                       mine};
        callbacks->set_properties = {[](SmsConn, SmPointer, int count, SmProp** properties) {
                                         for (int i = 0; i < count; ++i)
                                             SmFreeProperty(properties[i]);
                                         free(properties);
                                     },
                                     mine};
        callbacks->delete_properties = {[](SmsConn, SmPointer, int count, char** names) {
                                            for (int i = 0; i < count; ++i)
                                                free(names[i]);
                                            free(names);
                                        },
                                        mine};
        callbacks->get_properties = {
            [](SmsConn sms, SmPointer) { SmsReturnProperties(sms, 0, nullptr); }, mine};
        return 1;
    }
};

PrivateSessionManager::PrivateSessionManager() : m_clients(std::make_unique<Clients>()) {
    // Before any other use of ICE in the process: the toolkit's client may run beside us.
    IceInitThreads();
    IceSetIOErrorHandler(ignoreIOError);
    char error[256] = {};
    if (!SmsInitialize("tarq-tests", "1", &Clients::newClient, m_clients.get(), allowLocalClient,
                       sizeof error, error))
        throw std::runtime_error(std::string("the session manager did not start: ") + error);
    if (!IceListenForConnections(&m_clients->listenerCount, &m_clients->listeners, sizeof error,
                                 error))
        throw std::runtime_error(std::string("the session manager cannot listen: ") + error);
    for (int i = 0; i < m_clients->listenerCount; ++i)
        IceSetHostBasedAuthProc(m_clients->listeners[i], allowLocalClient);
    char* address = IceComposeNetworkIdList(m_clients->listenerCount, m_clients->listeners);
    m_address = address ? address : "";
    free(address);
    m_wake = eventfd(0, EFD_CLOEXEC);
    if (m_wake < 0 || m_address.empty())
        throw std::runtime_error("the session manager cannot listen");
    m_thread = std::jthread([this](std::stop_token stop) { serve(stop); });
}

PrivateSessionManager::~PrivateSessionManager() {
    m_thread.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(m_wake, &one, sizeof one);
    m_thread.join();
    close(m_wake);
}

void PrivateSessionManager::endSession(bool mayAsk) {
    {
        std::lock_guard lock(m_clients->mutex);
        m_clients->asked = true;
        m_clients->mayAsk = mayAsk;
        m_clients->answered = false;
        m_clients->outcome = {};
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(m_wake, &one, sizeof one);
}

PrivateSessionManager::Outcome
PrivateSessionManager::waitForAnswer(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_clients->mutex);
    m_clients->changed.wait_for(lock, timeout, [this] { return m_clients->answered; });
    return m_clients->outcome;
}

void PrivateSessionManager::serve(std::stop_token stop) {
    Clients& all = *m_clients;
    while (!stop.stop_requested()) {
        std::vector<pollfd> watched{{m_wake, POLLIN, 0}};
        for (int i = 0; i < all.listenerCount; ++i)
            watched.push_back({IceGetListenConnectionNumber(all.listeners[i]), POLLIN, 0});
        for (const auto connection : all.connections)
            watched.push_back({IceConnectionNumber(connection), POLLIN, 0});
        if (poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (watched[0].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(m_wake, &count, sizeof count);
            bool start = false;
            bool interact = true;
            {
                std::lock_guard lock(all.mutex);
                start = std::exchange(all.asked, false);
                interact = all.mayAsk;
            }
            if (start)
                all.startEnd(interact);
        }
        // As polled: a connection accepted now is read on the next round.
        const std::vector<IceConn> connections = all.connections;
        for (int i = 0; i < all.listenerCount; ++i) {
            if (!watched[1 + i].revents)
                continue;
            IceAcceptStatus status;
            if (IceConn connection = IceAcceptConnection(all.listeners[i], &status))
                all.connections.push_back(connection);
        }
        for (std::size_t i = 0; i < connections.size(); ++i) {
            if (!watched[1 + all.listenerCount + i].revents)
                continue;
            const IceConn connection = connections[i];
            const auto processed = IceProcessMessages(connection, nullptr, nullptr);
            if (processed != IceProcessMessagesSuccess ||
                IceConnectionStatus(connection) == IceConnectRejected ||
                IceConnectionStatus(connection) == IceConnectIOError)
                all.close(connection);
        }
    }
    for (const auto connection : std::vector(all.connections))
        all.close(connection);
    IceFreeListenObjs(all.listenerCount, all.listeners);
}

} // namespace tarq::test
