#include "loopbackserver.h"
#include "platform/audio/httpstream.h"

#include <QtTest>

#include <future>

namespace {

// Answers every request with the same bytes, in one write, and closes.
class CannedServer : public LoopbackServer
{
public:
    QByteArray reply;

protected:
    void answer(QTcpSocket *socket, const QByteArray &, bool &) override { socket->write(reply); }
};

struct Fetched
{
    bool opened = false;
    int metadataInterval = 0;
    QByteArray body;
    ChannelFailure failure;
};

// The whole body as the reader hands it out, read on a thread of its own:
// the reader blocks, and the server answers from this thread's loop.
Fetched fetch(const QByteArray &url)
{
    HttpStream stream(AVIOInterruptCB{nullptr, nullptr});
    Fetched fetched;
    fetched.opened = stream.open(url);
    fetched.metadataInterval = stream.metadataInterval();
    uint8_t piece[4096];
    int got = 0;
    while (fetched.opened && (got = stream.read(piece, sizeof piece)) > 0)
        fetched.body.append(reinterpret_cast<const char *>(piece), got);
    fetched.failure = stream.failure();
    return fetched;
}

} // namespace

// How the reader takes a server's header apart: where it ends, what its
// fields say, and where the body begins.
class HttpStreamTest : public QObject
{
    Q_OBJECT

private slots:
    void headerAndBody_data();
    void headerAndBody();
};

void HttpStreamTest::headerAndBody_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("metadataInterval");
    QTest::addColumn<QByteArray>("body");

    const QByteArray sound = "\xff\xfb\x90\x64sound";
    QTest::newRow("CRLF header") << "HTTP/1.0 200 OK\r\nicy-metaint: 16000\r\n\r\n" + sound << 16000
                                 << sound;
    QTest::newRow("LF header") << "HTTP/1.0 200 OK\nicy-metaint: 16000\n\n" + sound << 16000
                               << sound;
    // The first empty line ends the header, although a CRLF one follows
    // in the body of the same read.
    QTest::newRow("LF header, body begins with CRLF CRLF")
        << "HTTP/1.0 200 OK\nicy-metaint: 16000\n\n\r\n\r\n" + sound << 16000 << "\r\n\r\n" + sound;
    QTest::newRow("header ends in LF CRLF")
        << "HTTP/1.0 200 OK\r\nicy-metaint: 16000\n\r\n" + sound << 16000 << sound;
    QTest::newRow("Content-Length bounds the body")
        << "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n" + sound << 0 << sound.left(4);
    // A length that is no number says nothing of the body: it runs to the
    // connection's end.
    QTest::newRow("Content-Length not a number")
        << "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n" + sound << 0 << sound;
    QTest::newRow("Content-Length with trailing text")
        << "HTTP/1.1 200 OK\r\nContent-Length: 4 bytes\r\n\r\n" + sound << 0 << sound;
    QTest::newRow("Content-Length negative")
        << "HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n" + sound << 0 << sound;
}

void HttpStreamTest::headerAndBody()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, metadataInterval);
    QFETCH(QByteArray, body);
    CannedServer server;
    server.reply = reply;
    QVERIFY(server.listen());
    std::future<Fetched> reading =
        std::async(std::launch::async, fetch, server.url(QStringLiteral("/sorvane")).toUtf8());
    // Bounded by the reader's own 10 s time-out.
    QVERIFY(QTest::qWaitFor(
        [&] { return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        30000));
    const Fetched fetched = reading.get();
    QVERIFY2(fetched.opened,
             qPrintable(fetched.failure.reason + QStringLiteral(": ") + fetched.failure.detail));
    QCOMPARE(fetched.metadataInterval, metadataInterval);
    QCOMPARE(fetched.body, body);
    QVERIFY2(fetched.failure.isEmpty(), qPrintable(fetched.failure.reason));
}

QTEST_GUILESS_MAIN(HttpStreamTest)
#include "httpstream_test.moc"
