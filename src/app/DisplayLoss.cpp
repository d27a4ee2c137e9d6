#include "app/DisplayLoss.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <unistd.h>

namespace tarq::app {

namespace {

QtMessageHandler g_previous = nullptr;
// Set and read on the main thread; the flag tells the other threads.
std::function<int()> g_finish;
std::atomic<bool> g_ending{false};

bool onMainThread() {
    const auto* application = QCoreApplication::instance();
    return application && application->thread() == QThread::currentThread();
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_previous)
        g_previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
    // The words of the toolkit's X connection, on whichever thread saw it go.
    if (type != QtWarningMsg || !message.startsWith(QLatin1String("The X11 connection broke")))
        return;
    if (g_ending.load()) {
        // The end under way finishes on the main thread; the toolkit's exit() must not run meanwhile.
        if (!onMainThread())
            for (;;)
                ::pause();
        std::fputs("TARQ OS Automation lost its display while it ended: the end goes on without it.\n", stderr);
        std::fflush(stderr);
        g_ending = false;
        const int status = std::exchange(g_finish, {})();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    std::fputs("TARQ OS Automation lost its display and ended at once: what was typed is kept "
               "for the next start.\n",
               stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

void endAtOnceWhenTheDisplayGoes() {
    static const bool installed = [] {
        g_previous = qInstallMessageHandler(handle);
        return true;
    }();
    (void)installed;
}

void finishEndWhenTheDisplayGoes(std::function<int()> finish) {
    g_ending = false;
    g_finish = std::move(finish);
    g_ending = static_cast<bool>(g_finish);
}

} // namespace tarq::app
