#pragma once

#include <QObject>

#include <filesystem>
#include <memory>

class QLocalServer;

namespace tarq::app {

// One windowed application per user and data folder: the first process
// listens on a socket in the user's private runtime folder; a later one finds
// it there, asks it to raise its window and steps aside. Main thread only.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket's name for a data folder.
    static std::filesystem::path socketPath(const std::filesystem::path& dataFolder);

    // This process as the first instance, listening; nothing when another
    // instance answered (it was asked to raise its window) or no socket can
    // be made (then this process runs on its own).
    static std::unique_ptr<SingleInstance> claim(const std::filesystem::path& dataFolder, bool& anotherAnswered);

Q_SIGNALS:
    // A later start asked for the window.
    void raiseRequested();

private:
    explicit SingleInstance(QLocalServer* server);
    QLocalServer* m_server;
};

} // namespace tarq::app
