#pragma once

#include "platform/instanceprotocol.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class InstanceConnection;
class QLocalServer;

// Receiving side, owned by the main window.  Each message is handed to the
// handler on the owner's thread; its return value is the reply.  Only peers
// running as the same user are answered; frames are read without blocking,
// and the handler may run a modal loop before it returns.  Every peer is
// bounded in time and size, and their number too: at the bound a newcomer
// takes the place of the peer that has been stuck the longest.
class InstanceServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<qint32(quint32 message, quint32 wParam, quint32 dwData,
                                         const QByteArray &block)>;

    explicit InstanceServer(Handler handler, QObject *parent = nullptr);
    ~InstanceServer() override;

    // Starts listening; a socket left behind by a crashed instance is
    // replaced.  False when another live instance already listens.
    bool listen(const QString &name = QString::fromLatin1(InstanceProtocol::kChannelName));
    QString socketPath() const;
    void setFrameTimeout(int ms) { m_frameTimeoutMs = ms; }
    void setSilentTimeout(int ms) { m_silentTimeoutMs = ms; }
    // Peers open now, answered ones on their way out included.
    int peerCount() const { return int(m_peers.size()); }

private:
    void acceptConnections();
    bool makeRoom();

    Handler m_handler;
    QLocalServer *m_server = nullptr;
    int m_frameTimeoutMs = InstanceProtocol::kFrameTimeoutMs;
    int m_silentTimeoutMs = InstanceProtocol::kSilentTimeoutMs;
    QList<InstanceConnection *> m_peers;
};
