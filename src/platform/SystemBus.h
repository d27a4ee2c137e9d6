#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarq::platform {

// One connection to a D-Bus bus (the system bus unless an address is given)
// through sd-bus, for the system services the scheduler's triggers follow
// (logind, UPower). A thread of its own dispatches signals; every call is
// serialised on one lock, so it is callable from any thread, including from a
// signal handler. Reads answer nothing when the service or property is absent.
class BusConnection : public std::enable_shared_from_this<BusConnection> {
public:
    // The error text when the bus cannot be reached.
    static std::expected<std::shared_ptr<BusConnection>, std::string>
    open(const std::optional<std::string>& address = std::nullopt);
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    std::optional<bool> boolProperty(const std::string& destination, const std::string& path,
                                     const std::string& interface, const std::string& name);
    std::optional<std::uint64_t> uint64Property(const std::string& destination,
                                                const std::string& path,
                                                const std::string& interface,
                                                const std::string& name);
    // The object path a method with no arguments answers (for GetSession-like calls).
    std::optional<std::string> objectPathCall(const std::string& destination,
                                              const std::string& path,
                                              const std::string& interface,
                                              const std::string& method, const std::string& argument);
    // Calls `handler` on the connection's thread for every matching signal,
    // with the signal's first argument when it is a boolean, until the token
    // is dropped (the token keeps the connection open).
    std::shared_ptr<void> onSignal(const std::string& path, const std::string& interface,
                                   const std::string& member,
                                   std::function<void(std::optional<bool>)> handler);

    struct Impl;

private:
    explicit BusConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace tarq::platform
