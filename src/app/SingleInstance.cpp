#include "app/SingleInstance.h"

#include "platform/ProcessIdentity.h"

#include "core/Log.h"
#include "core/SHA256.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <fmt/format.h>

#include <fstream>
#include <thread>
#include <unistd.h>

namespace tarq::app {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

Logger logger() {
    return Logger{"app"};
}

// Who holds the folder, as the holder wrote it beside its lock.
struct Holder {
    platform::ProcessIdentity identity;
    std::string socket; // empty: it listens nowhere
};

// One item a line, the last "end", written beside the record and renamed
// over it: a reader sees the old record or the new one, and a write that
// fails (a full disk) leaves the old one.
bool writeHolder(const std::filesystem::path& file, const Holder& holder) {
    const auto temporary =
        file.parent_path() / fmt::format("{}.{}.new", file.filename().string(), ::getpid());
    std::error_code error;
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << holder.identity.pid << '\n'
            << holder.identity.startTime << '\n'
            << holder.identity.pidSpace << '\n'
            << holder.socket << '\n'
            << "end\n";
        out.close();
        if (!out)
            error = std::make_error_code(std::errc::io_error);
    }
    if (!error)
        std::filesystem::rename(temporary, file, error);
    if (!error)
        return true;
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
}

std::optional<Holder> readHolder(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string pid, startTime, end;
    Holder holder;
    if (!std::getline(in, pid) || !std::getline(in, startTime) ||
        !std::getline(in, holder.identity.pidSpace) || !std::getline(in, holder.socket) ||
        !std::getline(in, end) || end != "end")
        return std::nullopt;
    try {
        holder.identity.pid = static_cast<pid_t>(std::stol(pid));
        holder.identity.startTime = std::stoull(startTime);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (holder.identity.pid <= 0)
        return std::nullopt;
    return holder;
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max(left, 1000ms).count());
}

// Asks the window listening on `socket` to come forward; true once it said it did.
bool askToRaise(const std::string& socket, Clock::time_point deadline) {
    if (socket.empty())
        return false;
    QLocalSocket peer;
    peer.connectToServer(QString::fromStdString(socket));
    if (!peer.waitForConnected(millisecondsUntil(deadline)))
        return false;
    peer.write("raise\n");
    if (!peer.waitForBytesWritten(millisecondsUntil(deadline)))
        return false;
    QByteArray answer;
    while (!answer.contains('\n') && peer.waitForReadyRead(millisecondsUntil(deadline)))
        answer += peer.readAll();
    answer += peer.readAll();
    return answer.startsWith("raised\n");
}

// Makes a missing data folder private to its owner at once, as preparing it would.
void createFolder(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::exists(folder, error) || !std::filesystem::create_directories(folder, error))
        return;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
}

} // namespace

std::filesystem::path SingleInstance::lockFile(const std::filesystem::path& dataFolder) {
    return dataFolder / "window.lock";
}

std::filesystem::path SingleInstance::holderFile(const std::filesystem::path& dataFolder) {
    return dataFolder / "window.holder";
}

std::filesystem::path SingleInstance::socketPath(const std::filesystem::path& dataFolder,
                                                 const std::filesystem::path& runtimeFolder) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(dataFolder), error);
    if (error)
        canonical = dataFolder;
    return runtimeFolder / ("app-" + SHA256::hex(canonical.string()).substr(0, 16) + ".socket");
}

SingleInstance::Claim
SingleInstance::claim(const std::filesystem::path& dataFolder,
                      std::expected<std::filesystem::path, std::string> runtimeFolder,
                      std::chrono::milliseconds patience) {
    Claim result;
    createFolder(dataFolder);
    const auto file = lockFile(dataFolder);
    std::optional<platform::FileLock> lock;
    try {
        lock.emplace(file);
    } catch (const std::filesystem::filesystem_error& error) {
        // The boot meets the same folder and says what is wrong with it.
        logger().error("the window's lock in {} could not be made: {}", dataFolder.string(), error.what());
        return result;
    }
    const auto deadline = Clock::now() + patience;
    const auto record = holderFile(dataFolder);
    while (!lock->tryLock(platform::FileLock::Mode::exclusive)) {
        // A file system without locks refuses every one: nothing holds the
        // folder, and nothing could keep a second window off it.
        if (lock->error()) {
            result.outcome = Claim::Outcome::noLocks;
            result.lockError = lock->error().message();
            return result;
        }
        // Written a moment after the lock is taken; a record naming an ended
        // process is an earlier holder's.
        if (const auto holder = readHolder(record);
            holder && !platform::hasEnded(holder->identity)) {
            result.holder = holder->identity.pid;
            if (askToRaise(holder->socket, deadline)) {
                result.outcome = Claim::Outcome::raisedOther;
                return result;
            }
            // It may have ended while we asked: then the folder is ours.
            if (lock->tryLock(platform::FileLock::Mode::exclusive))
                break;
            result.outcome = Claim::Outcome::heldElsewhere;
            return result;
        }
        // No record of the holder yet, or one it could not replace (a full
        // disk): the socket a window of this runtime folder listens on is
        // asked all the same.
        if (runtimeFolder &&
            askToRaise(socketPath(dataFolder, *runtimeFolder).string(), Clock::now() + 1s)) {
            result.outcome = Claim::Outcome::raisedOther;
            return result;
        }
        if (Clock::now() >= deadline) {
            result.outcome = Claim::Outcome::heldElsewhere;
            return result;
        }
        std::this_thread::sleep_for(20ms);
    }

    Holder self;
    if (const auto identity = platform::currentProcessIdentity())
        self.identity = *identity;
    else
        self.identity.pid = ::getpid();
    QLocalServer* server = nullptr;
    if (runtimeFolder) {
        const auto path = socketPath(dataFolder, *runtimeFolder);
        const QString name = QString::fromStdString(path.string());
        // Only the holder of the lock listens here: a socket left behind is stale.
        QLocalServer::removeServer(name);
        server = new QLocalServer();
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (server->listen(name)) {
            self.socket = path.string();
        } else {
            logger().error("the window's socket {} could not be made: {}", path.string(),
                           server->errorString().toStdString());
            delete server;
            server = nullptr;
        }
    } else {
        logger().error("no runtime folder for the window's socket: {}", runtimeFolder.error());
    }
    if (!writeHolder(record, self))
        logger().error("who holds {} could not be written in {}", dataFolder.string(),
                       record.string());
    result.outcome = Claim::Outcome::claimed;
    result.instance.reset(new SingleInstance(std::move(*lock), server));
    return result;
}

std::string SingleInstance::heldElsewhereMessage(const std::filesystem::path& dataFolder,
                                                 std::optional<pid_t> holder) {
    return fmt::format("This data folder is open in another TARQ window{}, which did not answer "
                       "when asked to come forward. Switch to that window, or quit it and start "
                       "TARQ again. Nothing was changed here.\n\nData folder: {}",
                       holder ? fmt::format(" (process {})", *holder) : std::string(),
                       dataFolder.string());
}

SingleInstance::Claim::Outcome
SingleInstance::claimBeforeBoot(std::unique_ptr<SingleInstance>& instance,
                                const std::filesystem::path& dataFolder, std::string& refusal,
                                std::expected<std::filesystem::path, std::string> runtimeFolder,
                                std::chrono::milliseconds patience) {
    if (instance)
        return Claim::Outcome::claimed;
    auto again = claim(dataFolder, std::move(runtimeFolder), patience);
    switch (again.outcome) {
    case Claim::Outcome::claimed:
        instance = std::move(again.instance);
        break;
    case Claim::Outcome::unclaimed:
        break;
    case Claim::Outcome::raisedOther:
        refusal = "TARQ is open on this data folder in another window, which was brought forward.";
        break;
    case Claim::Outcome::heldElsewhere:
        refusal = heldElsewhereMessage(dataFolder, again.holder);
        break;
    case Claim::Outcome::noLocks:
        refusal = noLocksMessage(dataFolder, again.lockError);
        break;
    }
    return again.outcome;
}

std::string SingleInstance::waitingMessage(const std::filesystem::path& dataFolder,
                                           std::optional<pid_t> holder) {
    return fmt::format(
        "Waiting for the TARQ window that has this data folder open{} to answer: it was asked to "
        "come forward, and this message goes once it does. If it does not, switch to that window, "
        "or quit it and start TARQ again. Nothing was changed here.\n\nData folder: {}",
        holder ? fmt::format(" (process {})", *holder) : std::string(), dataFolder.string());
}

std::string SingleInstance::noLocksMessage(const std::filesystem::path& dataFolder,
                                           const std::string& lockError) {
    return fmt::format(
        "The file system that holds this data folder cannot hold a lock ({}), so TARQ cannot keep "
        "a second window or the background agent from writing to the same database at once. Choose "
        "a data folder on a local disk. Nothing was changed here.\n\nData folder: {}",
        lockError, dataFolder.string());
}

SingleInstance::SingleInstance(platform::FileLock lock, QLocalServer* server)
    : m_lock(std::move(lock)), m_server(server) {
    if (!m_server)
        return;
    m_server->setParent(this);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->readAll().contains("raise"))
                    return;
                Q_EMIT raiseRequested();
                peer->write("raised\n");
                peer->flush();
                peer->disconnectFromServer();
            });
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
}

HolderWait::HolderWait(std::filesystem::path dataFolder,
                       std::expected<std::filesystem::path, std::string> runtimeFolder,
                       QObject* parent)
    : QObject(parent), m_dataFolder(std::move(dataFolder)),
      m_runtimeFolder(std::move(runtimeFolder)) {
    auto* timer = new QTimer(this);
    timer->setInterval(250);
    connect(timer, &QTimer::timeout, this, &HolderWait::tick);
    timer->start();
    QTimer::singleShot(0, this, &HolderWait::tick);
}

HolderWait::~HolderWait() = default;

void HolderWait::tick() {
    if (m_done)
        return;
    try {
        platform::FileLock probe(SingleInstance::lockFile(m_dataFolder));
        if (probe.tryLock(platform::FileLock::Mode::exclusive)) {
            m_done = true;
            Q_EMIT released();
            return;
        }
    } catch (const std::filesystem::filesystem_error&) {
        // Not there to take: asked below all the same.
    }
    // A request is out: its answer, or its end, comes by signal.
    if (m_peer)
        return;
    std::string socket;
    if (const auto holder = readHolder(SingleInstance::holderFile(m_dataFolder));
        holder && !platform::hasEnded(holder->identity))
        socket = holder->socket;
    else if (m_runtimeFolder)
        socket = SingleInstance::socketPath(m_dataFolder, *m_runtimeFolder).string();
    if (socket.empty())
        return;
    auto* peer = new QLocalSocket(this);
    m_peer = peer;
    const auto gone = [this, peer] {
        if (m_peer == peer)
            m_peer = nullptr;
        peer->deleteLater();
    };
    connect(peer, &QLocalSocket::connected, peer, [peer] { peer->write("raise\n"); });
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        // Read on: the answer may come in parts.
        if (!peer->peek(64).contains('\n'))
            return;
        if (peer->readAll().startsWith("raised\n") && !m_done) {
            m_done = true;
            Q_EMIT answered();
        }
    });
    connect(peer, &QLocalSocket::disconnected, this, gone);
    connect(peer, &QLocalSocket::errorOccurred, this, [peer, gone] {
        if (peer->state() != QLocalSocket::ConnectedState)
            gone();
    });
    peer->connectToServer(QString::fromStdString(socket));
}

} // namespace tarq::app
