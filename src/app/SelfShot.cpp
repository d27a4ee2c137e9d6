#include "app/SelfShot.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <fmt/format.h>

#include <chrono>
#include <cmath>

namespace tarq::app {

namespace {

// The first visible top-level window that can be the main window; without
// one, the first dialog standing alone (a start that only says why it stops).
QWidget* mainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qobject_cast<QMainWindow*>(widget))
            return widget;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qobject_cast<QDialog*>(widget) && !widget->parentWidget())
            return widget;
    }
    return nullptr;
}

int millisecondsOf(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    return static_cast<int>(std::min(seconds, 86'400.0) * 1000);
}

// The window with its frame (title bar) as the screen shows it, where the
// platform lets us read the screen; else the window's own drawing.
int writePicture(const QString& path) {
    QWidget* window = mainWindow();
    if (!window)
        return 2;
    QPixmap picture;
    QPoint origin = window->geometry().topLeft();
    if (QGuiApplication::platformName() == "xcb" && window->screen()) {
        const QRect frame = window->frameGeometry();
        picture = window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        origin = frame.topLeft();
    }
    if (picture.isNull()) {
        picture = window->grab();
        origin = window->geometry().topLeft();
    }
    if (picture.isNull())
        return 2;
    // The window's open sheets drawn where they stand: raising the window for
    // the picture put it over them where no window manager keeps them on top.
    QPainter painter(&picture);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != window && widget->isVisible() && qobject_cast<QDialog*>(widget) &&
            widget->window() == widget)
            painter.drawPixmap(widget->geometry().topLeft() - origin, widget->grab());
    }
    painter.end();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 2;
    return picture.save(&file, "PNG") ? 0 : 2;
}

} // namespace

void SelfShot::runIfRequested(const LaunchOptions& launch, std::function<void(int)> exit, std::FILE* out) {
    const auto path = launch.string("TARQShot");
    if (!path)
        return;
    if (QWidget* window = mainWindow()) {
        window->raise();
        window->activateWindow();
    }
    const double hold = launch.number("TARQShotHold").value_or(0);
    QTimer::singleShot(millisecondsOf(launch.shotDelay()), qApp,
                       [path = QString::fromStdString(*path), hold, exit, out] {
                           if (QWidget* window = mainWindow()) {
                               fmt::print(out, "TARQ_WINDOW_ID {}\n", static_cast<unsigned long long>(window->winId()));
                               std::fflush(out);
                               if (hold > 0) {
                                   QTimer::singleShot(millisecondsOf(hold), qApp, [exit] { exit(0); });
                                   return;
                               }
                           }
                           exit(writePicture(path));
                       });
}

} // namespace tarq::app
