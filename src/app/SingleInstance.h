#pragma once

#include "platform/FileLock.h"
#include "platform/RuntimeFolder.h"

#include <QObject>

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace tarq::app {

// One windowed application per data folder, whatever the environment of each
// start (its runtime folder included): the first start holds the exclusive
// lock of "window.lock" in the data folder itself and writes beside it, in
// "window.holder", who it is (pid, start time, pid space) and the path of the
// socket it listens on in its runtime folder. A later start reads them there,
// asks that window to come forward and steps aside; where the socket cannot
// be reached, it learns which process holds the folder. The background
// agent's own lock is another file: a window and an agent never exclude each
// other. Main thread only; the lock goes with the object, and with the process.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static std::filesystem::path lockFile(const std::filesystem::path& dataFolder);
    // Who holds the folder, replaced whole: a write that fails leaves the one before.
    static std::filesystem::path holderFile(const std::filesystem::path& dataFolder);
    // The socket a window of `dataFolder` listens on in `runtimeFolder`.
    static std::filesystem::path socketPath(const std::filesystem::path& dataFolder,
                                            const std::filesystem::path& runtimeFolder);

    struct Claim {
        enum class Outcome {
            claimed,       // this process holds the folder; `instance` is set
            raisedOther,   // a window holds it and has come forward
            heldElsewhere, // a window holds it and could not be reached
            unclaimed,     // no lock could be made (the folder cannot be written): run alone
            noLocks,       // the folder's file system refused the lock: `lockError` says why
        };
        Outcome outcome = Outcome::unclaimed;
        std::string lockError;
        std::unique_ptr<SingleInstance> instance;
        // The window holding the folder, once it has written who it is.
        std::optional<pid_t> holder;
    };

    // Claims `dataFolder` (created when missing) for this process, listening
    // on socketPath() in `runtimeFolder` when that is usable; otherwise finds
    // the window that holds it and asks it to raise its window, waiting up
    // to `patience` for it to answer (or, just after it took the lock, to
    // write who it is). A holder that ends meanwhile leaves the claim to us.
    static Claim claim(const std::filesystem::path& dataFolder,
                       std::expected<std::filesystem::path, std::string> runtimeFolder =
                           platform::privateRuntimeFolder(),
                       std::chrono::milliseconds patience = std::chrono::seconds(10));

    // Before each boot of a start that holds no claim (`instance` empty: the
    // lock could not be made, as on a read-only disk): claims the folder when
    // it can now, setting `instance`. The outcome of that claim; the boot goes
    // on when it is claimed or still unclaimed.
    static Claim::Outcome
    claimBeforeBoot(std::unique_ptr<SingleInstance>& instance,
                    const std::filesystem::path& dataFolder, std::string& refusal,
                    std::expected<std::filesystem::path, std::string> runtimeFolder =
                        platform::privateRuntimeFolder(),
                    std::chrono::milliseconds patience = std::chrono::seconds(1));

    // What a start says when the folder is held by a window it could not reach.
    static std::string heldElsewhereMessage(const std::filesystem::path& dataFolder,
                                            std::optional<pid_t> holder);
    // What a start says while it waits for the holding window to answer.
    static std::string waitingMessage(const std::filesystem::path& dataFolder,
                                      std::optional<pid_t> holder);
    // What a start says when the folder's file system holds no locks.
    static std::string noLocksMessage(const std::filesystem::path& dataFolder,
                                      const std::string& lockError);

Q_SIGNALS:
    // A later start asked for the window; it is told so once this returns.
    void raiseRequested();

private:
    friend class HolderWait;
    SingleInstance(platform::FileLock lock, QLocalServer* server);

    platform::FileLock m_lock;
    QLocalServer* m_server; // owned as a child; null when no socket could be made
};

// Waits, without blocking, for the window that holds a data folder to come
// forward: asks it again whenever the request was lost, and watches whether
// the folder is still held. Main thread only.
class HolderWait : public QObject {
    Q_OBJECT
public:
    HolderWait(std::filesystem::path dataFolder,
               std::expected<std::filesystem::path, std::string> runtimeFolder =
                   platform::privateRuntimeFolder(),
               QObject* parent = nullptr);
    ~HolderWait() override;

Q_SIGNALS:
    // The holding window said it came forward.
    void answered();
    // Nothing holds the folder any more (the holder ended): it may be claimed.
    void released();

private:
    void tick();

    std::filesystem::path m_dataFolder;
    std::expected<std::filesystem::path, std::string> m_runtimeFolder;
    QLocalSocket* m_peer = nullptr;
    bool m_done = false;
};

} // namespace tarq::app
