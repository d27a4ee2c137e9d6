#pragma once

#include "platform/SecretStore.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace tarq::platform {

// The user's Secret Service (GNOME Keyring, KWallet and the like) through
// libsecret. Every item carries the schema named after the service and one
// attribute, "account"; new items go to the default collection. Values travel
// over the encrypted session the service offers and are wiped from libsecret's
// buffers after use.
//
// The session bus is found from the environment (DBUS_SESSION_BUS_ADDRESS) at
// the first call and kept; when its connection closes, the next call connects
// again. Losing the bus never ends the process. Without a reachable Secret
// Service every call throws SecretStoreError; nothing falls back to a file.
// Callable from any thread at once; a locked collection may make the service
// ask the user to unlock it, and the call waits for that answer within its
// bound.
class LibsecretStore final : public SecretStore {
public:
    // A service that does not answer the opening of a session or any call
    // (a lookup, a write, a removal) within this bound, a stopped or stuck
    // daemon, fails the call with SecretStoreError kUnanswered rather than
    // holding it through GDBus's 25 s wait; every call of the next
    // kUnansweredRest then fails at once with the same words, unless
    // answers() finds the service answering again first. A collection that
    // asks the person to unlock it has the bound for that answer too, so that
    // no write, not even the last one at the end of the process, waits without
    // end.
    static constexpr std::chrono::milliseconds kAnswerBound{10000};
    static constexpr std::chrono::milliseconds kUnansweredRest{30000};
    // How long answers() waits.
    static constexpr std::chrono::milliseconds kProbeBound{1000};

    // Connects nothing yet, so making a store never fails.
    explicit LibsecretStore(std::string service, std::chrono::milliseconds bound = kAnswerBound);
    ~LibsecretStore() override;
    LibsecretStore(const LibsecretStore&) = delete;
    LibsecretStore& operator=(const LibsecretStore&) = delete;

    const std::string& service() const override { return m_service; }
    std::optional<std::string> read(std::string_view account) override;
    std::optional<SecretItemInfo> find(std::string_view account) override;
    std::vector<SecretItemInfo> list() override;
    bool update(std::string_view account, std::string_view value) override;
    void add(std::string_view account, std::string_view value, std::string_view label) override;
    bool remove(std::string_view account) override;
    // A ping of the service, which needs no unlocking, waiting kProbeBound at
    // most, also during the rest; an answer ends the rest.
    bool answers() override;

private:
    struct Connection;
    // The live connection, made first when there is none or the bus closed.
    // An operation keeps its own reference, so a reconnect by another thread
    // never pulls the service away under it.
    // Throws the rest's failure while it lasts.
    std::shared_ptr<Connection> connection();
    // Starts the rest; m_mutex held.
    void restAfter(std::string words);
    // Starts the rest and throws its failure.
    [[noreturn]] void unanswered();

    const std::string m_service;
    const std::chrono::milliseconds m_bound;
    std::mutex m_mutex; // guards the members below; held while connecting
    std::shared_ptr<Connection> m_connection;
    // After an opening the service did not answer: until when, and what to say.
    std::chrono::steady_clock::time_point m_restUntil{};
    std::string m_unanswered;
};

} // namespace tarq::platform
