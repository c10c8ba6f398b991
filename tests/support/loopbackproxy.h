#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

// An HTTP proxy on the loopback for the tests.  It logs the request line of
// every request it gets (an absolute GET or HEAD, a CONNECT), forwards a
// request to the loopback port that its host name stands for, and tunnels a
// CONNECT to it.  Only the host names it is told about lead anywhere, so
// that an address of a made-up name (ads.sorvane.test) is reached through it
// or not at all; for any other it answers 502.  Given credentials, it
// answers 407 to a request without them.
class LoopbackProxy : public QObject
{
public:
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

    LoopbackProxy()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                accept(client);
        });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray url() const { return "http://127.0.0.1:" + QByteArray::number(port()); }

    // Requests for host, at whatever port they name, go to 127.0.0.1:port.
    void addHost(const QByteArray &host, quint16 port) { m_hosts.insert(host.toLower(), port); }
    void requireCredentials(const QByteArray &user, const QByteArray &password)
    {
        m_credentials = "Basic " + (user + ':' + password).toBase64();
    }

    // "GET http://host:port/path HTTP/1.1", "CONNECT host:port HTTP/1.1", as
    // they came, in order.
    QList<QByteArray> requestLines;

private:
    struct Link
    {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray head;
        bool started = false;
        bool tunnel = false;
        // The answer's head as far as it came, until it is passed on.
        QByteArray answerHead;
        bool answerStarted = false;
    };

    void accept(QTcpSocket *client)
    {
        client->setParent(this);
        auto link = std::make_shared<Link>();
        link->client = client;
        connect(client, &QTcpSocket::readyRead, this, [this, link] { take(link); });
        connect(client, &QTcpSocket::disconnected, this, [link] {
            if (link->upstream)
                link->upstream->disconnectFromHost();
            if (link->client)
                link->client->deleteLater();
        });
    }

    void take(const std::shared_ptr<Link> &shared)
    {
        Link &link = *shared;
        if (link.started) {
            if (link.upstream)
                link.upstream->write(link.client->readAll());
            return;
        }
        link.head += link.client->readAll();
        const qsizetype end = link.head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (link.head.size() > kMaxHeadBytes)
                link.client->abort();
            return;
        }
        link.started = true;
        const QByteArray rest = link.head.mid(end + 4);
        const QList<QByteArray> lines = link.head.left(end).split('\n');
        const QByteArray requestLine = lines.first().trimmed();
        requestLines.append(requestLine);
        const QList<QByteArray> parts = requestLine.split(' ');
        const QByteArray method = parts.value(0);
        QByteArray authorization;
        QByteArray headers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
            if (name == "proxy-authorization")
                authorization = line.mid(line.indexOf(':') + 1).trimmed();
            else if (name != "proxy-connection" && name != "connection" && !line.isEmpty())
                headers += line + "\r\n";
        }
        if (!m_credentials.isEmpty() && authorization != m_credentials) {
            refuse(link, "407 Proxy Authentication Required",
                   "Proxy-Authenticate: Basic realm=\"sorvane test\"\r\n");
            return;
        }
        QByteArray host;
        QByteArray forwarded;
        if (method == "CONNECT") {
            const QByteArray authority = parts.value(1);
            host = authority.left(authority.lastIndexOf(':'));
            forwarded = rest;
        } else {
            const QUrl target = QUrl::fromEncoded(parts.value(1));
            host = target.host(QUrl::FullyEncoded).toLatin1();
            QByteArray path = target.path(QUrl::FullyEncoded).toLatin1();
            if (target.hasQuery())
                path += '?' + target.query(QUrl::FullyEncoded).toLatin1();
            // One request a connection: the answer's end is the connection's.
            forwarded = method + ' ' + (path.isEmpty() ? QByteArray("/") : path) + ' ' +
                        parts.value(2) + "\r\n" + headers + "Connection: close\r\n\r\n" + rest;
        }
        if (!m_hosts.contains(host.toLower())) {
            refuse(link, "502 Bad Gateway", {});
            return;
        }
        auto *upstream = new QTcpSocket(this);
        link.upstream = upstream;
        link.tunnel = method == "CONNECT";
        const QPointer<QTcpSocket> client = link.client;
        connect(upstream, &QTcpSocket::connected, this, [shared, upstream, forwarded] {
            if (shared->tunnel && shared->client)
                shared->client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            upstream->write(forwarded);
        });
        connect(upstream, &QTcpSocket::readyRead, this,
                [shared, upstream] { passAnswer(*shared, upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, this, [client, upstream] {
            if (client)
                client->disconnectFromHost();
            upstream->deleteLater();
        });
        connect(upstream, &QTcpSocket::errorOccurred, this, [client, upstream] {
            if (upstream->state() == QAbstractSocket::UnconnectedState && client)
                client->disconnectFromHost();
        });
        upstream->connectToHost(QHostAddress::LocalHost, m_hosts.value(host.toLower()));
    }

    // The client is told that the connection ends with the answer, so that
    // it asks again on a new one, where the next request is logged.
    static void passAnswer(Link &link, const QByteArray &data)
    {
        if (!link.client)
            return;
        if (link.tunnel || link.answerStarted) {
            link.client->write(data);
            return;
        }
        link.answerHead += data;
        const qsizetype end = link.answerHead.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        QByteArray head;
        for (const QByteArray &line : link.answerHead.left(end).split('\n')) {
            const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
            if (name != "connection" && name != "proxy-connection" && name != "keep-alive")
                head += line.trimmed() + "\r\n";
        }
        link.answerStarted = true;
        link.client->write(head + "Connection: close\r\nProxy-Connection: close\r\n\r\n" +
                           link.answerHead.mid(end + 4));
        link.answerHead.clear();
    }

    static void refuse(Link &link, const QByteArray &status, const QByteArray &headers)
    {
        link.client->write("HTTP/1.1 " + status + "\r\n" + headers +
                           "Content-Length: 0\r\nConnection: close\r\n\r\n");
        link.client->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QByteArray, quint16> m_hosts;
    QByteArray m_credentials;
};
