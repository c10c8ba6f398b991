#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// A process that tools/demo started, directly or through its helpers.
struct Started
{
    qint64 pid;
    QString name;
};

// Every process whose environment holds the run's mark: each one tools/demo
// started inherits it, however it left the demo's process group or session.
QList<Started> processesMarked(const QByteArray &mark)
{
    QList<Started> found;
    const qint64 self = QCoreApplication::applicationPid();
    QDirIterator proc(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (proc.hasNext()) {
        const QString dir = proc.next();
        bool isPid = false;
        const qint64 pid = proc.fileName().toLongLong(&isPid);
        if (!isPid || pid == self)
            continue;
        QFile environ(dir + QStringLiteral("/environ"));
        if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().split('\0').contains(mark))
            continue;
        QFile comm(dir + QStringLiteral("/comm"));
        const QString name =
            comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : "";
        found.append({pid, name});
    }
    return found;
}

QStringList names(const QList<Started> &processes)
{
    QStringList result;
    for (const Started &process : processes)
        result << QStringLiteral("%1 (%2)").arg(process.name).arg(process.pid);
    return result;
}

} // namespace

// tools/demo as a user runs it on a machine with no display, no sound
// server and no session bus, ended every way a demo ends: each time
// nothing it started runs on, and its temporary folders are gone.  The
// player is the one already built (SORVANE_DEMO_BUILD_DIR).
class DemoTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void endsCleanly_data();
    void endsCleanly();

private:
    QByteArray m_mark;
    std::unique_ptr<QTemporaryDir> m_tmp;
};

void DemoTest::init()
{
    m_mark = QByteArray("SORVANE_DEMO_TEST_RUN=") + QTest::currentDataTag() + ' ' +
             QByteArray::number(QCoreApplication::applicationPid());
    m_mark.replace(' ', '-');
    // Short: the private sound server's socket lies below it.
    m_tmp = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/sorvane-demo-test-XXXXXX"));
    QVERIFY(m_tmp->isValid());
    // As /tmp is: the station's Icecast, which drops to another user when
    // started as root, passes through it to its own folder.
    QVERIFY(QFile::setPermissions(m_tmp->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                     QFile::ExeOwner | QFile::ExeGroup |
                                                     QFile::ExeOther));
}

void DemoTest::cleanup()
{
    // Whatever a failed run left is not left to the machine.
    for (const Started &process : processesMarked(m_mark))
        ::kill(pid_t(process.pid), SIGKILL);
    m_tmp.reset();
}

void DemoTest::endsCleanly_data()
{
    QTest::addColumn<QString>("end");
    // How the run is ended: "timeout" runs the demo under timeout 20 (which
    // signals its whole process group); a signal's name sends that signal
    // to the demo's own process only, once everything runs; "player" ends
    // the player as closing its window does; "failing station" gives the
    // station an Icecast that cannot start.
    QTest::newRow("timeout 20") << "timeout";
    QTest::newRow("SIGTERM to the demo alone") << "TERM";
    QTest::newRow("SIGINT to the demo alone") << "INT";
    QTest::newRow("SIGHUP to the demo alone") << "HUP";
    QTest::newRow("the player's window closed") << "player";
    QTest::newRow("a step that fails") << "failing station";
}

void DemoTest::endsCleanly()
{
    QFETCH(QString, end);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY",
                             "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/native"));
    environment.insert(QStringLiteral("TMPDIR"), m_tmp->path());
    const qsizetype equals = m_mark.indexOf('=');
    environment.insert(QString::fromLatin1(m_mark.left(equals)),
                       QString::fromLatin1(m_mark.mid(equals + 1)));
    if (end == QLatin1String("failing station")) {
        const QString bin = m_tmp->filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QFile icecast(bin + QStringLiteral("/icecast2"));
        QVERIFY(icecast.open(QIODevice::WriteOnly));
        icecast.write("#!/bin/sh\nexit 1\n");
        icecast.close();
        QVERIFY(icecast.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        environment.insert(QStringLiteral("PATH"),
                           bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    }

    const QString demo = qEnvironmentVariable("SORVANE_SOURCE_DIR") + QStringLiteral("/tools/demo");
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray said;
    QObject::connect(&run, &QProcess::readyRead, [&] { said += run.readAll(); });
    if (end == QLatin1String("timeout"))
        run.start(QStringLiteral("timeout"), {QStringLiteral("20"), demo});
    else
        run.start(demo, {});
    QVERIFY(run.waitForStarted());

    const bool ended = end == QLatin1String("timeout") || end == QLatin1String("failing station");
    if (!ended) {
        // Everything is up once the demo has said how to look at the window.
        QTRY_VERIFY2_WITH_TIMEOUT(said.contains("to look at the live window") ||
                                      run.state() == QProcess::NotRunning,
                                  said.constData(), 180000);
        QVERIFY2(run.state() == QProcess::Running, said.constData());
        QVERIFY2(said.contains("import -display :"), said.constData());
        const QStringList running = names(processesMarked(m_mark));
        for (const char *expected : {"Xvfb", "pulseaudio", "dbus-daemon", "icecast2", "ffmpeg",
                                     "demo-web", "sorvane-player"}) {
            QVERIFY2(
                running.filter(QRegularExpression(QStringLiteral("^%1 ").arg(expected))).size() > 0,
                qPrintable(expected + QStringLiteral(" is not running: ") +
                           running.join(QStringLiteral(", "))));
        }
        if (end == QLatin1String("player")) {
            const QRegularExpressionMatch player =
                QRegularExpression(QStringLiteral("started the player \\(pid (\\d+)\\)"))
                    .match(QString::fromUtf8(said));
            QVERIFY2(player.hasMatch(), said.constData());
            ::kill(pid_t(player.captured(1).toLongLong()), SIGTERM);
        } else {
            const int signal = end == QLatin1String("TERM")  ? SIGTERM
                               : end == QLatin1String("INT") ? SIGINT
                                                             : SIGHUP;
            ::kill(pid_t(run.processId()), signal);
        }
    }
    QVERIFY2(run.waitForFinished(180000), said.constData());
    said += run.readAll();
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    qInfo().noquote() << "the demo ended with" << run.exitCode();
    if (end == QLatin1String("failing station"))
        QVERIFY2(run.exitCode() != 0, said.constData());

    // Processes sent SIGTERM at the demo's end may take a moment to go; one
    // left behind never does.
    QList<Started> left;
    QTRY_VERIFY2_WITH_TIMEOUT((left = processesMarked(m_mark)).isEmpty(),
                              qPrintable(names(left).join(QStringLiteral(", ")) +
                                         QStringLiteral("\n") + QString::fromUtf8(said)),
                              30000);
    const QStringList folders =
        QDir(m_tmp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QStringList leftFolders = folders;
    leftFolders.removeAll(QStringLiteral("bin"));
    QVERIFY2(leftFolders.isEmpty(), qPrintable(leftFolders.join(QStringLiteral(", ")) +
                                               QStringLiteral("\n") + QString::fromUtf8(said)));
}

QTEST_GUILESS_MAIN(DemoTest)
#include "demo_test.moc"
