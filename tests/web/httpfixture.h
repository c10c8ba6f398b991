/*
 * Serves canned answers from within the test's own event loop. Bytes from a connection gather in a
 * buffer until a blank line ends a request head; the head is parsed, recorded and announced, then
 * turned into an answer by the handler and written back, at once, late or not at all. Handler,
 * record and sockets share one thread, so a test has to keep its event loop running for a request
 * to be served.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

// A small HTTP/1.1 server on loopback for the web tests: it records every
// request and answers through a handler the test sets.
struct HttpRequest
{
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers; // names in lower case
};

struct HttpAnswer
{
    int status = 200;
    QByteArray contentType = "text/html; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0;     // answer this late
    bool silent = false; // never answer
};

class HttpFixture : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<HttpAnswer(const HttpRequest &)>;

    explicit HttpFixture(QObject *parent = nullptr)
        : QObject(parent)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &HttpFixture::onConnection);
    }

    // Port 0 lets the system pick a free port, which port() then tells. A fixed number lets a test
    // come back on the address it had before close().
    bool listen(quint16 port = 0) { return m_server.listen(QHostAddress::LocalHost, port); }
    void close()
    {
        m_server.close();
        // Closing the server only stops new connections, so the open ones are cut here. A socket
        // that disconnected earlier has deleted itself and left a null entry.
        for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
            if (socket)
                socket->abort();
        }
        m_sockets.clear();
    }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray url(const QByteArray &path) const
    {
        return "http://127.0.0.1:" + QByteArray::number(port()) + path;
    }

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // A fixed page per path; anything else is 404.
    void setPages(const QHash<QByteArray, QByteArray> &pages)
    {
        setHandler([pages](const HttpRequest &request) {
            HttpAnswer answer;
            const auto it = pages.constFind(request.path);
            if (it == pages.cend()) {
                answer.status = 404;
                answer.body = "not here";
            } else {
                answer.body = *it;
            }
            return answer;
        });
    }

    QList<HttpRequest> requests;
    int count(const QByteArray &method, const QByteArray &path) const
    {
        // Paths must match exactly, query included: "/a?x=1" does not count as "/a".
        int n = 0;
        for (const HttpRequest &request : requests)
            n += request.method == method && request.path == path;
        return n;
    }

signals:
    void requested(const HttpRequest &request);

private:
    void onConnection()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            m_sockets.append(socket);
            // Held by the lambda below, so it lasts as long as the connection and keeps a
            // half-received head until the rest arrives.
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                // Requests of these tests carry no body.
                qsizetype end;
                // One read may bring several requests; each is cut off and handled in turn. For
                // "GET / HTTP/1.1" the blank line is found at 14, and 18 bytes are removed.
                while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                    const QByteArray head = buffer->left(end);
                    buffer->remove(0, end + 4);
                    handle(socket, head);
                }
            });
        }
    }

    void handle(QTcpSocket *socket, const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        HttpRequest request;
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        // Recorded before the handler runs, so requests left without an answer count too.
        requests.append(request);
        emit requested(request);
        HttpAnswer answer = m_handler ? m_handler(request) : HttpAnswer{};
        if (answer.silent)
            return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\n";
        out += "Content-Type: " + answer.contentType + "\r\n";
        // The connection stays open, so the length is what tells the client where the body ends.
        // HEAD gets the length without the body.
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        out += "Cache-Control: no-cache\r\n";
        for (const auto &header : std::as_const(answer.headers))
            out += header.first + ": " + header.second + "\r\n";
        out += "\r\n";
        if (request.method != "HEAD")
            out += answer.body;
        // The client may be gone by the time a late answer is due; the pointer is null then and
        // nothing is written.
        QPointer<QTcpSocket> target(socket);
        auto send = [target, out] {
            if (target)
                target->write(out);
        };
        if (answer.delayMs > 0)
            QTimer::singleShot(answer.delayMs, this, send);
        else
            send();
    }

    QTcpServer m_server;
    Handler m_handler;
    QList<QPointer<QTcpSocket>> m_sockets;
};
