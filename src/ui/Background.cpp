#include "ui/Background.h"

#include <QThread>

#include <algorithm>
#include <stdexcept>

namespace tarq::ui {

std::string describeCurrentException() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

namespace {

class BackgroundPool : public QThreadPool {
public:
    BackgroundPool() {
        // Enough for a slow probe, a streaming reply and a screen's loads at once.
        constexpr int kFewestThreads = 8;
        setObjectName("tarq.background");
        setMaxThreadCount(std::max(QThread::idealThreadCount(), kFewestThreads));
    }
};

} // namespace

QThreadPool& backgroundPool() {
    static BackgroundPool pool;
    return pool;
}

} // namespace tarq::ui
