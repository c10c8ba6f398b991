#pragma once

#include <QTcpServer>
#include <QTcpSocket>

// A web server on the loopback for the faults a real one shows: it reads a
// request's head and hands its path to answer().  A request for /silent is
// never answered, as by a peer that accepts the connection and then hangs.
class LoopbackServer : public QObject
{
public:
    LoopbackServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { take(socket); });
            }
        });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
    }

protected:
    // Writes the answer for path; the connection is closed after it unless
    // keepOpen is set.
    virtual void answer(QTcpSocket *socket, const QByteArray &path, bool &keepOpen) = 0;

private:
    void take(QTcpSocket *socket)
    {
        const QByteArray request = socket->peek(8192);
        if (!request.contains("\r\n\r\n"))
            return;
        socket->readAll();
        const QByteArray path = request.split(' ').value(1);
        if (path == "/silent")
            return;
        bool keepOpen = false;
        answer(socket, path, keepOpen);
        if (!keepOpen)
            socket->disconnectFromHost();
    }

    QTcpServer m_server;
};
