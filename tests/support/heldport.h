#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>

// A loopback port where nothing listens, for as long as this lives: a socket
// bound to it that never listens.  A connection to it is refused, and no
// other socket can bind the port meanwhile, as one could after a server that
// listened there closed (another test of a parallel run taking it).
class HeldPort
{
public:
    HeldPort()
    {
        // Without SO_REUSEADDR: a server that asks for it still cannot bind
        // the port while it is held.
        if (m_socket.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress))
            m_port = m_socket.localPort();
    }
    HeldPort(const HeldPort &) = delete;
    HeldPort &operator=(const HeldPort &) = delete;

    // Zero when no port could be bound.
    quint16 port() const { return m_port; }
    QString url(const QString &path = QString()) const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_port) + path;
    }
    // Lets the port go, for a server that takes it over.
    void release() { m_socket.abort(); }

private:
    QTcpSocket m_socket;
    quint16 m_port = 0;
};
