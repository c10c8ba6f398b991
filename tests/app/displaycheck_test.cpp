/*
 * Tests the display check on two levels. The table rows from check_data() run inside this process:
 * each sets up its own environment and command line, then compares the platform list and the
 * message with the expected ones. The last two tests start the real program, taken from
 * SORVANE_BINARY, and judge it by its exit code and error output. initTestCase() has to come
 * first, because the rows use the X display it requires and the socket it opens.
 */
#include "app/displaycheck.h"
#include "platform/instanceclient.h"

#include <QDir>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <vector>

namespace {

// The environment of one case: "NAME=value" sets, "NAME" alone unsets;
// the variables the check reads are all unset first.  The old values come
// back when it goes.
class CaseEnvironment
{
public:
    explicit CaseEnvironment(const QStringList &settings)
    {
        // Each case starts from the same blank state, so a row has to name every one of these
        // variables it depends on.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM",
                                 "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR"})
            change(name, std::nullopt);
        for (const QString &setting : settings) {
            // Only the first equals sign splits: "DISPLAY=:999" gives 7, so the name is the 7
            // characters before it and the value ":999" starts at 8. "NAME=" sets an empty value,
            // which is not the same as unsetting.
            const qsizetype equals = setting.indexOf(QLatin1Char('='));
            if (equals < 0)
                change(setting.toLatin1(), std::nullopt);
            else
                change(setting.left(equals).toLatin1(), setting.mid(equals + 1).toLocal8Bit());
        }
    }
    ~CaseEnvironment()
    {
        // Backwards, because a variable can be saved twice. With DISPLAY at ":7" and a setting
        // "DISPLAY=:999", the entries are ":7" and then unset; undoing the newest first ends at
        // ":7", while the other order would leave DISPLAY unset.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }

private:
    void change(const QByteArray &name, const std::optional<QByteArray> &value)
    {
        // Saved before the change below. An unset variable is kept as nullopt, since qgetenv()
        // alone returns an empty array for both unset and empty.
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name.constData())
                                       ? std::optional<QByteArray>(qgetenv(name.constData()))
                                       : std::nullopt);
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }

    // In order of change, with one entry per change rather than per name.
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// The program in the environment of a user's terminal.
QProcessEnvironment programEnvironment()
{
    // XDG_RUNTIME_DIR is kept from this process, so that InstanceClient here looks for a started
    // program in the directory that program uses.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    // No session bus: libdbus would otherwise try to start one for the X
    // display named, which there is not.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=/nonexistent/bus"));
    // Nothing listens there: the panes and the stream stay quiet.
    environment.insert(QStringLiteral("SORVANE_ADS_URL"),
                       QStringLiteral("http://127.0.0.1:9/app/ads-player.html"));
    environment.insert(QStringLiteral("SORVANE_CHAT_URL"),
                       QStringLiteral("http://127.0.0.1:9/sorvane"));
    environment.insert(QStringLiteral("SORVANE_STREAM_URL"),
                       QStringLiteral("http://127.0.0.1:9/sorvane"));
    return environment;
}

} // namespace

// The check before the application object: which platforms Qt is going to
// try, whether their displays answer (a real X server of the test's own
// from tools/on-display, a listening socket for a Wayland compositor), and
// the real program with and without one.
class DisplayCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void check_data();
    void check();
    void programWithoutDisplayExits();
    void chosenPlatformAndHandOffNeedNoDisplay();

private:
    QString m_display;
    // Declared before the server, so it is destroyed after it: the socket is closed before its
    // directory is removed.
    QTemporaryDir m_runtime;
    // No code here takes its connections; a listening local socket lets a peer connect without
    // that.
    QLocalServer m_compositor;
};

void DisplayCheckTest::initTestCase()
{
    m_display = qEnvironmentVariable("DISPLAY");
    // A failure here makes Qt Test skip the test functions, so no row runs with an empty display
    // name.
    QVERIFY2(!m_display.isEmpty(), "needs an X server: run through ctest");
    QVERIFY(m_runtime.isValid());
    QVERIFY(m_compositor.listen(m_runtime.filePath(QStringLiteral("wayland-test"))));
}

void DisplayCheckTest::check_data()
{
    // Read while the variable still has its outer value: the rows are built before check() puts a
    // CaseEnvironment in place.
    const QString display = qEnvironmentVariable("DISPLAY");
    const QString runtime = QStringLiteral("XDG_RUNTIME_DIR=") + m_runtime.path();
    const QString socket = m_runtime.filePath(QStringLiteral("wayland-test"));
    const QString noX = QStringLiteral("the X display \":999\" (DISPLAY) does not answer");
    // With WAYLAND_DISPLAY unset the name falls back to wayland-0. The directory holds only
    // wayland-test, so that lookup has to fail.
    const QString noWayland =
        QStringLiteral("no Wayland display at %1/wayland-0 (WAYLAND_DISPLAY is not set)")
            .arg(m_runtime.path());
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("platforms");
    // Empty: the window can be shown.
    QTest::addColumn<QString>("problem");

    QTest::newRow("X display answers")
        << QStringList{"DISPLAY=" + display} << QStringList() << QStringList{"xcb"} << QString();
    QTest::newRow("no X display at :999")
        << QStringList{"DISPLAY=:999"} << QStringList() << QStringList{"xcb"} << noX;
    QTest::newRow("DISPLAY not set") << QStringList() << QStringList() << QStringList{"xcb"}
                                     << QStringLiteral("no X display (DISPLAY is not set)");
    // The command line wins over DISPLAY, which names a dead server here.
    QTest::newRow("-display answers")
        << QStringList{"DISPLAY=:999"} << QStringList{"-display", display} << QStringList{"xcb"}
        << QString();
    QTest::newRow("xcb from QT_QPA_PLATFORM")
        << QStringList{"DISPLAY=:999", "QT_QPA_PLATFORM=xcb"} << QStringList() << QStringList{"xcb"}
        << noX + " (Qt platform \"xcb\" from QT_QPA_PLATFORM)";
    // No problem is expected although :999 is dead, because offscreen needs no display.
    QTest::newRow("offscreen from QT_QPA_PLATFORM")
        << QStringList{"DISPLAY=:999", "QT_QPA_PLATFORM=offscreen"} << QStringList()
        << QStringList{"offscreen"} << QString();
    QTest::newRow("offscreen from -platform")
        << QStringList{"DISPLAY=:999"} << QStringList{"--platform", "offscreen"}
        << QStringList{"offscreen"} << QString();
    // Semicolons separate the platforms and what follows a colon is dropped from the name, so
    // "xcb:nograb" is tried as "xcb". Both fail, and the message joins both reasons in the order
    // tried.
    QTest::newRow("a list with its plugin arguments")
        << QStringList{"DISPLAY=:999", "QT_QPA_PLATFORM=wayland;xcb:nograb"} << QStringList()
        << QStringList{"wayland", "xcb"}
        << "no Wayland display (XDG_RUNTIME_DIR is not set), and " + noX +
               " (Qt platform \"wayland;xcb:nograb\" from QT_QPA_PLATFORM)";
    // DISPLAY stays unset: one platform that answers is enough.
    QTest::newRow("Wayland compositor answers")
        << QStringList{"WAYLAND_DISPLAY=wayland-test", runtime} << QStringList()
        << QStringList{"wayland", "xcb"} << QString();
    // A full path is used as it is, so this row leaves XDG_RUNTIME_DIR unset.
    QTest::newRow("Wayland compositor at a path")
        << QStringList{"WAYLAND_DISPLAY=" + socket} << QStringList()
        << QStringList{"wayland", "xcb"} << QString();
    QTest::newRow("Wayland connection handed over")
        << QStringList{"XDG_SESSION_TYPE=wayland", "WAYLAND_SOCKET=3"} << QStringList()
        << QStringList{"wayland", "xcb"} << QString();
    QTest::newRow("Wayland session without its compositor")
        << QStringList{"XDG_SESSION_TYPE=wayland", "DISPLAY=:999", runtime} << QStringList()
        << QStringList{"wayland", "xcb"} << noWayland + ", and " + noX;
    QTest::newRow("X11 when Wayland is gone")
        << QStringList{"WAYLAND_DISPLAY=wayland-gone", "DISPLAY=" + display, runtime}
        << QStringList() << QStringList{"wayland", "xcb"} << QString();
}

void DisplayCheckTest::check()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, platforms);
    QFETCH(QString, problem);
    // Lives to the end of the function, so the old environment also returns when a failed
    // comparison leaves early.
    const CaseEnvironment scope(environment);
    QList<QByteArray> bytes{"sorvane-player"};
    for (const QString &argument : arguments)
        bytes << argument.toLocal8Bit();
    // The pointers lead into the arrays in bytes, which must stay alive and unchanged while argv
    // is in use.
    std::vector<char *> argv;
    for (QByteArray &argument : bytes)
        argv.push_back(argument.data());
    // Ends the array as for main() and is not counted: "-display :5" gives argc 3 and four
    // entries.
    argv.push_back(nullptr);
    const int argc = int(bytes.size());

    QCOMPARE(DisplayCheck::platformsToTry(argc, argv.data()), platforms);
    const QString said = DisplayCheck::whyNoWindow(argc, argv.data());
    if (problem.isEmpty()) {
        QCOMPARE(said, QString());
    } else {
        QCOMPARE(said, "sorvane-player: cannot show the window: " + problem +
                           ". Sorvane Player needs a graphical session (X11 or Wayland).");
    }
}

// Started with no display to reach, the program says so in one line and
// fails, before anything of Qt's: no abort, no hint to reinstall.
void DisplayCheckTest::programWithoutDisplayExits()
{
    QProcessEnvironment environment = programEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":999"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(qEnvironmentVariable("SORVANE_BINARY"), {});
    QVERIFY(program.waitForFinished(60000));
    // An abort would count as a crash exit, so this is checked apart from the code.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QByteArray said = program.readAllStandardError();
    QCOMPARE(said.count('\n'), 1);
    QVERIFY2(said.endsWith('\n') && said.contains("\":999\" (DISPLAY)") &&
                 said.contains("needs a graphical session"),
             said.constData());
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

// Neither a platform the user chose nor a second start's hand-off asks for
// a display: the first start runs offscreen with DISPLAY naming no server,
// and a second start without any display hands over to it.
void DisplayCheckTest::chosenPlatformAndHandOffNeedNoDisplay()
{
    QProcessEnvironment environment = programEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":999"));
    QProcessEnvironment offscreen = environment;
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess first;
    first.setProcessEnvironment(offscreen);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(qEnvironmentVariable("SORVANE_BINARY"), {});
    QVERIFY(first.waitForStarted());
    // Also stops waiting when the program ends early; the comparison below then fails at once
    // instead of after a minute.
    QTRY_VERIFY_WITH_TIMEOUT(
        InstanceClient::findRunningInstance() || first.state() == QProcess::NotRunning, 60000);
    QCOMPARE(first.state(), QProcess::Running);

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(qEnvironmentVariable("SORVANE_BINARY"), {QStringLiteral("an argument")});
    // With the same dead display the program exits with 1 when it runs alone, so the 0 below shows
    // that the hand-off came before the display check.
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardError(), QByteArray());

    ::kill(pid_t(first.processId()), SIGTERM);
    // A normal exit with 0 means the program handled SIGTERM and shut down by itself; the signal's
    // default action would show as a crash exit.
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
}

// Without a GUI application object the test needs no platform plugin of its own, whatever the
// cases do to the variables.
QTEST_GUILESS_MAIN(DisplayCheckTest)
#include "displaycheck_test.moc"
