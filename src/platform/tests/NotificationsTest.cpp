#include "platform/Notifications.h"

#include "tests/support/NotificationServer.h"
#include "tests/support/PrivateKeyring.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace tarq::platform {
namespace {

using namespace std::chrono_literals;
using test::NotificationServer;

// Collects the events a centre delivers and lets the test wait for them.
class EventLog {
public:
    explicit EventLog(NotificationCenter& center)
        : m_center(center), m_id(center.addListener([this](const NotificationEvent& event) {
              {
                  std::lock_guard lock(m_mutex);
                  m_events.push_back(event);
              }
              m_changed.notify_all();
          })) {}
    ~EventLog() { m_center.removeListener(m_id); }

    std::vector<NotificationEvent> waitFor(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 10s, [&] { return m_events.size() >= count; });
        return m_events;
    }

private:
    NotificationCenter& m_center;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<NotificationEvent> m_events;
    NotificationCenter::ListenerID m_id;
};

class NotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::PrivateKeyring::isAvailable())
            GTEST_SKIP() << "dbus-daemon is not installed";
        m_bus.emplace();
        m_address.emplace(m_bus->address());
    }

    std::optional<test::PrivateSessionBus> m_bus;
    std::optional<test::SessionBusAddress> m_address;
};

NotificationContent approvalContent() {
    NotificationContent content;
    content.appName = "TARQ OS Automation";
    content.summary = "Approval needed";
    content.body = "Delete <b>report</b> & \"drafts\"";
    content.actions = {{"tarq.approve", "Approve"}, {"tarq.deny", "Deny"}, {"default", "Open"}};
    content.urgency = NotificationUrgency::critical;
    content.category = "im.received";
    content.desktopEntry = "tarq";
    content.suppressSound = true;
    return content;
}

TEST_F(NotificationsTest, PostsTextsButtonsAndHints) {
    NotificationServer server(m_bus->address());
    DBusNotificationCenter center;
    ASSERT_EQ(center.serverInformation()->name, "fixture");
    EXPECT_EQ(center.capabilities(), (std::vector<std::string>{"actions", "body", "body-markup"}));

    const std::uint32_t id = center.notify(approvalContent());
    ASSERT_TRUE(server.waitForNotifications(1));
    const auto received = server.received().at(0);
    EXPECT_EQ(received.id, id);
    EXPECT_EQ(received.appName, "TARQ OS Automation");
    EXPECT_EQ(received.summary, "Approval needed");
    EXPECT_EQ(received.body, "Delete &lt;b&gt;report&lt;/b&gt; &amp; &quot;drafts&quot;");
    EXPECT_EQ(received.actions, (std::vector<std::string>{"tarq.approve", "Approve", "tarq.deny",
                                                          "Deny", "default", "Open"}));
    EXPECT_EQ(received.hints, (std::map<std::string, std::string>{{"urgency", "2"},
                                                                  {"category", "im.received"},
                                                                  {"desktop-entry", "tarq"},
                                                                  {"suppress-sound", "true"}}));
    EXPECT_EQ(received.expireTimeout, -1);

    center.close(id);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.closedByCall().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(server.closedByCall(), std::vector<std::uint32_t>{id});
}

TEST_F(NotificationsTest, PlainServerGetsTheBodyAsWrittenAndNoButtons) {
    NotificationServer server(m_bus->address(), {"body"});
    DBusNotificationCenter center;
    center.notify(approvalContent());
    ASSERT_TRUE(server.waitForNotifications(1));
    EXPECT_EQ(server.received().at(0).body, "Delete <b>report</b> & \"drafts\"");
    EXPECT_TRUE(server.received().at(0).actions.empty());
}

TEST_F(NotificationsTest, AnswersOfTheUserComeBack) {
    NotificationServer server(m_bus->address());
    DBusNotificationCenter center;
    EventLog log(center);
    const std::uint32_t first = center.notify(approvalContent());
    const std::uint32_t second = center.notify(approvalContent());

    server.invokeAction(first, "tarq.approve");
    server.invokeAction(second, "tarq.deny");
    server.closeNotification(second, 2);
    server.invokeAction(999, "tarq.approve"); // not ours: never delivered
    server.closeNotification(first, 7);       // unknown reason reads as undefined

    const auto events = log.waitFor(4);
    EXPECT_EQ(events, (std::vector<NotificationEvent>{
                          NotificationActionInvoked{first, "tarq.approve"},
                          NotificationActionInvoked{second, "tarq.deny"},
                          NotificationClosed{second, NotificationClosedReason::dismissed},
                          NotificationClosed{first, NotificationClosedReason::undefined}}));
}

TEST_F(NotificationsTest, AnotherProgramOnTheBusCannotAnswerForTheUser) {
    NotificationServer server(m_bus->address());
    DBusNotificationCenter center;
    EventLog log(center);
    const std::uint32_t id = center.notify(approvalContent());

    GDBusConnection* intruder = g_dbus_connection_new_for_address_sync(
        m_bus->address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(intruder, nullptr);
    g_dbus_connection_emit_signal(intruder, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "tarq.approve"), nullptr);
    g_dbus_connection_flush_sync(intruder, nullptr, nullptr);
    g_object_unref(intruder);
    // The server's own answer is sent after the intruder's, so once it arrives
    // the intruder's would have too.
    server.invokeAction(id, "tarq.deny");

    EXPECT_EQ(log.waitFor(1),
              (std::vector<NotificationEvent>{NotificationActionInvoked{id, "tarq.deny"}}));
}

TEST_F(NotificationsTest, WithoutAServerNothingIsPostedAndTheCallerIsTold) {
    DBusNotificationCenter center(500ms);
    EXPECT_FALSE(center.serverInformation());
    EXPECT_TRUE(center.capabilities().empty());
    EXPECT_THROW(center.notify(approvalContent()), NotificationError);
    center.close(1); // ignored
}

TEST(NotificationsDoubleTest, RecordsPostsAndPlaysTheUser) {
    InMemoryNotificationCenter center;
    std::vector<NotificationEvent> events;
    NotificationCenter::ListenerID listener = 0;
    listener = center.addListener([&](const NotificationEvent& event) {
        events.push_back(event);
        center.removeListener(listener); // from inside a delivery
    });
    const std::uint32_t id = center.notify(approvalContent());
    center.invoke(id, "tarq.approve");
    center.dismiss(id);
    EXPECT_EQ(center.posted(), std::vector<NotificationContent>{approvalContent()});
    EXPECT_EQ(events, (std::vector<NotificationEvent>{NotificationActionInvoked{id, "tarq.approve"}}));

    center.setServerAvailable(false);
    EXPECT_THROW(center.notify(approvalContent()), NotificationError);
    EXPECT_TRUE(center.capabilities().empty());
}

} // namespace
} // namespace tarq::platform
