#include "desktop/DesktopPermissions.h"

#include "desktop/DesktopTexts.h"
#include "platform/DesktopSessionProbes.h"
#include "platform/SystemSettings.h"

#include "tests/support/DesktopSession.h"
#include "tests/support/PrivateKeyring.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tarq::desktop {
namespace {

using namespace std::chrono_literals;
using Status = PermissionStatus;

PermissionProbes fakeProbes(bool busEnabled, bool x11, bool confined, bool notifications) {
    return {
        [=] { return platform::AccessibilityBusStatus{true, busEnabled}; },
        [] { return true; },
        [=] { return x11; },
        [=] { return confined; },
        [=](std::chrono::milliseconds) { return notifications; },
        [] { return false; },
    };
}

TEST(DesktopPermissionsTest, StatusesFollowTheProbes) {
    const struct {
        const char* label;
        PermissionProbes probes;
        std::map<DesktopPermission, Status> expected;
    } cases[] = {
        {"everything answers", fakeProbes(true, true, false, true),
         {{DesktopPermission::accessibility, Status::granted},
          {DesktopPermission::screenRecording, Status::granted},
          {DesktopPermission::appleEvents, Status::unknown},
          {DesktopPermission::fullDiskAccess, Status::granted},
          {DesktopPermission::notifications, Status::granted}}},
        {"nothing answers", fakeProbes(false, false, true, false),
         {{DesktopPermission::accessibility, Status::denied},
          {DesktopPermission::screenRecording, Status::unknown},
          {DesktopPermission::appleEvents, Status::unknown},
          {DesktopPermission::fullDiskAccess, Status::unknown},
          {DesktopPermission::notifications, Status::unknown}}},
    };
    for (const auto& c : cases) {
        const DesktopPermissions permissions(c.probes);
        EXPECT_EQ(permissions.snapshot(), c.expected) << c.label;
        for (const auto& [permission, status] : c.expected) {
            if (permission != DesktopPermission::accessibility) {
                EXPECT_EQ(permissions.request(permission), status) << c.label;
            }
        }
        EXPECT_EQ(permissions.request(DesktopPermission::accessibility), Status::granted) << c.label;
        EXPECT_EQ(permissions.automationStatus("org.gnome.Calculator"), Status::unknown);
        EXPECT_EQ(permissions.requestAutomation(" bad"), Status::unknown);
    }
}

TEST(DesktopPermissionsTest, SessionKindFromTheEnvironment) {
    const struct {
        const char* display;
        const char* wayland;
        bool x11;
    } cases[] = {{":5", "", true}, {":5", "wayland-0", false}, {"", "", false}, {"", "wayland-0", false}};
    test::ScopedVariable type("XDG_SESSION_TYPE", "");
    for (const auto& c : cases) {
        test::ScopedVariable display("DISPLAY", c.display);
        test::ScopedVariable wayland("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(platform::isX11Session(), c.x11) << c.display << " " << c.wayland;
        EXPECT_EQ(DesktopPermissions().status(DesktopPermission::screenRecording),
                  c.x11 ? Status::granted : Status::unknown);
    }
}

TEST(DesktopPermissionsTest, AccessibilityIsTheBusSwitch) {
    if (!test::PrivateAccessibilityBus::isAvailable())
        GTEST_SKIP() << "at-spi2-core is not installed";
    {
        test::PrivateSessionBus bare;
        test::SessionBusAddress address(bare.address());
        EXPECT_EQ(DesktopPermissions().status(DesktopPermission::accessibility), Status::denied);
        EXPECT_EQ(DesktopPermissions().request(DesktopPermission::accessibility), Status::denied);
    }
    test::PrivateAccessibilityBus bus;
    const DesktopPermissions permissions;
    EXPECT_EQ(permissions.status(DesktopPermission::accessibility), Status::denied);
    EXPECT_EQ(permissions.request(DesktopPermission::accessibility), Status::granted);
    EXPECT_EQ(permissions.status(DesktopPermission::accessibility), Status::granted);
}

// A notification server on its own thread that answers GetServerInformation
// after `delay`.
class NotificationServer {
public:
    NotificationServer(const std::string& address, std::chrono::milliseconds delay)
        : m_delay(delay) {
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        std::promise<void> registered;
        m_thread = std::thread([&, address] {
            g_main_context_push_thread_default(m_context);
            m_bus = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
                "<node><interface name='org.freedesktop.Notifications'>"
                "<method name='GetServerInformation'><arg type='s' direction='out'/>"
                "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
                "<arg type='s' direction='out'/></method></interface></node>",
                nullptr);
            static const GDBusInterfaceVTable vtable{&NotificationServer::onCall, nullptr, nullptr, {}};
            g_dbus_connection_register_object(m_bus, "/org/freedesktop/Notifications",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariant* reply = g_dbus_connection_call_sync(
                m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply)
                g_variant_unref(reply);
            registered.set_value();
            g_main_loop_run(m_loop);
            g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
            g_object_unref(m_bus);
            g_main_context_pop_thread_default(m_context);
        });
        registered.get_future().wait();
    }
    ~NotificationServer() {
        g_main_loop_quit(m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

private:
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
        auto* server = static_cast<NotificationServer*>(self);
        GSource* timer = g_timeout_source_new(static_cast<guint>(server->m_delay.count()));
        g_source_set_callback(
            timer,
            [](gpointer call) {
                g_dbus_method_invocation_return_value(
                    static_cast<GDBusMethodInvocation*>(call),
                    g_variant_new("(ssss)", "fixture", "tarq", "1", "1.2"));
                return G_SOURCE_REMOVE;
            },
            invocation, nullptr);
        g_source_attach(timer, server->m_context);
        g_source_unref(timer);
    }

    std::chrono::milliseconds m_delay;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_bus = nullptr;
    std::thread m_thread;
};

TEST(DesktopPermissionsTest, NotificationsNeedAServerThatAnswersInTime) {
    test::PrivateSessionBus bus;
    test::SessionBusAddress address(bus.address());
    EXPECT_EQ(DesktopPermissions().status(DesktopPermission::notifications), Status::unknown) << "absent";
    {
        NotificationServer server(bus.address(), 0ms);
        EXPECT_EQ(DesktopPermissions().status(DesktopPermission::notifications), Status::granted)
            << "present";
    }
    NotificationServer slow(bus.address(), 2500ms);
    EXPECT_EQ(DesktopPermissions().status(DesktopPermission::notifications), Status::unknown) << "slow";
}

TEST(DesktopPermissionsTest, SettingsLinksAndTexts) {
    using Desktop = platform::SystemSettings::Desktop;
    EXPECT_EQ(DesktopPermissions::settingsURL(DesktopPermission::fullDiskAccess), "tarq-settings:fullDiskAccess");
    const struct {
        std::string link;
        Desktop desktop;
        std::optional<std::vector<std::string>> command;
    } links[] = {
        {"tarq-settings:accessibility", Desktop::gnome,
         std::vector<std::string>{"gnome-control-center", "universal-access"}},
        {"tarq-settings:accessibility", Desktop::kde,
         std::vector<std::string>{"systemsettings", "kcm_access"}},
        {"tarq-settings:notifications", Desktop::gnome,
         std::vector<std::string>{"gnome-control-center", "notifications"}},
        {"tarq-settings:accessibility", Desktop::other, std::nullopt},
        {"tarq-settings:screenRecording", Desktop::gnome, std::nullopt},
        {"tarq-settings:screenRecording", Desktop::kde, std::nullopt},
        {"tarq-settings:appleEvents", Desktop::kde, std::nullopt},
        {"tarq-settings:camera", Desktop::gnome, std::nullopt},
        {"x-apple.systempreferences:accessibility", Desktop::gnome, std::nullopt},
    };
    for (const auto& c : links)
        EXPECT_EQ(platform::SystemSettings::panelCommand(c.link, c.desktop), c.command) << c.link;

    EXPECT_EQ(platform::SystemSettings::place(DesktopPermission::accessibility, Desktop::kde),
              "System Settings › Accessibility");
    EXPECT_EQ(platform::SystemSettings::place(DesktopPermission::notifications, Desktop::other),
              "your desktop's settings");
    for (const auto desktop : {Desktop::gnome, Desktop::kde, Desktop::other}) {
        EXPECT_TRUE(platform::SystemSettings::place(DesktopPermission::screenRecording, desktop)
                        .starts_with("the login screen's session menu"))
            << "no panel turns screen capture on";
    }
    setPermissionSettingsNamer([](DesktopPermission) { return std::string("Settings › Apps"); });
    EXPECT_EQ(DesktopPermissions::howToEnable(DesktopPermission::fullDiskAccess),
              "Open Settings › Apps and enable TARQ OS Automation.");
    // No desktop keeps an accessibility switch for one application: the
    // application's own Request turns it on.
    EXPECT_EQ(DesktopPermissions::howToEnable(DesktopPermission::accessibility),
              "Open Permissions › Accessibility in TARQ OS Automation and choose Request; it turns "
              "the desktop's accessibility support on at once.");
    setPermissionSettingsNamer({});
}

TEST(DesktopPermissionsTest, NamesTheMissingX11Session) {
    test::ScopedVariable type("XDG_SESSION_TYPE", "");
    {
        test::ScopedVariable wayland("WAYLAND_DISPLAY", "wayland-0");
        EXPECT_EQ(DesktopTexts::needsX11Session("screen.capture"),
                  "screen.capture needs an X11 desktop session; this is a Wayland session.");
    }
    test::ScopedVariable wayland("WAYLAND_DISPLAY", "");
    EXPECT_EQ(DesktopTexts::needsX11Session("screen.capture"),
              "screen.capture needs an X11 desktop session; no display is available.");
}

} // namespace
} // namespace tarq::desktop
