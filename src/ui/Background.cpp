#include "ui/Background.h"

#include "persistence/StorageFailure.h"

#include <QThread>

#include <openssl/crypto.h>

#include <algorithm>
#include <stdexcept>

namespace tarq::ui {

std::string describeCurrentException() {
    try {
        throw;
    } catch (const std::exception& error) {
        if (auto worded = persistence::describeStorageFailure(error, persistence::WriteAttempt::other))
            return *worded;
        return error.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

namespace {

class BackgroundPool : public QThreadPool {
public:
    BackgroundPool() {
        // Work on our threads keeps OpenSSL state per thread, freed as each
        // thread ends; OpenSSL frees it all at exit too. Exit handlers run in
        // the reverse order of their registration, so OpenSSL, set up before
        // this pool is complete, is torn down after the pool has ended its
        // threads, never before.
        OPENSSL_init_crypto(0, nullptr);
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
