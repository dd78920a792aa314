#include "app/single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <unistd.h>

namespace kivalo {

namespace {

const QByteArray kActivateMessage = QByteArrayLiteral("activate\n");
constexpr int kConnectAttempts = 20;
constexpr int kConnectWaitMs = 100;

QString RuntimeFolder() {
    // Qt makes sure the folder exists, belongs to the user and is private (0700).
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}

} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent), Name(name) {}

SingleInstance::~SingleInstance() {
    if (Server != nullptr)
        Server->close();
}

QString SingleInstance::DefaultName(const QString& programName) {
    return QFileInfo(programName).completeBaseName() + QStringLiteral("-") +
           QString::number(getuid());
}

QString SingleInstance::LockFilePath() const {
    return RuntimeFolder() + QStringLiteral("/") + Name + QStringLiteral(".lock");
}

QString SingleInstance::ServerName() const {
    return RuntimeFolder() + QStringLiteral("/") + Name + QStringLiteral(".socket");
}

SingleInstance::Outcome SingleInstance::Acquire() {
    Lock = std::make_unique<QLockFile>(LockFilePath());
    // A lock is stale only when its process has gone, never by its age.
    Lock->setStaleLockTime(0);
    if (!Lock->tryLock(0)) {
        Lock.reset();
        return Notify() ? Outcome::Activated : Outcome::Failed;
    }
    // We hold the lock, so a socket file left behind is a dead instance's.
    QLocalServer::removeServer(ServerName());
    Server = new QLocalServer(this);
    Server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(Server, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
    // Without the server a later start cannot raise this window, but this one still runs.
    (void)Server->listen(ServerName());
    return Outcome::First;
}

bool SingleInstance::Notify() {
    // The running instance may still be starting and not yet listening: try for a while.
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(ServerName());
        if (socket.waitForConnected(kConnectWaitMs)) {
            socket.write(kActivateMessage);
            const bool written = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            if (written)
                return true;
        }
        QThread::msleep(kConnectWaitMs);
    }
    return false;
}

void SingleInstance::OnNewConnection() {
    while (QLocalSocket* socket = Server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const QByteArray data = socket->readAll();
            if (data.contains('\n'))
                emit activationRequested();
        });
    }
}

} // namespace kivalo
