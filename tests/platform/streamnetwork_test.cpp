#include "e2e/soundrecorder.h"
#include "icyserver.h"
#include "loopbackserver.h"
#include "platform/audio/ffmpegaudiochannelfactory.h"
#include "support/loopbackproxy.h"
#include "support/testcertificates.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A station that sends its sound whole to every listener and closes.
class ToneServer : public LoopbackServer
{
public:
    explicit ToneServer(QByteArray sound)
        : m_sound(std::move(sound))
    {}

protected:
    void answer(QTcpSocket *socket, const QByteArray &, bool &) override
    {
        socket->write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + m_sound);
    }

private:
    QByteArray m_sound;
};

// The host name that only the proxy knows.
const QString kProxiedHost = QStringLiteral("stream.sorvane.test");

const char *const kVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                  "ALL_PROXY",  "no_proxy",    "NO_PROXY",    "SSL_CERT_FILE"};

} // namespace

// The way to the station: over https with a certificate that is checked,
// and through the proxy the environment names, or around it.  Each way
// plays, and the proxy sees what it is meant to see.
class StreamNetworkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void reachesTheStation_data();
    void reachesTheStation();

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<TestCertificates> m_certificates;
    std::unique_ptr<ToneServer> m_plain;
    std::unique_ptr<ToneServer> m_secure;
    std::unique_ptr<FfmpegAudioChannelFactory> m_factory;
    SoundRecorder m_recorder;
};

void StreamNetworkTest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("needs the sound fixture: run through ctest");
    const QString error =
        m_recorder.start(QStringLiteral("network_test_%1").arg(QCoreApplication::applicationPid()));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_folder = std::make_unique<QTemporaryDir>(qEnvironmentVariable("SORVANE_TEST_HOME") +
                                               QStringLiteral("/certificates-XXXXXX"));
    QVERIFY(m_folder->isValid());
    m_certificates = std::make_unique<TestCertificates>(m_folder->path());
    QString made = m_certificates->makeAuthority();
    QVERIFY2(made.isEmpty(), qPrintable(made));
    made = m_certificates->issue(QStringLiteral("station"), {QStringLiteral("DNS:localhost"),
                                                             QStringLiteral("DNS:") + kProxiedHost,
                                                             QStringLiteral("IP:127.0.0.1")});
    QVERIFY2(made.isEmpty(), qPrintable(made));

    const QByteArray tone = IcyServer::makeTone(10);
    QVERIFY2(!tone.isEmpty(), "ffmpeg made no tone");
    m_plain = std::make_unique<ToneServer>(tone);
    m_secure = std::make_unique<ToneServer>(tone);
    m_secure->setCertificate(m_certificates->certificate(QStringLiteral("station")),
                             m_certificates->key(QStringLiteral("station")));
    QVERIFY(m_plain->listen());
    QVERIFY(m_secure->listen());
    m_factory = std::make_unique<FfmpegAudioChannelFactory>();
    m_factory->initialise();
}

void StreamNetworkTest::cleanupTestCase()
{
    if (m_factory)
        m_factory->release();
}

void StreamNetworkTest::cleanup()
{
    for (const char *name : kVariables)
        qunsetenv(name);
}

void StreamNetworkTest::reachesTheStation_data()
{
    QTest::addColumn<QString>("url");
    // "{proxy}" stands for the proxy's address, "{authority}" for the file
    // of the test's own certificate authority.
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("credentials");
    QTest::addColumn<QByteArrayList>("requestLines");

    const QStringList trusted{QStringLiteral("SSL_CERT_FILE={authority}")};
    const QString securePort = QString::number(m_secure->port());
    const QString plainPort = QString::number(m_plain->port());
    QTest::newRow("https, the authority trusted through SSL_CERT_FILE")
        << m_secure->url(QStringLiteral("/tone")) << trusted << false << QByteArrayList{};
    QTest::newRow("https by host name")
        << m_secure->url(QStringLiteral("localhost"), QStringLiteral("/tone")) << trusted << false
        << QByteArrayList{};
    QTest::newRow("http through the proxy")
        << m_plain->url(kProxiedHost, QStringLiteral("/tone"))
        << QStringList{QStringLiteral("http_proxy={proxy}")} << false
        << QByteArrayList{"GET http://" + kProxiedHost.toLatin1() + ':' + plainPort.toLatin1() +
                          "/tone HTTP/1.1"};
    // The certificate is checked against the station's name, not the
    // proxy's.
    QTest::newRow("https through the proxy")
        << m_secure->url(kProxiedHost, QStringLiteral("/tone"))
        << (trusted + QStringList{QStringLiteral("https_proxy={proxy}")}) << false
        << QByteArrayList{"CONNECT " + kProxiedHost.toLatin1() + ':' + securePort.toLatin1() +
                          " HTTP/1.1"};
    QTest::newRow("https through the proxy, the default port")
        << QStringLiteral("https://%1/tone").arg(kProxiedHost)
        << (trusted + QStringList{QStringLiteral("HTTPS_PROXY={proxy}")}) << false
        << QByteArrayList{"CONNECT " + kProxiedHost.toLatin1() + ":443 HTTP/1.1"};
    QTest::newRow("all_proxy, with credentials")
        << m_secure->url(kProxiedHost, QStringLiteral("/tone"))
        << (trusted + QStringList{QStringLiteral("all_proxy={proxy}")}) << true
        << QByteArrayList{"CONNECT " + kProxiedHost.toLatin1() + ':' + securePort.toLatin1() +
                          " HTTP/1.1"};
    QTest::newRow("http through the proxy, with credentials")
        << m_plain->url(kProxiedHost, QStringLiteral("/tone"))
        << QStringList{QStringLiteral("http_proxy={proxy}")} << true
        << QByteArrayList{"GET http://" + kProxiedHost.toLatin1() + ':' + plainPort.toLatin1() +
                          "/tone HTTP/1.1"};
    QTest::newRow("no_proxy names the station")
        << m_plain->url(QStringLiteral("/tone"))
        << QStringList{QStringLiteral("http_proxy={proxy}"),
                       QStringLiteral("no_proxy=localhost,127.0.0.1")}
        << false << QByteArrayList{};
}

void StreamNetworkTest::reachesTheStation()
{
    QFETCH(QString, url);
    QFETCH(QStringList, environment);
    QFETCH(bool, credentials);
    QFETCH(QByteArrayList, requestLines);

    LoopbackProxy proxy;
    proxy.addHost(kProxiedHost.toLatin1(),
                  url.startsWith(QLatin1String("https")) ? m_secure->port() : m_plain->port());
    if (credentials)
        proxy.requireCredentials("listener", "s3cret:!");
    QVERIFY(proxy.listen());
    const QString proxyUrl =
        credentials ? QStringLiteral("http://listener:s3cret%3A%21@127.0.0.1:%1").arg(proxy.port())
                    : QString::fromLatin1(proxy.url());
    for (QString variable : environment) {
        variable.replace(QLatin1String("{proxy}"), proxyUrl);
        variable.replace(QLatin1String("{authority}"), m_certificates->authorityFile());
        const qsizetype equals = variable.indexOf(QLatin1Char('='));
        qputenv(variable.left(equals).toLatin1().constData(), variable.mid(equals + 1).toUtf8());
    }

    std::unique_ptr<AudioChannel> channel(m_factory->create(nullptr));
    const auto stop = qScopeGuard([&] { channel->stop(); });
    channel->open(url);
    channel->play();
    QTRY_VERIFY_WITH_TIMEOUT(
        channel->state() == AudioChannel::State::Playing || !channel->isActive(), 15000);
    QVERIFY2(channel->state() == AudioChannel::State::Playing,
             qPrintable(QStringLiteral("stopped: ") + channel->errorString()));
    const qint64 from = m_recorder.frames();
    static_cast<void>(QTest::qWaitFor(
        [&] { return m_recorder.frames() >= from + SoundRecorder::framesFor(700); }, 10000));
    QVERIFY2(m_recorder.rms(from, m_recorder.frames()) > 0.02, "the tone is not heard");
    QCOMPARE(proxy.requestLines, requestLines);
}

QTEST_GUILESS_MAIN(StreamNetworkTest)
#include "streamnetwork_test.moc"
