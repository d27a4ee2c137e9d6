#include "platform/SystemBus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace tarq::platform {

struct BusConnection::Impl {
    sd_bus* bus = nullptr;
    int wakeFd = -1;
    std::recursive_mutex mutex; // sd-bus objects are not thread-safe
    std::jthread thread;

    ~Impl() {
        if (bus)
            sd_bus_flush_close_unref(bus);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    void loop(std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::uint64_t timeoutUsec = UINT64_MAX;
            int fd = -1;
            short events = 0;
            {
                std::lock_guard lock(mutex);
                while (sd_bus_process(bus, nullptr) > 0) {
                }
                fd = sd_bus_get_fd(bus);
                events = static_cast<short>(sd_bus_get_events(bus));
                sd_bus_get_timeout(bus, &timeoutUsec);
            }
            if (fd < 0)
                return;
            std::array<pollfd, 2> fds{pollfd{fd, events, 0}, pollfd{wakeFd, POLLIN, 0}};
            int timeout = -1;
            if (timeoutUsec != UINT64_MAX) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const auto nowUsec = std::uint64_t(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
                timeout = timeoutUsec > nowUsec ? int((timeoutUsec - nowUsec + 999) / 1000) : 0;
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
                return;
            if (fds[1].revents != 0)
                return;
        }
    }
};

namespace {

template <class Value>
std::optional<Value> readProperty(BusConnection::Impl& impl, const std::string& destination,
                                  const std::string& path, const std::string& interface,
                                  const std::string& name, char type) {
    std::lock_guard lock(impl.mutex);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::optional<Value> result;
    if (sd_bus_get_property(impl.bus, destination.c_str(), path.c_str(), interface.c_str(),
                            name.c_str(), &error, &reply, std::string(1, type).c_str()) >= 0) {
        if constexpr (std::is_same_v<Value, bool>) {
            int value = 0;
            if (sd_bus_message_read_basic(reply, 'b', &value) > 0)
                result = value != 0;
        } else {
            std::uint64_t value = 0;
            if (sd_bus_message_read_basic(reply, type, &value) > 0)
                result = value;
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return result;
}

struct Match {
    sd_bus_slot* slot = nullptr;
    std::function<void(std::optional<bool>)> handler;
};

int dispatchSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* match = static_cast<Match*>(userdata);
    std::optional<bool> first;
    char type = 0;
    if (sd_bus_message_peek_type(message, &type, nullptr) > 0 && type == 'b') {
        int value = 0;
        if (sd_bus_message_read_basic(message, 'b', &value) > 0)
            first = value != 0;
    }
    match->handler(first);
    return 0;
}

} // namespace

std::expected<std::shared_ptr<BusConnection>, std::string>
BusConnection::open(const std::optional<std::string>& address) {
    auto impl = std::make_unique<Impl>();
    int result = 0;
    if (address) {
        result = sd_bus_new(&impl->bus);
        if (result >= 0)
            result = sd_bus_set_address(impl->bus, address->c_str());
        if (result >= 0)
            result = sd_bus_set_bus_client(impl->bus, 1);
        if (result >= 0)
            result = sd_bus_start(impl->bus);
    } else {
        result = sd_bus_open_system(&impl->bus);
    }
    if (result < 0)
        return std::unexpected(fmt::format("the system bus cannot be reached: {}",
                                           std::strerror(-result)));
    impl->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto* raw = impl.get();
    impl->thread = std::jthread([raw](std::stop_token stop) { raw->loop(stop); });
    return std::shared_ptr<BusConnection>(new BusConnection(std::move(impl)));
}

BusConnection::BusConnection(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

BusConnection::~BusConnection() {
    m_impl->thread.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_impl->wakeFd, &one, sizeof one);
    m_impl->thread.join();
}

std::optional<bool> BusConnection::boolProperty(const std::string& destination,
                                                const std::string& path,
                                                const std::string& interface,
                                                const std::string& name) {
    return readProperty<bool>(*m_impl, destination, path, interface, name, 'b');
}

std::optional<std::uint64_t> BusConnection::uint64Property(const std::string& destination,
                                                           const std::string& path,
                                                           const std::string& interface,
                                                           const std::string& name) {
    return readProperty<std::uint64_t>(*m_impl, destination, path, interface, name, 't');
}

std::optional<std::string> BusConnection::objectPathCall(const std::string& destination,
                                                         const std::string& path,
                                                         const std::string& interface,
                                                         const std::string& method,
                                                         const std::string& argument) {
    std::lock_guard lock(m_impl->mutex);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::optional<std::string> result;
    if (sd_bus_call_method(m_impl->bus, destination.c_str(), path.c_str(), interface.c_str(),
                           method.c_str(), &error, &reply, "s", argument.c_str()) >= 0) {
        const char* value = nullptr;
        if (sd_bus_message_read_basic(reply, 'o', &value) > 0 && value)
            result = value;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return result;
}

std::shared_ptr<void> BusConnection::onSignal(const std::string& path, const std::string& interface,
                                              const std::string& member,
                                              std::function<void(std::optional<bool>)> handler) {
    auto match = std::make_shared<Match>();
    match->handler = std::move(handler);
    {
        std::lock_guard lock(m_impl->mutex);
        if (sd_bus_match_signal(m_impl->bus, &match->slot, nullptr, path.c_str(),
                                interface.c_str(), member.c_str(), dispatchSignal,
                                match.get()) < 0)
            return nullptr;
    }
    // The token keeps the connection: a handler never outlives its bus.
    return std::shared_ptr<void>(match.get(), [self = shared_from_this(), match](void*) {
        std::lock_guard lock(self->m_impl->mutex);
        sd_bus_slot_unref(match->slot);
        match->slot = nullptr;
    });
}

} // namespace tarq::platform
