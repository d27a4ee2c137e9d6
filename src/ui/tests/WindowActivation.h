#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

namespace tarq::ui::test {

// Asks for `window` to be the active window until it is: under load the test
// desktop's window manager can take longer than one request's wait, and a
// request made while another window closes can be lost.
inline bool activate(QWidget& window, int timeoutMs = 30000) {
    QElapsedTimer clock;
    clock.start();
    do {
        window.raise();
        window.activateWindow();
        if (QTest::qWaitForWindowActive(&window, 2000))
            return true;
    } while (clock.elapsed() < timeoutMs);
    return false;
}

} // namespace tarq::ui::test
