#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarq::platform {

// The desktop's notification service (org.freedesktop.Notifications): a
// notification posted with buttons, and the user's answers coming back.

enum class NotificationUrgency : std::uint8_t { low = 0, normal = 1, critical = 2 };

// A button. The key "default" is the click on the notification itself; the
// server shows no button for it.
struct NotificationAction {
    std::string key;
    std::string label;
    bool operator==(const NotificationAction&) const = default;
};

inline constexpr std::string_view kDefaultNotificationAction = "default";

// What one notification shows. Texts are plain: the body is escaped for a
// server that reads markup in it (capability "body-markup"), so nothing a
// body holds can turn into a link or an image.
struct NotificationContent {
    std::string appName;
    std::string summary;
    std::string body;
    std::string icon; // an icon name or a file:// address; empty: none
    std::vector<NotificationAction> actions;
    NotificationUrgency urgency = NotificationUrgency::normal;
    std::string category;     // hint "category" ("im.received", ...); empty: none
    std::string desktopEntry; // hint "desktop-entry": the .desktop file's name without ".desktop"
    bool suppressSound = false;
    bool transient = false; // not kept in the server's history
    bool resident = false;  // stays after an action was invoked
    std::uint32_t replacesID = 0;
    std::int32_t expireTimeoutMilliseconds = -1; // -1: the server's choice; 0: never
    bool operator==(const NotificationContent&) const = default;
};

struct NotificationServerInformation {
    std::string name;
    std::string vendor;
    std::string version;
    std::string specVersion;
    bool operator==(const NotificationServerInformation&) const = default;
};

enum class NotificationClosedReason : std::uint32_t {
    expired = 1,
    dismissed = 2,    // by the user
    closedByCall = 3, // CloseNotification
    undefined = 4,
};

// The user pressed a button, or clicked the notification ("default").
struct NotificationActionInvoked {
    std::uint32_t id = 0;
    std::string actionKey;
    bool operator==(const NotificationActionInvoked&) const = default;
};

struct NotificationClosed {
    std::uint32_t id = 0;
    NotificationClosedReason reason = NotificationClosedReason::undefined;
    bool operator==(const NotificationClosed&) const = default;
};

// Sent just before an action by servers that support window activation: the
// token lets the application raise its window (XDG_ACTIVATION_TOKEN).
struct NotificationActivationToken {
    std::uint32_t id = 0;
    std::string token;
    bool operator==(const NotificationActivationToken&) const = default;
};

using NotificationEvent =
    std::variant<NotificationActionInvoked, NotificationClosed, NotificationActivationToken>;

// No notification server, or it refused the notification. what() names the cause.
class NotificationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Escapes the five characters that the notification body markup reads
// (& < > " ').
std::string escapeNotificationMarkup(std::string_view text);

// The notification service of the session. Callable from any thread.
// Listeners receive the events of notifications posted through this object
// only, on a thread of the implementation, one at a time and in the order the
// server sent them; never while a lock of ours is held. A listener may be
// removed from inside a listener; none is called after removeListener returns
// from another thread.
class NotificationCenter {
public:
    using Listener = std::function<void(const NotificationEvent&)>;
    using ListenerID = std::uint64_t;

    virtual ~NotificationCenter() = default;

    // The server's name and version; nothing when no server answers.
    virtual std::optional<NotificationServerInformation> serverInformation() = 0;
    // What the server offers ("actions", "body", "body-markup", "persistence",
    // ...); empty when no server answers.
    virtual std::vector<std::string> capabilities() = 0;
    // Shows a notification and returns the server's id for it. Buttons are
    // left out when the server has no "actions" capability. Throws
    // NotificationError when no server answers or it refuses.
    virtual std::uint32_t notify(const NotificationContent& content) = 0;
    // Withdraws a notification; an unknown id or a missing server is ignored.
    virtual void close(std::uint32_t id) = 0;

    ListenerID addListener(Listener listener);
    void removeListener(ListenerID id);

protected:
    // Calls every listener with the event; implementations call it from their
    // event thread, holding no lock.
    void deliver(const NotificationEvent& event);

private:
    std::mutex m_listenersMutex; // guards m_listeners, m_nextListener
    std::map<ListenerID, std::shared_ptr<Listener>> m_listeners;
    ListenerID m_nextListener = 1;
    std::recursive_mutex m_deliveryMutex; // held while listeners run
};

// The real service over the session bus that the environment names when the
// object is made. Answers are taken only from the bus peer that accepted the
// notification, so no other program on the bus can answer for the user.
class DBusNotificationCenter final : public NotificationCenter {
public:
    explicit DBusNotificationCenter(
        std::chrono::milliseconds callTimeout = std::chrono::milliseconds(5000));
    ~DBusNotificationCenter() override;

    std::optional<NotificationServerInformation> serverInformation() override;
    std::vector<std::string> capabilities() override;
    std::uint32_t notify(const NotificationContent& content) override;
    void close(std::uint32_t id) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A double for tests: records what is posted and lets the test play the user.
class InMemoryNotificationCenter final : public NotificationCenter {
public:
    explicit InMemoryNotificationCenter(std::vector<std::string> capabilities = {"actions", "body",
                                                                                   "body-markup"});

    // With no server every call behaves as without one.
    void setServerAvailable(bool available);
    std::vector<NotificationContent> posted() const;
    std::vector<std::uint32_t> closed() const;
    // Plays the user: the listeners receive the event on the calling thread.
    void invoke(std::uint32_t id, const std::string& actionKey);
    void dismiss(std::uint32_t id);

    std::optional<NotificationServerInformation> serverInformation() override;
    std::vector<std::string> capabilities() override;
    std::uint32_t notify(const NotificationContent& content) override;
    void close(std::uint32_t id) override;

private:
    mutable std::mutex m_mutex; // guards the members below
    std::vector<std::string> m_capabilities;
    bool m_available = true;
    std::vector<NotificationContent> m_posted;
    std::vector<std::uint32_t> m_closed;
};

} // namespace tarq::platform
