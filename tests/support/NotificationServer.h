#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarq::test {

// A notification server (org.freedesktop.Notifications) on a bus the test
// names, run on a thread of its own. It records every Notify call, answers
// with increasing ids, and plays the user by sending ActionInvoked and
// NotificationClosed. Throws std::runtime_error when it cannot take the name.
class NotificationServer {
public:
    // One Notify call as received. Hints are written as text: strings as
    // they are, booleans "true"/"false", numbers in decimal.
    struct Received {
        std::uint32_t id = 0;
        std::string appName;
        std::uint32_t replacesID = 0;
        std::string icon;
        std::string summary;
        std::string body;
        std::vector<std::string> actions; // key, label, key, label, ...
        std::map<std::string, std::string> hints;
        std::int32_t expireTimeout = 0;
    };

    explicit NotificationServer(const std::string& busAddress,
                                std::vector<std::string> capabilities = {"actions", "body",
                                                                         "body-markup"});
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    std::vector<Received> received() const;
    std::vector<std::uint32_t> closedByCall() const;
    // Waits until at least `count` notifications arrived; false at the deadline.
    bool waitForNotifications(std::size_t count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Sent from the server's own connection, as a real server does.
    void invokeAction(std::uint32_t id, const std::string& actionKey);
    void closeNotification(std::uint32_t id, std::uint32_t reason);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tarq::test
