#pragma once

#include <QDBusVirtualObject>

#include <chrono>
#include <functional>
#include <string>

namespace tarq::ui {

// Qt's AT-SPI bridge answers assistive technologies on the main thread, one
// call at a time: a call that takes long holds every reader of the window.
// Stands in front of the bridge's object on the accessibility bus and hands
// each call on unchanged, timing it; a call that took longer than `slow` is
// reported with what was asked ("org.a11y.atspi.Accessible.GetChildren on
// /org/a11y/atspi/accessible/root from :1.7 took 1520 ms"). Main thread only.
class TimedAccessibilityObject : public QDBusVirtualObject {
public:
    using Report = std::function<void(const std::string& line)>;
    TimedAccessibilityObject(QDBusVirtualObject& bridge, std::chrono::milliseconds slow,
                             Report report, QObject* parent = nullptr);
    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QDBusVirtualObject& m_bridge; // Qt's; outlives this object for the life of the application
    std::chrono::milliseconds m_slow;
    Report m_report;
};

// What a call asked, for a log line: interface, method, object and caller,
// with a property's name where it asks one.
std::string describeAccessibilityCall(const QDBusMessage& message);

// Logs each call into the application's accessibility bridge that takes more
// than a second (category "accessibility"), from when the bridge turns on.
// Call once on the main thread after the QApplication exists; later calls
// do nothing.
void logSlowAccessibilityCalls();

} // namespace tarq::ui
