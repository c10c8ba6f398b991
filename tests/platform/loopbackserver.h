#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

// A web server on the loopback for the faults a real one shows: it reads a
// request's head and hands its path to answer().  A request for /silent is
// never answered, as by a peer that accepts the connection and then hangs.
// Given a certificate, it speaks TLS (https).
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
    // Every connection from now on is TLS with this certificate.
    void setCertificate(const QSslCertificate &certificate, const QSslKey &key)
    {
        m_server.certificate = certificate;
        m_server.key = key;
    }
    QString url(const QString &path) const { return url(QStringLiteral("127.0.0.1"), path); }
    // The server by another name, which a proxy (or the system) must know.
    QString url(const QString &host, const QString &path) const
    {
        return QStringLiteral("%1://%2:%3%4")
            .arg(m_server.certificate.isNull() ? QStringLiteral("http") : QStringLiteral("https"),
                 host)
            .arg(port())
            .arg(path);
    }

protected:
    // Writes the answer for path; the connection is closed after it unless
    // keepOpen is set.
    virtual void answer(QTcpSocket *socket, const QByteArray &path, bool &keepOpen) = 0;

private:
    class Listener : public QTcpServer
    {
    public:
        QSslCertificate certificate;
        QSslKey key;

    protected:
        void incomingConnection(qintptr descriptor) override
        {
            if (certificate.isNull()) {
                QTcpServer::incomingConnection(descriptor);
                return;
            }
            auto *socket = new QSslSocket(this);
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
            socket->setLocalCertificate(certificate);
            socket->setPrivateKey(key);
            addPendingConnection(socket);
            socket->startServerEncryption();
        }
    };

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

    Listener m_server;
};
