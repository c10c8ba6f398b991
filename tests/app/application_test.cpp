#include "platform/instance/instancechannel.h"
#include "platform/settings/registrystore.h"
#include "ui/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

using namespace InstanceProtocol;

const QByteArray kWrongEngineVersion =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer]\r\n"
    "\"svcVersion\"=dword:0000000b\r\n";

void writeFile(const QString &path, const QByteArray &text)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

} // namespace

// The real program in its own process, ended by a signal at moments when
// no event loop of its own runs yet: the process ends, saves, and frees
// the instance socket for the next start.
class ApplicationTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

    QString runtimeDir() const { return m_home.filePath(QStringLiteral("runtime")); }
    QString socketFile() const { return runtimeDir() + QStringLiteral("/Sorvane.Player"); }
    QString machineStore() const
    {
        return m_home.filePath(QStringLiteral("etc/SorvanePlayer/machine.reg"));
    }
    QString settingsDir() const { return m_home.filePath(QStringLiteral("config/SorvanePlayer")); }

    void start(QProcess &process)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        env.insert("XDG_CONFIG_DIRS", m_home.filePath("etc"));
        env.insert("XDG_RUNTIME_DIR", runtimeDir());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // Nothing listens there: the panes and the stream stay quiet.
        env.insert("SORVANE_ADS_URL", "http://127.0.0.1:9/app/ads-player.html");
        env.insert("SORVANE_CHAT_URL", "http://127.0.0.1:9/sorvane");
        env.insert("SORVANE_STREAM_URL", "http://127.0.0.1:9/sorvane");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(qEnvironmentVariable("SORVANE_BINARY"), {});
        QVERIFY(process.waitForStarted());
    }

    // True once an event loop of the program answers on its socket.
    static bool answers()
    {
        return InstanceClient::send(kWmActivateInstance, 0, 0, {}, 1000) ==
               std::optional<qint32>(0);
    }

    static void stop(QProcess &process, int signal)
    {
        ::kill(pid_t(process.processId()), signal);
        const bool ended = process.waitForFinished(30000);
        if (!ended) {
            process.kill();
            process.waitForFinished(10000);
        }
        QVERIFY2(ended, "the program did not end on the signal");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY(QDir().mkpath(runtimeDir()));
        QVERIFY(QFile::setPermissions(runtimeDir(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // This process talks to the program as a later start would.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir()));
    }

    void signalWhileAStartUpBoxIsOpen_data()
    {
        QTest::addColumn<QByteArray>("machine");
        QTest::addColumn<bool>("settingsBlocked");
        QTest::addColumn<int>("signal");
        QTest::newRow("engine version of the wrong type, SIGTERM")
            << kWrongEngineVersion << false << int(SIGTERM);
        QTest::newRow("engine version of the wrong type, SIGINT")
            << kWrongEngineVersion << false << int(SIGINT);
        // "Failed to set data for 'Sorvane Player.exe'.": a file stands
        // where the settings folder should be, so no save works, not even
        // as root.
        QTest::newRow("settings cannot be written, SIGHUP") << QByteArray() << true << int(SIGHUP);
    }

    void signalWhileAStartUpBoxIsOpen()
    {
        QFETCH(QByteArray, machine);
        QFETCH(bool, settingsBlocked);
        QFETCH(int, signal);

        QDir(settingsDir()).removeRecursively();
        QFile::remove(settingsDir());
        QFile::remove(machineStore());
        if (!machine.isEmpty())
            writeFile(machineStore(), machine);
        if (settingsBlocked)
            writeFile(settingsDir(), "in the way");

        QProcess first;
        start(first);
        // The box opens while the window is first shown, before the
        // program's own loop runs, and nobody dismisses it here: whatever
        // answers now is the box's loop.
        QTRY_VERIFY_WITH_TIMEOUT(answers(), 60000);
        QCOMPARE(first.state(), QProcess::Running);
        stop(first, signal);
        QVERIFY(!QFile::exists(socketFile()));
        if (!settingsBlocked) {
            RegistryStore saved(settingsDir() + QStringLiteral("/user.reg"));
            QVERIFY(saved.load());
            QVERIFY(Settings::readPosition(saved, Settings::kPositionX) != -1);
            QVERIFY(saved.value(Settings::kKey, Settings::kVolume));
        }

        // The next start finds nobody to hand off to and opens its own
        // window.
        QFile::remove(machineStore());
        QFile::remove(settingsDir());
        QProcess second;
        start(second);
        QTRY_VERIFY_WITH_TIMEOUT(answers(), 60000);
        QVERIFY(!second.waitForFinished(500));
        QCOMPARE(second.state(), QProcess::Running);
        stop(second, SIGTERM);
        QVERIFY(!QFile::exists(socketFile()));
    }
};

QTEST_GUILESS_MAIN(ApplicationTest)
#include "application_test.moc"
