#include "platform/ffmpegaudiochannelfactory.h"
#include "platform/icyserver.h"
#include "platform/loopbackserver.h"
#include "player/streamplayer.h"
#include "support/heldport.h"
#include "support/loopbackproxy.h"
#include "support/testcertificates.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <optional>

namespace {

// Servers that fail the way real ones do, one kind per path: a wrong mount,
// a playlist naming one, a web page, noise, a source that stalls after a little sound, a peer that
// never answers, a stream that ends, a redirect elsewhere.
class CraftedServer : public LoopbackServer
{
public:
    explicit CraftedServer(QByteArray sound)
        : m_sound(std::move(sound))
    {}

    // Where /elsewhere redirects to.
    QByteArray elsewhere;

protected:
    void answer(QTcpSocket *socket, const QByteArray &path, bool &keepOpen) override
    {
        if (path == "/elsewhere") {
            socket->write("HTTP/1.1 302 Found\r\nLocation: " + elsewhere +
                          "\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        if (path == "/stall") {
            // Two seconds of sound, and the connection stays open.
            socket->write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" +
                          m_sound.left(2 * 16000));
            keepOpen = true;
            return;
        }
        if (path == "/short") {
            socket->write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " +
                          QByteArray::number(2 * 16000) + "\r\n\r\n" + m_sound.left(2 * 16000));
        } else if (path == "/listen.pls") {
            // A playlist whose one entry is a wrong mount here.
            const QByteArray list = "[playlist]\nNumberOfEntries=1\nFile1=http://127.0.0.1:" +
                                    QByteArray::number(port()) + "/gone\n";
            socket->write("HTTP/1.0 200 OK\r\nContent-Type: audio/x-scpls\r\nContent-Length: " +
                          QByteArray::number(list.size()) + "\r\n\r\n" + list);
        } else if (path == "/page") {
            const QByteArray page = "<!DOCTYPE html>\n<html><head><title>Sorvane</title></head>"
                                    "<body><p>Listen to the station.</p></body></html>\n";
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                          "Content-Length: " +
                          QByteArray::number(page.size()) + "\r\n\r\n" + page);
        } else if (path == "/noise") {
            // The same noise every run.
            QRandomGenerator random(4711);
            QByteArray noise(256 * 1024, Qt::Uninitialized);
            random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
            socket->write("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" +
                          noise);
        } else {
            // As Icecast answers for a mount that is not there.
            socket->write("HTTP/1.0 404 File Not Found\r\nContent-Type: text/html\r\n\r\n"
                          "<b>The file you requested could not be found</b>\r\n");
        }
    }

private:
    QByteArray m_sound;
};

// The real channels, each watched for why it stopped at the moment it
// reports Stopped.
class WatchedFactory : public FfmpegAudioChannelFactory
{
public:
    AudioChannel *create(QObject *parent) override
    {
        AudioChannel *channel = FfmpegAudioChannelFactory::create(parent);
        QObject::connect(channel, &AudioChannel::stateChanged, channel,
                         [this, channel](AudioChannel::State state) {
                             if (state == AudioChannel::State::Stopped)
                                 stopReasons << channel->errorString();
                         });
        return channel;
    }

    QStringList stopReasons;
};

// What the program's own categories log, as the terminal would show it.
QStringList s_logged;
QtMessageHandler s_previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QLatin1String category(context.category ? context.category : "");
    if (category.startsWith(QLatin1String("sorvane.")))
        s_logged << category + QStringLiteral(": ") + message;
    else
        s_previousHandler(type, context, message);
}

} // namespace

// Why each kind of failed attempt failed, told apart: by the channel when it
// stops, by the player while it retries, once each in the log.
class FailureReasonTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void eachFailureSaysWhy_data();
    void eachFailureSaysWhy();
    void refusedConnectionSaysWhy_data();
    void refusedConnectionSaysWhy();

private:
    void failsWith(const QString &url, const QString &reason);

    std::unique_ptr<CraftedServer> m_server;
    // https, each with a certificate that is wrong in its own way.
    std::unique_ptr<CraftedServer> m_selfSigned;
    std::unique_ptr<CraftedServer> m_otherHost;
    std::unique_ptr<CraftedServer> m_expired;
    std::unique_ptr<CraftedServer> m_trusted;
    // Each knows stream.sorvane.test as the last of those servers; the strict
    // one asks for credentials.
    std::unique_ptr<LoopbackProxy> m_proxy;
    std::unique_ptr<LoopbackProxy> m_strictProxy;
    std::unique_ptr<QTemporaryDir> m_folder;
    // Where a connection is refused, for the rows of every table.
    HeldPort m_refusing;
    WatchedFactory m_audio;
};

void FailureReasonTest::initTestCase()
{
    // Every attempt also connects to the sound server: without one, that is
    // the reason every row would give.
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("needs the sound fixture: run through ctest");
    const QByteArray tone = IcyServer::makeTone(4);
    QVERIFY2(!tone.isEmpty(), "ffmpeg made no tone");
    m_server = std::make_unique<CraftedServer>(tone);
    QVERIFY(m_server->listen());

    m_folder = std::make_unique<QTemporaryDir>(qEnvironmentVariable("SORVANE_TEST_HOME") +
                                               QStringLiteral("/certificates-XXXXXX"));
    QVERIFY(m_folder->isValid());
    TestCertificates certificates(m_folder->path());
    const QStringList station{QStringLiteral("DNS:stream.sorvane.test"),
                              QStringLiteral("IP:127.0.0.1")};
    for (const QString &made :
         {certificates.makeAuthority(), certificates.makeSelfSigned("self-signed", station),
          certificates.issue(QStringLiteral("other-host"),
                             {QStringLiteral("DNS:other.sorvane.test")}),
          certificates.issue(QStringLiteral("expired"), station, QStringLiteral("20200101000000Z"),
                             QStringLiteral("20210101000000Z")),
          certificates.issue(QStringLiteral("trusted"), station)})
        QVERIFY2(made.isEmpty(), qPrintable(made));
    // The authority is trusted throughout: only the certificates it did not
    // sign, or signed for another host or time, are refused.
    qputenv("SSL_CERT_FILE", QFile::encodeName(certificates.authorityFile()));
    const std::pair<std::unique_ptr<CraftedServer> *, QString> secure[] = {
        {&m_selfSigned, QStringLiteral("self-signed")},
        {&m_otherHost, QStringLiteral("other-host")},
        {&m_expired, QStringLiteral("expired")},
        {&m_trusted, QStringLiteral("trusted")}};
    for (const auto &[server, name] : secure) {
        *server = std::make_unique<CraftedServer>(tone);
        (*server)->setCertificate(certificates.certificate(name), certificates.key(name));
        QVERIFY((*server)->listen());
    }
    m_trusted->elsewhere = m_server->url(QStringLiteral("/stall")).toUtf8();
    m_proxy = std::make_unique<LoopbackProxy>();
    m_strictProxy = std::make_unique<LoopbackProxy>();
    m_strictProxy->requireCredentials("listener", "s3cret");
    for (LoopbackProxy *proxy : {m_proxy.get(), m_strictProxy.get()}) {
        proxy->addHost("stream.sorvane.test", m_otherHost->port());
        QVERIFY(proxy->listen());
    }
    // The channel's line with what the system said is a debug line, off
    // unless asked for.
    QLoggingCategory::setFilterRules(QStringLiteral("sorvane.audio.debug=true"));
    s_previousHandler = qInstallMessageHandler(recordMessage);
}

void FailureReasonTest::cleanupTestCase()
{
    qunsetenv("SSL_CERT_FILE");
    if (s_previousHandler)
        qInstallMessageHandler(s_previousHandler);
}

void FailureReasonTest::eachFailureSaysWhy_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("pulseServer");
    QTest::addColumn<QString>("reason");

    QVERIFY(m_refusing.port());
    const QString nobody = m_refusing.url(QStringLiteral("/sorvane"));

    QTest::newRow("nothing listening") << nobody << QByteArray() << "connection refused";
    // A machine without a working resolver cannot tell that the name does
    // not exist: the lookup itself fails, which is an outage, not a typo.
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int looked = getaddrinfo("nonexistent.invalid", nullptr, &hints, &found);
    if (found)
        freeaddrinfo(found);
    QTest::newRow("host name does not resolve")
        << "http://nonexistent.invalid:8000/sorvane" << QByteArray()
        << (looked == EAI_NONAME || looked == EAI_NODATA ? "host not found"
                                                         : "the host name could not be looked up");
    QTest::newRow("wrong mount") << m_server->url("/sorvan") << QByteArray()
                                 << "HTTP 404 File Not Found";
    QTest::newRow("playlist of a wrong mount")
        << m_server->url("/listen.pls") << QByteArray() << "HTTP 404 File Not Found";
    QTest::newRow("a web page") << m_server->url("/page") << QByteArray()
                                << "not an audio stream (text/html)";
    QTest::newRow("noise") << m_server->url("/noise") << QByteArray()
                           << "not an audio stream (application/octet-stream)";
    QTest::newRow("not a URL") << "sorvane radio" << QByteArray() << "not a URL";
    QTest::newRow("another kind of URL")
        << "file:///etc/passwd" << QByteArray() << "not an http or https URL";
    QTest::newRow("peer never answers")
        << m_server->url("/silent") << QByteArray() << "the server did not answer";
    QTest::newRow("no sound server")
        << m_server->url("/stall") << QByteArray("unix:/nonexistent/sorvane/native")
        << "no sound server";
    QTest::newRow("source stalls")
        << m_server->url("/stall") << QByteArray() << "the stream stalled";
    QTest::newRow("stream ends") << m_server->url("/short") << QByteArray() << "the stream ended";
}

void FailureReasonTest::eachFailureSaysWhy()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, pulseServer);
    QFETCH(QString, reason);

    const QByteArray savedServer = qgetenv("PULSE_SERVER");
    const auto restoreServer = qScopeGuard([&] { qputenv("PULSE_SERVER", savedServer); });
    if (!pulseServer.isEmpty())
        qputenv("PULSE_SERVER", pulseServer);
    failsWith(url, reason);
}

void FailureReasonTest::refusedConnectionSaysWhy_data()
{
    QTest::addColumn<QString>("url");
    // Variables for the attempt, "NAME=value".
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("reason");

    // A refused certificate is a failed attempt like any other.
    QTest::newRow("certificate signed by nobody trusted")
        << m_selfSigned->url("/stall") << QStringList() << "certificate not trusted";
    QTest::newRow("certificate for another host")
        << m_otherHost->url("/stall") << QStringList() << "certificate is for another host";
    QTest::newRow("certificate expired")
        << m_expired->url("/stall") << QStringList() << "certificate expired";
    QTest::newRow("redirect from https to http")
        << m_trusted->url("/elsewhere") << QStringList() << "refused a redirect from https to http";
    // The authority counts only while the file that names it is there.
    QTest::newRow("trusted certificates unreadable")
        << m_trusted->url("/stall") << QStringList{"SSL_CERT_FILE=/nonexistent/sorvane/ca.pem"}
        << "certificate not trusted";

    const QString proxied = QStringLiteral("stream.sorvane.test");
    const QString proxy = QString::fromLatin1(m_proxy->url());
    const QString strictProxy = QString::fromLatin1(m_strictProxy->url());
    QVERIFY(m_refusing.port());
    const QString nobody = m_refusing.url();
    // Through a tunnel the certificate is checked against the station's
    // name: the one there is for another host.
    QTest::newRow("through the proxy, certificate for another host")
        << m_otherHost->url(proxied, "/stall") << QStringList{"https_proxy=" + proxy}
        << "certificate is for another host";
    QTest::newRow("proxy not listening")
        << m_otherHost->url(proxied, "/stall") << QStringList{"https_proxy=" + nobody}
        << "the proxy refused the connection";
    QTest::newRow("proxy wants credentials for a tunnel")
        << m_otherHost->url(proxied, "/stall") << QStringList{"https_proxy=" + strictProxy}
        << "the proxy answered HTTP 407 Proxy Authentication Required";
    QTest::newRow("proxy wants credentials")
        << m_server->url(proxied, "/stall") << QStringList{"http_proxy=" + strictProxy}
        << "the proxy answered HTTP 407 Proxy Authentication Required";
    QTest::newRow("proxy of another kind")
        << m_server->url(proxied, "/stall") << QStringList{"all_proxy=socks5://127.0.0.1:1080"}
        << "unsupported proxy";
}

void FailureReasonTest::refusedConnectionSaysWhy()
{
    QFETCH(QString, url);
    QFETCH(QStringList, environment);
    QFETCH(QString, reason);

    // Each variable as it was before, set or not.
    QList<std::pair<QByteArray, std::optional<QByteArray>>> saved;
    const auto restore = qScopeGuard([&] {
        for (const auto &[name, value] : std::as_const(saved)) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    });
    for (const QString &variable : environment) {
        const qsizetype equals = variable.indexOf(QLatin1Char('='));
        const QByteArray name = variable.left(equals).toLatin1();
        saved.append({name, qEnvironmentVariableIsSet(name.constData())
                                ? std::optional<QByteArray>(qgetenv(name.constData()))
                                : std::nullopt});
        qputenv(name.constData(), variable.mid(equals + 1).toUtf8());
    }
    failsWith(url, reason);
}

// One attempt at url fails: the channel, the player and the log say why.
void FailureReasonTest::failsWith(const QString &url, const QString &reason)
{
    s_logged.clear();
    m_audio.stopReasons.clear();
    {
        StreamPlayer player(m_audio, url);
        // One attempt only.
        player.setRetryDelay(60000);
        player.play();
        // Each attempt is bounded by 10 s, as is a stall, and a name lookup
        // by the resolver's own time-outs; the margin is for a busy machine.
        QTRY_COMPARE_WITH_TIMEOUT(player.phase(), StreamPlayer::Phase::Retrying, 45000);
        QCOMPARE(m_audio.stopReasons, QStringList{reason});
        QCOMPARE(player.failureReason(), reason);
        QCOMPARE(player.statusText(), QStringLiteral("Retrying..."));
    }

    // One line from the channel with what the system said, one from the
    // player with what it does next.
    QCOMPARE(s_logged.size(), 2);
    QVERIFY2(s_logged[0].startsWith(QStringLiteral("sorvane.audio: %1: %2").arg(url, reason)),
             qPrintable(s_logged[0]));
    QCOMPARE(s_logged[1],
             QStringLiteral("sorvane.player: %1: %2; trying again in 60 s").arg(url, reason));
    qInfo().noquote() << s_logged.join(QLatin1Char('\n'));
}

QTEST_GUILESS_MAIN(FailureReasonTest)
#include "failurereason_test.moc"
