#include "app/SingleInstance.h"

#include "platform/RuntimeFolder.h"

#include "core/Log.h"
#include "core/SHA256.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace tarq::app {

std::filesystem::path SingleInstance::socketPath(const std::filesystem::path& dataFolder) {
    const auto folder = platform::privateRuntimeFolder();
    if (!folder)
        return {};
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(dataFolder), error);
    if (error)
        canonical = dataFolder;
    return *folder / ("app-" + SHA256::hex(canonical.string()).substr(0, 16) + ".socket");
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::filesystem::path& dataFolder,
                                                      bool& anotherAnswered) {
    anotherAnswered = false;
    const auto path = socketPath(dataFolder);
    if (path.empty())
        return nullptr;
    const QString name = QString::fromStdString(path.string());
    {
        QLocalSocket first;
        first.connectToServer(name);
        if (first.waitForConnected(1000)) {
            first.write("raise\n");
            first.waitForBytesWritten(1000);
            first.disconnectFromServer();
            anotherAnswered = true;
            return nullptr;
        }
    }
    // Nobody answers: a socket left by an ended process is stale.
    QLocalServer::removeServer(name);
    auto* server = new QLocalServer();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        Logger{"app"}.error("single-instance socket {} could not be made: {}", path.string(),
                            server->errorString().toStdString());
        delete server;
        return nullptr;
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(server));
}

SingleInstance::SingleInstance(QLocalServer* server) : m_server(server) {
    m_server->setParent(this);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().contains("raise"))
                    Q_EMIT raiseRequested();
                peer->disconnectFromServer();
            });
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
}

} // namespace tarq::app
