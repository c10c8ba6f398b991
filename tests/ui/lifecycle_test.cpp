/*
 * Runs the player binary named by SORVANE_BINARY in a child process and checks what its settings
 * file holds after a signal has ended it. start() builds a private home and environment and waits
 * until the program is ready, and stop() sends the signal and demands a normal exit with code 0.
 * Tests that need stored values write user.reg before start(), and a test reads the file back only
 * after stop(), when the child can no longer write to it.
 */
#include "platform/settings/registrystore.h"
#include "ui/settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QtEndian>

#include <bit>
#include <csignal>
#include <limits>

namespace {

// Gives the bit pattern of value as eight bytes, lowest first: 1.0 is 0x3FF0000000000000 and
// becomes 00 00 00 00 00 00 f0 3f.
QByteArray leDouble(double value)
{
    // Sized before the call, because qToLittleEndian writes through a raw pointer and cannot grow
    // the array.
    QByteArray bytes(8, '\0');
    qToLittleEndian(std::bit_cast<quint64>(value), bytes.data());
    return bytes;
}

} // namespace

// The real program in its own process: closing by signal saves the settings
// exactly as closing the window does.
class LifecycleTest : public QObject
{
    Q_OBJECT
private:
    // One run of the program. The members are destroyed in reverse order, so a child still running
    // after a failed check is killed before its home directory is removed.
    struct Run
    {
        QTemporaryDir home;
        QProcess process;
    };

    // Must agree with the XDG_CONFIG_HOME that start() sets, as the tests write and read the
    // child's file through this path.
    QString configPath(const Run &run) const
    {
        return run.home.filePath(QStringLiteral("config/SorvanePlayer/user.reg"));
    }

    // Returns nothing, because QVERIFY leaves the function with a bare return when it fails.
    void start(Run &run)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", run.home.filePath("config"));
        env.insert("XDG_RUNTIME_DIR", run.home.filePath("runtime"));
        // A screen large enough for the positions the tests store: the
        // window keeps them as they are.
        const QString screens = run.home.filePath(QStringLiteral("screens.json"));
        QFile config(screens);
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1920,)"
                     R"( "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        // Closed before the child starts, so that the whole screen description is on disk when the
        // child reads it.
        config.close();
        env.insert("QT_QPA_PLATFORM", QStringLiteral("offscreen:configfile=") + screens);
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // Nothing listens there: the panes and the stream stay quiet.
        env.insert("SORVANE_ADS_URL", "http://127.0.0.1:9/app/ads-player.html");
        env.insert("SORVANE_CHAT_URL", "http://127.0.0.1:9/sorvane");
        env.insert("SORVANE_STREAM_URL", "http://127.0.0.1:9/sorvane");
        QDir().mkpath(run.home.filePath("runtime"));
        // The XDG rules want a runtime directory that its owner alone can enter. mkpath() creates
        // it with the default rights, so they are narrowed afterwards.
        QFile::setPermissions(run.home.filePath("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        run.process.setProcessEnvironment(env);
        // The child's error output appears among the test's own, which helps when a run fails.
        run.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.process.start(qEnvironmentVariable("SORVANE_BINARY"), {});
        QVERIFY(run.process.waitForStarted());
        // The instance socket appears once the window and the signal
        // handling are ready.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(run.home.filePath("runtime/Sorvane.Player")), 60000);
    }

    // A process that dies of the signal itself is reported as CrashExit. NormalExit with code 0
    // therefore shows that the program took the signal and left through its own shutdown.
    void stop(Run &run, int signal)
    {
        ::kill(static_cast<pid_t>(run.process.processId()), signal);
        QVERIFY(run.process.waitForFinished(30000));
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
    }

private slots:
    void signalClosesAndSaves_data()
    {
        QTest::addColumn<int>("signal");
        // Each of these signals ends a process that does not handle it.
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void signalClosesAndSaves()
    {
        QFETCH(int, signal);
        Run run;
        start(run);
        stop(run, signal);

        // The home was new and held no settings, so what is found here was written by this run.
        RegistryStore saved(configPath(run));
        QVERIFY(saved.load());
        QVERIFY(Settings::readPosition(saved, Settings::kPositionX) != -1);
        QVERIFY(Settings::readPosition(saved, Settings::kPositionY) != -1);
        const auto volume = saved.value(Settings::kKey, Settings::kVolume);
        QVERIFY(volume);
        QCOMPARE(volume->type, RegistryType::Binary);
        // One double, in the form leDouble() produces.
        QCOMPARE(volume->bytes.size(), 8);
    }

    // Whatever volume was stored, only 0.0..1.0 is written back.
    void storedVolumeOutOfRange_data()
    {
        QTest::addColumn<double>("stored");
        QTest::addColumn<double>("written");
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("below silence") << -0.5 << 0.0;
        QTest::newRow("minus infinity") << -inf << 0.0;
        // -0.0 == 0.0 holds, so only the comparison of bytes below can tell them apart: the last
        // byte is 80 for the one and 00 for the other.
        QTest::newRow("negative zero") << -0.0 << 0.0;
        QTest::newRow("above full") << 1.5 << 1.0;
        QTest::newRow("plus infinity") << inf << 1.0;
        // The largest float is about 3.4e38, so this value has no finite float form.
        QTest::newRow("beyond float") << 1e300 << 1.0;
        // Each ordered comparison with NaN is false, so a plain check against both limits would
        // let it through.
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 1.0;
    }

    void storedVolumeOutOfRange()
    {
        QFETCH(double, stored);
        QFETCH(double, written);
        Run run;
        {
            QDir().mkpath(run.home.filePath("config/SorvanePlayer"));
            RegistryStore store(configPath(run));
            // Stored as raw bytes instead of through Settings::writeVolume(), so that the odd
            // value itself reaches the file.
            store.setValue(Settings::kKey, Settings::kVolume,
                           RegistryValue::fromBinary(leDouble(stored)));
            QVERIFY(store.save());
        }
        start(run);
        stop(run, SIGTERM);

        RegistryStore saved(configPath(run));
        QVERIFY(saved.load());
        const auto volume = saved.value(Settings::kKey, Settings::kVolume);
        QVERIFY(volume);
        QCOMPARE(volume->bytes.toHex(), leDouble(written).toHex());
    }

    // A settings file the store will not replace stays as it was, and the
    // program still ends on the signal.
    void oversizeSettingsFileIsKept()
    {
        Run run;
        QDir().mkpath(run.home.filePath("config/SorvanePlayer"));
        QByteArray text = "Windows Registry Editor Version 5.00\r\n\r\n";
        text += "[HKEY_CURRENT_USER\\Software\\SorvanePlayer]\r\n";
        text += "\"Player Position X\"=\"12\"\r\n";
        // The filler alone is as long as the limit, so with the lines before it the file is over
        // the limit whatever kMaxFileSize is. A leading semicolon makes it a comment line.
        text += QByteArray(int(RegistryStore::kMaxFileSize), ';') + "\r\n";
        {
            QFile file(configPath(run));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(text), text.size());
        }
        // The store is read-only for the run: the window's first show leaves
        // the emulation value out, and the exit writes nothing.
        start(run);
        stop(run, SIGTERM);
        QFile file(configPath(run));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A plain truth check, so a mismatch does not print the huge text.
        QVERIFY(file.readAll() == text);
        // No temporary or backup file may be left beside it either.
        QCOMPARE(QDir(run.home.filePath("config/SorvanePlayer")).entryList(QDir::Files),
                 QStringList{"user.reg"});
    }

    void settingsSurviveARun()
    {
        Run run;
        {
            QDir().mkpath(run.home.filePath("config/SorvanePlayer"));
            RegistryStore stored(configPath(run));
            Settings::writePosition(stored, Settings::kPositionX, 123);
            Settings::writePosition(stored, Settings::kPositionY, 77);
            // QCOMPARE allows floats a tiny relative difference, so the value read back below need
            // not match to the last bit.
            Settings::writeVolume(stored, 0.57f);
            // A value of another key must survive the program's save.
            stored.setValue("Software\\Other", "Kept", RegistryValue::fromDWord(7));
            QVERIFY(stored.save());
        }
        start(run);
        stop(run, SIGTERM);

        RegistryStore saved(configPath(run));
        QVERIFY(saved.load());
        // The position 123, 77 lies well inside the 1920 x 1200 screen that start() describes.
        QCOMPARE(Settings::readPosition(saved, Settings::kPositionX), 123);
        QCOMPARE(Settings::readPosition(saved, Settings::kPositionY), 77);
        QCOMPARE(Settings::readVolume(saved), 0.57f);
        QCOMPARE(saved.value("Software\\Other", "Kept"), RegistryValue::fromDWord(7));
    }
};

// This process opens no window itself, so it does without a GUI application object; only the child
// has one.
QTEST_GUILESS_MAIN(LifecycleTest)
#include "lifecycle_test.moc"
