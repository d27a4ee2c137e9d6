#include "ui/AccessibilityCallLog.h"

#include "core/Log.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QMetaObject>

#include <fmt/format.h>

namespace tarq::ui {

namespace {

// Where Qt's bridge serves every accessible object, on its own connection to the accessibility bus.
constexpr const char* kBridgePath = "/org/a11y/atspi/accessible";
constexpr const char* kBridgeConnection = "a11y";

} // namespace

TimedAccessibilityObject::TimedAccessibilityObject(QDBusVirtualObject& bridge,
                                                   std::chrono::milliseconds slow, Report report,
                                                   QObject* parent)
    : QDBusVirtualObject(parent), m_bridge(bridge), m_slow(slow), m_report(std::move(report)) {}

QString TimedAccessibilityObject::introspect(const QString& path) const {
    return m_bridge.introspect(path);
}

bool TimedAccessibilityObject::handleMessage(const QDBusMessage& message,
                                             const QDBusConnection& connection) {
    QElapsedTimer timer;
    timer.start();
    const bool handled = m_bridge.handleMessage(message, connection);
    const std::chrono::milliseconds took(timer.elapsed());
    if (took > m_slow && m_report)
        m_report(fmt::format("{} took {} ms", describeAccessibilityCall(message), took.count()));
    return handled;
}

std::string describeAccessibilityCall(const QDBusMessage& message) {
    std::string asked =
        fmt::format("{}.{}", message.interface().toStdString(), message.member().toStdString());
    // Properties.Get names the interface and the property it reads.
    const QList<QVariant> arguments = message.arguments();
    if (message.interface() == "org.freedesktop.DBus.Properties" && arguments.size() >= 2)
        asked += fmt::format(" {}.{}", arguments[0].toString().toStdString(),
                             arguments[1].toString().toStdString());
    return fmt::format("{} on {} from {}", asked, message.path().toStdString(),
                       message.service().toStdString());
}

namespace {

// Puts the timing object in front of the bridge's, once the bridge has
// registered it: Qt turns accessibility on first and registers right after.
class BridgeWatch : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override {
        if (active && !m_installed)
            QMetaObject::invokeMethod(
                qApp, [this] { install(); }, Qt::QueuedConnection);
    }

private:
    void install() {
        if (m_installed)
            return;
        QDBusConnection bus(kBridgeConnection);
        auto* bridge = dynamic_cast<QDBusVirtualObject*>(bus.objectRegisteredAt(kBridgePath));
        if (!bridge || dynamic_cast<TimedAccessibilityObject*>(bridge))
            return;
        auto* timed = new TimedAccessibilityObject(
            *bridge, std::chrono::seconds(1),
            [](const std::string& line) { Logger("accessibility").notice("{}", line); }, bridge);
        bus.unregisterObject(kBridgePath, QDBusConnection::UnregisterTree);
        if (!bus.registerVirtualObject(kBridgePath, timed, QDBusConnection::SubPath)) {
            // Never leave the bridge unreachable.
            bus.registerVirtualObject(kBridgePath, bridge, QDBusConnection::SubPath);
            delete timed;
            Logger("accessibility").error("the accessibility calls could not be timed");
            return;
        }
        m_installed = true;
        Logger("accessibility").notice("accessibility calls over a second are logged");
    }
    bool m_installed = false;
};

} // namespace

void logSlowAccessibilityCalls() {
    static BridgeWatch* watch = nullptr;
    if (watch || !qApp)
        return;
    watch = new BridgeWatch;
    QAccessible::installActivationObserver(watch);
    // Already on (a screen reader ran before the window).
    if (QAccessible::isActive())
        watch->accessibilityActiveChanged(true);
}

} // namespace tarq::ui
