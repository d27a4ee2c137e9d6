// The timing object in front of the accessibility bridge: every call reaches
// the bridge and its answer the caller, and only a slow call is reported,
// with the interface, method (and property), object and caller.
#include "ui/AccessibilityCallLog.h"

#include "tests/support/PrivateKeyring.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tarq::ui {
namespace {

using namespace std::chrono_literals;

// Stands in for Qt's bridge: answers every call with its method's name,
// "Slow" and a property read only after working for a while.
class Bridge : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "Fast")
            std::this_thread::sleep_for(400ms);
        connection.send(message.createReply(QVariantList{message.member()}));
        return true;
    }
};

TEST(AccessibilityCallLogTest, ReportsTheSlowCallsWithWhatWasAskedAndHandsEveryCallOn) {
    test::PrivateSessionBus bus;
    const QString address = QString::fromStdString(bus.address());
    QDBusConnection served = QDBusConnection::connectToBus(address, "served");
    QDBusConnection caller = QDBusConnection::connectToBus(address, "caller");
    ASSERT_TRUE(served.isConnected() && caller.isConnected());
    Bridge bridge;
    std::vector<std::string> reported;
    TimedAccessibilityObject timed(bridge, 200ms,
                                   [&](const std::string& line) { reported.push_back(line); });
    ASSERT_TRUE(served.registerVirtualObject("/org/a11y/atspi/accessible", &timed,
                                             QDBusConnection::SubPath));

    const auto ask = [&](const char* interface, const char* method, QVariantList arguments = {}) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            served.baseService(), "/org/a11y/atspi/accessible/root", interface, method);
        call.setArguments(arguments);
        // The bridge answers on this thread: the wait must go on serving it.
        return caller.call(call, QDBus::BlockWithGui, 30000);
    };
    const struct {
        const char* label;
        const char* interface;
        const char* method;
        QVariantList arguments;
        std::string reported; // empty: nothing
    } cases[] = {
        {"a fast call", "org.a11y.atspi.Accessible", "Fast", {}, ""},
        {"a slow call",
         "org.a11y.atspi.Accessible",
         "Slow",
         {},
         "org.a11y.atspi.Accessible.Slow on /org/a11y/atspi/accessible/root from " +
             caller.baseService().toStdString()},
        {"a slow property read",
         "org.freedesktop.DBus.Properties",
         "Get",
         {QString("org.a11y.atspi.Accessible"), QString("Name")},
         "org.freedesktop.DBus.Properties.Get org.a11y.atspi.Accessible.Name on "
         "/org/a11y/atspi/accessible/root from " +
             caller.baseService().toStdString()},
    };
    for (const auto& row : cases) {
        reported.clear();
        const QDBusMessage answer = ask(row.interface, row.method, row.arguments);
        ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage)
            << row.label << ": " << answer.errorMessage().toStdString();
        EXPECT_EQ(answer.arguments().value(0).toString().toStdString(), row.method) << row.label;
        if (row.reported.empty()) {
            EXPECT_TRUE(reported.empty())
                << row.label << ": " << (reported.empty() ? "" : reported.front());
            continue;
        }
        ASSERT_EQ(reported.size(), 1u) << row.label;
        EXPECT_TRUE(reported.front().starts_with(row.reported + " took "))
            << row.label << ": " << reported.front();
        EXPECT_TRUE(reported.front().ends_with(" ms")) << row.label << ": " << reported.front();
    }
    served.unregisterObject("/org/a11y/atspi/accessible");
}

} // namespace
} // namespace tarq::ui
