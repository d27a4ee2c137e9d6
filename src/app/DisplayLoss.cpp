#include "app/DisplayLoss.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace tarq::app {

namespace {

QtMessageHandler g_previous = nullptr;

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_previous)
        g_previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
    // The words of the toolkit's X connection, on whichever thread saw it go.
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"))) {
        std::fputs("TARQ OS Automation lost its display and ended at once: what was typed is kept "
                   "for the next start.\n",
                   stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

} // namespace

void endAtOnceWhenTheDisplayGoes() {
    static const bool installed = [] {
        g_previous = qInstallMessageHandler(handle);
        return true;
    }();
    (void)installed;
}

} // namespace tarq::app
