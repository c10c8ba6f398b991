#include "app/privatebus.h"
#include "platform/loopbackserver.h"
#include "platform/oggchainserver.h"
#include "support/machinestore.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

namespace {

const QString kService = QStringLiteral("org.mpris.MediaPlayer2.sorvane");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
constexpr qint64 kMaxResidentKiB = 150 * 1024;

// The resident size of a process in KiB, as /proc tells it; -1 once it is
// gone.
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The program's MPRIS metadata; empty when it does not answer within a
// second, as a panel would give up on it.
QVariantMap mprisMetadata()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kPlayer << QStringLiteral("Metadata");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
}

// What the listener sees of the song as a panel shows it.
QString mprisSong()
{
    const QVariantMap metadata = mprisMetadata();
    const QStringList artists = metadata.value(QStringLiteral("xesam:artist")).toStringList();
    const QString title = metadata.value(QStringLiteral("xesam:title")).toString();
    return artists.isEmpty() ? title
                             : artists.join(QLatin1Char(',')) + QStringLiteral(" - ") + title;
}

// An Ogg station that never gets past its comments: after its first page,
// one comment packet that goes on page after page for as long as anyone
// listens.
class EndlessCommentServer : public LoopbackServer
{
public:
    explicit EndlessCommentServer(const QByteArray &track)
    {
        const QList<QByteArray> pages = OggChainServer::pagesOf(track);
        m_first = pages.value(0);
        quint32 serial = 0;
        if (!m_first.isEmpty())
            std::memcpy(&serial, m_first.constData() + 14, 4);
        const QByteArray lacing(255, char(255));
        m_comment =
            OggChainServer::page(0x00, -1, serial, 1, lacing,
                                 QByteArray("\x03vorbis", 7) + QByteArray(255 * 255 - 7, 'c'));
        m_more = OggChainServer::page(0x01, -1, serial, 2, lacing, QByteArray(255 * 255, 'c'));
        connect(&m_feed, &QTimer::timeout, this, [this] { feed(); });
        m_feed.start(10);
    }

    qint64 bytesSent() const { return m_bytesSent; }

protected:
    void answer(QTcpSocket *socket, const QByteArray &, bool &keepOpen) override
    {
        socket->write("HTTP/1.0 200 OK\r\nContent-Type: application/ogg\r\n\r\n" + m_first +
                      m_comment);
        m_listeners.append(socket);
        keepOpen = true;
    }

private:
    void feed()
    {
        m_listeners.removeIf([](const QPointer<QTcpSocket> &socket) { return !socket; });
        for (QTcpSocket *socket : std::as_const(m_listeners)) {
            while (socket->state() == QAbstractSocket::ConnectedState &&
                   socket->bytesToWrite() < 1024 * 1024)
                m_bytesSent += socket->write(m_more);
        }
    }

    QByteArray m_first;
    QByteArray m_comment;
    QByteArray m_more;
    QTimer m_feed;
    QList<QPointer<QTcpSocket>> m_listeners;
    qint64 m_bytesSent = 0;
};

// One of the stations, served: a file of an Ogg track, or the comment
// without end.
class Station
{
public:
    Station(const QString &kind, const QByteArray &track)
    {
        if (kind == u"endless comment") {
            m_endless = std::make_unique<EndlessCommentServer>(track);
            m_headerBytes = 4 * 1024 * 1024;
            return;
        }
        QByteArray body;
        if (kind == u"huge title") {
            body = OggChainServer::withComments(
                track, {"ARTIST=Big", "TITLE=" + QByteArray(10 * 1024 * 1024, 't')});
        } else if (kind == u"many fields") {
            QList<QByteArray> fields{"TITLE=Many"};
            for (int i = 0; i < 100000; ++i)
                fields.append("K" + QByteArray::number(i) + "=v");
            body = OggChainServer::withComments(track, fields);
        } else {
            // The stream's first page, then one packet of 2 MiB.
            const QList<QByteArray> pages = OggChainServer::pagesOf(track);
            quint32 serial = 0;
            std::memcpy(&serial, pages.first().constData() + 14, 4);
            body = pages.first();
            const QByteArray lacing(255, char(255));
            for (quint32 i = 1; i <= 33; ++i)
                body += OggChainServer::page(i > 1 ? 0x01 : 0x00, -1, serial, i, lacing,
                                             QByteArray(255 * 255, 's'));
        }
        // The headers: everything before the first page with sound.
        m_headerBytes = 0;
        for (const QByteArray &page : OggChainServer::pagesOf(body)) {
            if (OggChainServer::granuleOf(page) > 0)
                break;
            m_headerBytes += page.size();
        }
        m_files = std::make_unique<OggChainServer>(body);
    }

    bool listen() { return m_files ? m_files->listen() : m_endless->listen(); }
    QString url() const
    {
        return m_files ? m_files->url() : m_endless->url(QStringLiteral("/endless.ogg"));
    }
    bool finished() const { return m_files && m_files->finished(); }
    qint64 bytesSent() const { return m_files ? m_files->bytesSent() : m_endless->bytesSent(); }
    qint64 headerBytes() const { return m_headerBytes; }

private:
    std::unique_ptr<OggChainServer> m_files;
    std::unique_ptr<EndlessCommentServer> m_endless;
    qint64 m_headerBytes = 0;
};

} // namespace

// The real program against stations whose comments are out of all measure,
// panes off: it plays, or says why it cannot and tries again, while its
// memory stays bounded and its window and its MPRIS service answer; a
// termination signal ends it at once, with its settings saved.  A title of
// 10 MiB used to take the program to gigabytes and hold the window, and
// 100,000 comment fields held a core for 20 s per attempt, past Stop and
// past the signal (which the session then followed with SIGKILL, so the
// settings were lost).
class HostileStationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // An old engine: no pane runs, this test is about the stream.
        QVERIFY(
            writeTestMachineStore("Windows Registry Editor Version 5.00\r\n\r\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer]\r\n"
                                  "\"Version\"=\"9.0.8112.16421\"\r\n"));
        m_vorbis = OggChainServer::makeTrack(QStringLiteral("libvorbis"), 440, 44100, 2, 6, {});
        QVERIFY2(!m_vorbis.isEmpty(), "ffmpeg made no track");
    }

    void cleanup()
    {
        if (m_program && m_program->state() != QProcess::NotRunning) {
            m_program->kill();
            m_program->waitForFinished();
        }
        m_program.reset();
    }

    void boundedAndEndsOnSignal_data()
    {
        QTest::addColumn<QString>("station");
        // The song the program names, when it plays; else why it retries.
        QTest::addColumn<QString>("song");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a title of 10 MiB")
            << "huge title" << QStringLiteral("Big - ") + QString(4080 - 6, QLatin1Char('t'))
            << QString();
        QTest::newRow("100,000 fields") << "many fields" << QStringLiteral("Many") << QString();
        QTest::newRow("a comment packet without end")
            << "endless comment" << QString() << QStringLiteral("no sound arrived in time");
        QTest::newRow("a setup header of 2 MiB")
            << "huge setup" << QString() << QStringLiteral("a packet of the stream is too large");
    }

    void boundedAndEndsOnSignal()
    {
        QFETCH(QString, station);
        QFETCH(QString, song);
        QFETCH(QString, reason);
        Station served(station, m_vorbis);
        QVERIFY(served.listen());

        // Played: it names the song or says why it cannot, in bounded memory.
        startProgram(served.url());
        play();
        if (QTest::currentTestFailed())
            return;
        qint64 peak = residentKiB(m_program->processId());
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this,
                [&] { peak = std::max(peak, residentKiB(m_program->processId())); });
        sampler.start(100);
        // A program whose memory runs away fails at once, not at the end of
        // a wait.
        const auto within = [&](const std::function<bool()> &done) {
            return peak >= kMaxResidentKiB || done();
        };
        if (!song.isEmpty()) {
            // It names the song (the window answers its MPRIS service), and
            // goes on playing until the station has sent all of the track.
            QTRY_VERIFY_WITH_TIMEOUT(within([&] { return mprisSong() == song; }), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(within([&] { return served.finished(); }), 30000);
            if (peak < kMaxResidentKiB)
                QCOMPARE(mprisSong(), song);
        } else {
            const QByteArray line =
                "sorvane.player: " + (served.url() + QStringLiteral(": ") + reason).toUtf8() +
                "; trying again in 5 s\n";
            QTRY_VERIFY_WITH_TIMEOUT(within([&] { return m_stderr.contains(line); }), 30000);
        }
        peak = std::max(peak, residentKiB(m_program->processId()));
        sampler.stop();
        QVERIFY2(peak < kMaxResidentKiB,
                 qPrintable(QStringLiteral("%1 MiB resident").arg(double(peak) / 1024, 0, 'f', 1)));
        QCOMPARE(m_program->state(), QProcess::Running);
        qInfo("at most %.1f MiB resident", double(peak) / 1024);
        endOnSignal();
        if (QTest::currentTestFailed())
            return;

        // Ended while the station's headers are still being read, where the
        // demuxer used to hold the attempt, and with it the end.
        startProgram(served.url());
        const qint64 before = served.bytesSent();
        play();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(served.bytesSent() - before >= served.headerBytes(), 30000);
        endOnSignal();
    }

private:
    void startProgram(const QString &url)
    {
        m_stderr.clear();
        m_program = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        environment.insert(QStringLiteral("SORVANE_STREAM_URL"), url);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer holds on to freed blocks (a quarantine of up to
        // 256 MiB) to catch late uses: resident, they are the sanitizer's
        // memory, not the program's, and would blur the bound.
        environment.insert(
            QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS")) +
                QStringLiteral(":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"));
#endif
        // Nothing listens there, should a pane run after all.
        environment.insert(QStringLiteral("SORVANE_ADS_URL"),
                           QStringLiteral("http://127.0.0.1:9/app/ads-player.html"));
        environment.insert(QStringLiteral("SORVANE_CHAT_URL"),
                           QStringLiteral("http://127.0.0.1:9/sorvane"));
        m_program->setProcessEnvironment(environment);
        connect(m_program.get(), &QProcess::readyReadStandardError, this,
                [this] { m_stderr += m_program->readAllStandardError(); });
        m_program->start(qEnvironmentVariable("SORVANE_BINARY"), {});
        QVERIFY(m_program->waitForStarted());
    }

    // Play, as a panel asks for it, once the program is on the bus.
    void play()
    {
        QTRY_VERIFY_WITH_TIMEOUT(
            QDBusConnection::sessionBus().interface()->isServiceRegistered(kService), 60000);
        QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(kService, kPath, kPlayer, QStringLiteral("Play")),
            QDBus::Block, 5000);
    }

    // SIGTERM ends the program at once, as a session's end sends it (a
    // hang is what the bound is for: SIGKILL follows), with its settings
    // saved.
    void endOnSignal()
    {
        const QString settings =
            qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/SorvanePlayer/user.reg");
        QFile::remove(settings);
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(m_program->processId()), SIGTERM);
        const bool ended = m_program->waitForFinished(2000);
        const qint64 took = clock.elapsed();
        QVERIFY2(ended, "the program did not end within 2 s of SIGTERM");
        QVERIFY2(m_program->exitStatus() == QProcess::NormalExit && m_program->exitCode() == 0,
                 m_stderr.constData());
        QFile saved(settings);
        QVERIFY2(saved.open(QIODevice::ReadOnly), "no settings were saved");
        QVERIFY(saved.readAll().contains("\"Volume\"="));
        qInfo("ended %lld ms after SIGTERM", took);
    }

    QByteArray m_vorbis;
    std::unique_ptr<QProcess> m_program;
    QByteArray m_stderr;
};

int main(int argc, char **argv)
{
    runOnPrivateBus(argc, argv);
    QCoreApplication app(argc, argv);
    HostileStationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "hostilestation_test.moc"
