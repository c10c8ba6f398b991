#include "platform/instanceserver.h"

#include "platform/instanceconnection.h"
#include "platform/localsocket.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

InstanceServer::InstanceServer(Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{}

InstanceServer::~InstanceServer()
{
    if (m_server)
        m_server->close();
}

bool InstanceServer::listen(const QString &name)
{
    if (m_server && m_server->isListening())
        return true;
    const QString path = InstanceProtocol::socketPath(name);
    if (path.isEmpty())
        return false;

    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (::lstat(native.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return false;
        LocalSocket probe;
        const auto deadline = LocalSocket::Clock::now() + std::chrono::milliseconds(500);
        switch (probe.connectTo(path, deadline)) {
        case LocalSocket::ConnectResult::Connected:
        case LocalSocket::ConnectResult::Busy:
        case LocalSocket::ConnectResult::Failed:
            return false;
        case LocalSocket::ConnectResult::Refused:
            // Left behind by an instance that crashed.
            if (::unlink(native.constData()) != 0 && errno != ENOENT)
                return false;
            break;
        }
    }

    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &InstanceServer::acceptConnections);
    }
    return m_server->listen(path);
}

QString InstanceServer::socketPath() const
{
    return m_server && m_server->isListening() ? m_server->fullServerName() : QString();
}

void InstanceServer::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!LocalSocket::peerIsSameUser(int(socket->socketDescriptor())) ||
            (m_peers.size() >= InstanceProtocol::kMaxPeers && !makeRoom())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *peer =
            new InstanceConnection(socket, m_handler, m_silentTimeoutMs, m_frameTimeoutMs, this);
        m_peers.append(peer);
        connect(peer, &QObject::destroyed, this, [this, peer] { m_peers.removeOne(peer); });
        // The handler may run a modal loop from here: all bookkeeping first.
        peer->start();
    }
}

// A start of the program sends its frame at once, so the peer that has gone
// longest without sending anything (the one with less of its frame among
// equals) is the least likely to be one.  A peer whose handler runs, or that
// has its answer, keeps its place; when every peer does, the newcomer is
// turned away.
bool InstanceServer::makeRoom()
{
    InstanceConnection *stalest = nullptr;
    for (InstanceConnection *peer : std::as_const(m_peers)) {
        if (!peer->isWaiting())
            continue;
        if (!stalest || peer->lastProgress() < stalest->lastProgress() ||
            (peer->lastProgress() == stalest->lastProgress() &&
             peer->received() < stalest->received()))
            stalest = peer;
    }
    if (!stalest)
        return false;
    m_peers.removeOne(stalest);
    stalest->drop();
    return true;
}
