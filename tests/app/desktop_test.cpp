/*
 * Runs the real program and checks what a desktop sees of it: its MPRIS name on the bus, its
 * window, its notifications, its sound and its standard error. initTestCase() brings up the X
 * server, the window manager and the station once, while init() and cleanup() keep settings and
 * processes of one test away from the next. A typical test starts the program, waits for its bus
 * name, acts through playerctl, dbus-send or xdotool, and ends in quitProgram(), which checks the
 * exit too. The helpers share m_x11, m_program and m_stderr.
 */
#include "app/privatebus.h"
#include "e2e/stationfixture.h"
#include "platform/registrystore.h"
#include "ui/settings.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

QString callRoot(const QString &method)
{
    // The method name completes the interface name, so "Quit" calls org.mpris.MediaPlayer2.Quit.
    // With --print-reply the tool waits for the answer, and quitProgram() searches the returned
    // text for an error.
    return runClient(QStringLiteral("dbus-send"),
                     {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                      QStringLiteral("--dest=org.mpris.MediaPlayer2.sorvane"),
                      QStringLiteral("/org/mpris/MediaPlayer2"),
                      QStringLiteral("org.mpris.MediaPlayer2.") + method});
}

bool playerOnBus()
{
    // Asks the bus itself who owns the name, so the program need not answer. The tests take the
    // name's appearance as the sign that the program is up.
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.mpris.MediaPlayer2.sorvane"));
}

} // namespace

// The installed program as the desktop meets it: a real X server with a
// window manager, a private session bus, playerctl and dbus-send as the
// panels' stand-ins, the demo station and the sound the program plays.
class DesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void helpAndVersionAnswerBeforeHandOff_data();
    void helpAndVersionAnswerBeforeHandOff();
    void playerctlDrivesTheProgram();
    void raiseRestoresMinimisedWindow();
    void mediaKeysInTheWindow();
    void titleNotificationsWhileAway_data();
    void titleNotificationsWhileAway();
    void titleMenuSwitchesNotifications();
    void noSessionBusNoComplaint();
    void artIsTheInstalledIcon();
    void failedAttemptsSayWhy_data();
    void failedAttemptsSayWhy();

private:
    QProcessEnvironment programEnvironment() const;
    void startProgram(const QProcessEnvironment &environment);
    void quitProgram();
    QString windowId();
    QStringList visibleWindows();
    QRect geometry(const QString &window);
    void switchNotificationsInMenu(const QString &window, const QPoint &home, quint32 expected);
    void awayWithTitle(const QString &window, const Follower &metadata, const QString &title);
    QString mapState(const QString &window);
    QString x11(const QString &program, const QStringList &arguments)
    {
        return runClient(program, arguments, m_x11);
    }
    qint64 after(qint64 milliseconds) { return m_fixture.after(milliseconds); }

    StationFixture m_fixture{QStringLiteral("desktop")};
    QProcess m_xvfb;
    QProcess m_windowManager;
    // Filled by initTestCase() with the private display. The X tools run in it, and
    // programEnvironment() copies its DISPLAY, so both sides meet on the same server.
    QProcessEnvironment m_x11;
    std::unique_ptr<QProcess> m_program;
    // Standard error of the program under test, gathered across its run. init() empties it, since
    // several tests compare the whole of it.
    QByteArray m_stderr;
};

void DesktopTest::initTestCase()
{
    // Failing here is quicker than letting each wait for the player's name run into its timeout.
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no private session bus");
    // A missing tool fails the run and is named in the message, whereas missing fixtures below
    // only skip it.
    for (const char *tool : {"playerctl", "dbus-send", "Xvfb", "openbox", "xdotool", "xwininfo"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
    if (!m_fixture.available())
        QSKIP("needs the station and sound fixtures: run through ctest");

    // A display of this test's own, so minimising and focus are its alone.
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp")});
    // With -displayfd the server picks a free display number and writes it once it is ready for
    // clients, so a complete line means both that the number is known and that connecting will
    // work.
    QVERIFY(QTest::qWaitFor([&] { return m_xvfb.canReadLine(); }, 15000));
    // The server prints the bare number: "99" and a line end become ":99".
    const QString display = QLatin1Char(':') + QString::fromLatin1(m_xvfb.readLine().trimmed());
    m_x11 = QProcessEnvironment::systemEnvironment();
    m_x11.insert(QStringLiteral("DISPLAY"), display);
    m_windowManager.setProcessEnvironment(m_x11);
    m_windowManager.setStandardOutputFile(QProcess::nullDevice());
    m_windowManager.setStandardErrorFile(QProcess::nullDevice());
    m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // A window manager sets this property on the root window when it takes charge. Minimising and
    // activating windows are requests to it, so no test may begin before it is there.
    QTRY_VERIFY_WITH_TIMEOUT(
        x11(QStringLiteral("xprop"),
            {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
            .contains(QStringLiteral("window id")),
        15000);

    // start() reports failure as a text, and an empty one means the station runs.
    const QString error = m_fixture.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void DesktopTest::cleanupTestCase()
{
    m_fixture.stop();
    m_fixture.recorder.finish();
    // The window manager goes first, while the display it is connected to still exists.
    for (QProcess *process : {&m_windowManager, &m_xvfb}) {
        process->terminate();
        if (!process->waitForFinished(5000))
            process->kill();
        // Collects the process after a kill as well, so that no QProcess is destroyed with its
        // child running.
        process->waitForFinished();
    }
}

void DesktopTest::init()
{
    // The saved volume, window position and notification switch would otherwise carry over and
    // change what the next test starts from.
    QFile::remove(RegistryStore::userStorePath());
    m_stderr.clear();
}

void DesktopTest::cleanup()
{
    // A failed check returns from the test before quitProgram(), so a program may still be running
    // here. It is killed outright because its exit is no longer being tested.
    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->kill();
        m_program->waitForFinished();
    }
    m_program.reset();
}

QProcessEnvironment DesktopTest::programEnvironment() const
{
    // Taken now: the recorder has pointed this process's sound at its sink.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Puts the program on the private display through Qt's X11 plugin, where xdotool and the
    // window manager can reach its window.
    environment.insert(QStringLiteral("DISPLAY"), m_x11.value(QStringLiteral("DISPLAY")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    // Sanitizer builds: the GL driver stays loaded, so its one allocation is
    // not taken for a leak of the program's.
    if (qEnvironmentVariableIsSet("SORVANE_SANITIZER_PRELOAD"))
        environment.insert(QStringLiteral("LD_PRELOAD"),
                           qEnvironmentVariable("SORVANE_SANITIZER_PRELOAD"));
    // The steady tone is the default. Tests that change titles put the music mount here instead,
    // and failedAttemptsSayWhy() puts in addresses that cannot play.
    environment.insert(QStringLiteral("SORVANE_STREAM_URL"), m_fixture.station.url(m_fixture.tone));
    // Nothing listens there: the panes show their error panels.
    environment.insert(QStringLiteral("SORVANE_ADS_URL"),
                       QStringLiteral("http://127.0.0.1:9/app/ads-player.html"));
    environment.insert(QStringLiteral("SORVANE_CHAT_URL"),
                       QStringLiteral("http://127.0.0.1:9/sorvane"));
    // As a user's terminal would have it.
    environment.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    // Logging rules inherited from the test run could add lines to standard error, where several
    // tests expect none.
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    return environment;
}

void DesktopTest::startProgram(const QProcessEnvironment &environment)
{
    // Returns once the process exists, which is earlier than its window or its bus name; callers
    // must still wait for one of these.
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(environment);
    // Connected before the start so that early output is not missed. The handler runs while the
    // test waits in an event loop, as the QTRY checks do.
    QObject::connect(m_program.get(), &QProcess::readyReadStandardError,
                     [this] { m_stderr += m_program->readAllStandardError(); });
    m_program->start(qEnvironmentVariable("SORVANE_BINARY"), {});
    QVERIFY(m_program->waitForStarted());
}

void DesktopTest::quitProgram()
{
    // Ends the program over the bus, which needs its MPRIS service to be up. A test that runs
    // without the bus has to end it in another way.
    QCOMPARE(callRoot(QStringLiteral("Quit")).contains(QStringLiteral("Error")), false);
    QTRY_COMPARE_WITH_TIMEOUT(m_program->state(), QProcess::NotRunning, 20000);
    // Picks up output that came in after the last signal was handled, so that comparisons of
    // m_stderr made afterwards see the whole run.
    m_stderr += m_program->readAllStandardError();
    QVERIFY2(m_program->exitStatus() == QProcess::NormalExit, m_stderr.constData());
    QCOMPARE(m_program->exitCode(), 0);
    // The bus drops a name when its owner disconnects; the next test can then wait for the name
    // without mistaking this run for its own.
    QVERIFY(!playerOnBus());
}

QString DesktopTest::windowId()
{
    // The window is made anew when the web views first need OpenGL, so a
    // first id may go: only one that is still up a second later counts.
    QString id;
    // A timeout is not reported here. The caller gets the last id seen, or an empty text if no
    // window was found, and its own checks have to catch that.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            // xdotool prints one id to a line. Splitting an empty answer still gives one empty
            // entry, so last() has something to return even when no window matches.
            id = x11(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--class"), QStringLiteral("^Sorvane\\.Player$")})
                     .split(QLatin1Char('\n'))
                     .last();
            if (id.isEmpty())
                return false;
            QTest::qWait(1000);
            return mapState(id) == QStringLiteral("IsViewable");
        },
        30000));
    return id;
}

QString DesktopTest::mapState(const QString &window)
{
    const QString info = x11(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    const qsizetype at = info.indexOf(QStringLiteral("Map State: "));
    // The 11 is the length of the label with its blank, so "Map State: IsUnMapped" gives
    // "IsUnMapped". Without the label, as for a window that is gone, the answer is empty and
    // matches no state a test waits for.
    return at < 0 ? QString() : info.mid(at + 11).section(QLatin1Char('\n'), 0, 0).trimmed();
}

QStringList DesktopTest::visibleWindows()
{
    const QString ids = x11(QStringLiteral("xdotool"),
                            {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--class"), QStringLiteral("^Sorvane\\.Player$")});
    // Dropping empty parts makes "no window" an empty list instead of a list holding one empty id,
    // which switchNotificationsInMenu() could take for a window when it compares lists.
    return ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QRect DesktopTest::geometry(const QString &window)
{
    const QString info = x11(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    // Reads the number behind a label, so a line ending in "Width: 800" gives 800. A missing label
    // gives -1, and a width or height of -1 makes the rectangle invalid, which the caller can
    // test.
    const auto field = [&](const QString &name) {
        const qsizetype at = info.indexOf(name);
        return at < 0
                   ? -1
                   : info.mid(at + name.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    // These are positions on the screen, not within a parent window, so a point from this
    // rectangle can go straight to xdotool's mousemove.
    return QRect(field(QStringLiteral("Absolute upper-left X:")),
                 field(QStringLiteral("Absolute upper-left Y:")), field(QStringLiteral("Width:")),
                 field(QStringLiteral("Height:")));
}

namespace {

// The switch as the settings file holds it; -1 when it holds none.
qint64 storedNotificationSwitch()
{
    RegistryStore store(RegistryStore::userStorePath());
    // A store that does not load, a missing value and a value of another type all end as -1, so a
    // test waiting for 0 or 1 keeps waiting through them.
    if (!store.load())
        return -1;
    const auto value =
        store.value(QString::fromLatin1(Settings::kKey), QStringLiteral("Title Notifications"));
    // Widened to 64 bits so that no stored number can pass for the -1: 0xFFFFFFFF stays
    // 4294967295.
    return value && value->type == RegistryType::DWord ? qint64(value->dword) : -1;
}

QStringList notifiedSummaries(const Follower &server)
{
    QStringList summaries;
    for (const QString &line : server.lines()) {
        const QJsonObject call = QJsonDocument::fromJson(line.toUtf8()).object();
        if (!call.isEmpty())
            summaries << call.value("summary").toString();
    }
    return summaries;
}

} // namespace

// As a listener does it: a right click on the title opens its menu at the
// pointer, and the switch is the menu's last item.  The settings file has
// the new state at once.
void DesktopTest::switchNotificationsInMenu(const QString &window, const QPoint &home,
                                            quint32 expected)
{
    // Back from the panel: the window manager moves the window back into
    // place before the click may aim at it.
    callRoot(QStringLiteral("Raise"));
    // xdotool prints ids as decimal numbers, so the id is brought into that form before the texts
    // are compared.
    QTRY_COMPARE_WITH_TIMEOUT(x11(QStringLiteral("xdotool"), {"getactivewindow"}),
                              QString::number(window.toULongLong()), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(geometry(window).topLeft(), home, 10000);
    // Taken before the click, since the menu is recognised as the window that was not in this
    // list.
    const QStringList before = visibleWindows();
    // The point counts from the window's own corner and lies on the title; button 3 is the right
    // one.
    x11(QStringLiteral("xdotool"), {"mousemove", "--window", window, "696", "28", "click", "3"});
    QString menu;
    // The lambda runs again on each try, asking for the windows anew until one turns up that was
    // not there before.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QStringList now = visibleWindows();
            for (const QString &id : now)
                if (!before.contains(id))
                    menu = id;
            return !menu.isEmpty();
        }(),
        10000);
    const QRect area = geometry(menu);
    QVERIFY(area.isValid());
    // Aims 8 pixels above the bottom row, inside the last item. A menu that starts at y = 100 and
    // is 60 high has its bottom at 159, so the click lands at 151.
    x11(QStringLiteral("xdotool"), {"mousemove", QString::number(area.center().x()),
                                    QString::number(area.bottom() - 8), "click", "1"});
    // The old list coming back shows that the menu has closed, so it cannot swallow the next
    // step's input.
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(), before, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(storedNotificationSwitch(), qint64(expected), 10000);
}

// The listener is elsewhere when the station's next title comes: the
// window is minimised, and the program has taken note of losing the focus.
// Returns once the program has told MPRIS of the title: it has told the
// notification server of it before, if it does.
void DesktopTest::awayWithTitle(const QString &window, const Follower &metadata,
                                const QString &title)
{
    // With --sync the tool returns only after the window has been minimised, so the wait below is
    // left for the program to notice.
    x11(QStringLiteral("xdotool"), {"windowminimize", "--sync", window});
    QTest::qWait(1500);
    QVERIFY(m_fixture.station.setTitle(title, m_fixture.music).isEmpty());
    // The follower prints titles without the artist, so only the part behind the first " - " is
    // looked for: "Aurora Strings - Fjäll at Dawn" is awaited as "Fjäll at Dawn".
    QTRY_VERIFY_WITH_TIMEOUT(metadata.saw(title.section(QStringLiteral(" - "), 1)), 20000);
}

void DesktopTest::helpAndVersionAnswerBeforeHandOff_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("--help") << QStringList{"--help"} << "Usage: ";
    QTest::newRow("-h") << QStringList{"-h"} << "Usage: ";
    QTest::newRow("--version") << QStringList{"--version"} << "Sorvane Player 4.1";
    // Shows that the option counts in a later place too, not just as the first argument.
    QTest::newRow("-v after an argument") << QStringList{"station", "-v"} << "Sorvane Player 4.1";
}

void DesktopTest::helpAndVersionAnswerBeforeHandOff()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    // Alone, and beside a running window that would otherwise take the
    // arguments.
    for (bool running : {false, true}) {
        // The order matters: the first pass needs a bus without a player, and the program started
        // in the second stays up until quitProgram() after the loop.
        if (running) {
            startProgram(programEnvironment());
            QTRY_VERIFY_WITH_TIMEOUT(playerOnBus(), 30000);
        }
        QProcess second;
        second.setProcessEnvironment(programEnvironment());
        second.start(qEnvironmentVariable("SORVANE_BINARY"), arguments);
        // A program that opened its window instead of answering would still be running when this
        // wait ends.
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(second.readAllStandardOutput());
        QVERIFY2(out.startsWith(expected), qPrintable(out));
        QCOMPARE(second.readAllStandardError(), QByteArray());
    }
    quitProgram();
}

void DesktopTest::playerctlDrivesTheProgram()
{
    QProcessEnvironment environment = programEnvironment();
    environment.insert(QStringLiteral("SORVANE_STREAM_URL"),
                       m_fixture.station.url(m_fixture.music));
    // Set before the program connects, so the first title it hears is a known one.
    QVERIFY(m_fixture.station
                .setTitle(QStringLiteral("Sorvane Ensemble - Morning Tide"), m_fixture.music)
                .isEmpty());
    startProgram(environment);
    QTRY_VERIFY_WITH_TIMEOUT(playerOnBus(), 30000);
    const QString window = windowId();
    QVERIFY(!window.isEmpty());
    QCOMPARE(playerctl({"status"}), QStringLiteral("Stopped"));

    // Prints a line for each change. The bar between the fields shows that the station's single
    // text was split: "Sorvane Ensemble - Morning Tide" has to arrive as "Sorvane Ensemble|Morning
    // Tide".
    Follower metadata(QStringLiteral("playerctl"),
                      {"--player=sorvane", "--follow", "metadata", "--format",
                       "{{xesam:artist}}|{{xesam:title}}"});
    Follower volume(QStringLiteral("playerctl"), {"--player=sorvane", "--follow", "volume"});
    QVERIFY(metadata.started() && volume.started());

    // Marks the place in the recording, so that only sound made after the play command is found.
    const qint64 from = m_fixture.recorder.frames();
    QCOMPARE(playerctl({"play"}), QString());
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.recorder.firstSound(from) >= 0, 20000);
    QCOMPARE(playerctl({"status"}), QStringLiteral("Playing"));
    QTRY_VERIFY_WITH_TIMEOUT(metadata.saw("Sorvane Ensemble|Morning Tide"), 20000);
    QVERIFY(m_fixture.station
                .setTitle(QStringLiteral("Harbour Lights - Evening Drift"), m_fixture.music)
                .isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(metadata.saw("Harbour Lights|Evening Drift"), 20000);

    // Volume both ways: from the client to the slider, and from the
    // slider, turned by the mouse wheel, to the client.
    QCOMPARE(playerctl({"volume", "0.5"}), QString());
    QTRY_COMPARE(volume.last(), QStringLiteral("0.500000"));
    QCOMPARE(playerctl({"volume"}), QStringLiteral("0.500000"));
    x11(QStringLiteral("xdotool"), {"windowactivate", "--sync", window});
    // The slider's middle, in the window's bottom bar.
    x11(QStringLiteral("xdotool"), {"mousemove", "--window", window, "612", "579"});
    // Button 5 is one notch of the wheel downwards.
    x11(QStringLiteral("xdotool"), {"click", "5"});
    QTRY_VERIFY(volume.last() != QStringLiteral("0.500000"));
    const QString turned = volume.last();
    // The exact step is left open: one notch from 0.5 must lower the volume, but by no more than
    // 0.1.
    QVERIFY2(turned.toDouble() < 0.5 && turned.toDouble() >= 0.4, qPrintable(turned));
    QCOMPARE(playerctl({"volume"}), turned);

    after(1000);
    QCOMPARE(playerctl({"stop"}), QString());
    const qint64 stopped = m_fixture.recorder.frames();
    QCOMPARE(playerctl({"status"}), QStringLiteral("Stopped"));
    const qint64 end = after(1000);
    // Sound already on its way may run on for 150 ms after the stop. From there to the end of the
    // second the peak has to stay below 0.002, which counts as silence.
    QVERIFY2(m_fixture.recorder.peak(stopped + SoundRecorder::framesFor(150), end) < 0.002,
             "sound after Stop");

    // Quit closes the window as the user would: the settings are saved.
    quitProgram();
    RegistryStore store(RegistryStore::userStorePath());
    QVERIFY(store.load());
    // The saved volume must be the one set with the wheel, not the 0.5 sent over the bus before
    // it.
    QCOMPARE(Settings::readVolume(store), turned.toFloat());
    QVERIFY(Settings::readPosition(store, Settings::kPositionX) >= 0);
    qInfo().noquote() << "stderr of a run (play, title changes, volume, stop, quit):"
                      << (m_stderr.isEmpty() ? QByteArray("<empty>") : m_stderr);
    QCOMPARE(m_stderr, QByteArray());
}

void DesktopTest::raiseRestoresMinimisedWindow()
{
    startProgram(programEnvironment());
    QTRY_VERIFY_WITH_TIMEOUT(playerOnBus(), 30000);
    const QString window = windowId();
    QTRY_COMPARE_WITH_TIMEOUT(mapState(window), QStringLiteral("IsViewable"), 10000);
    x11(QStringLiteral("xdotool"), {"windowminimize", "--sync", window});
    // A minimised window is unmapped, so this state confirms that Raise below has something to
    // restore.
    QTRY_COMPARE_WITH_TIMEOUT(mapState(window), QStringLiteral("IsUnMapped"), 10000);
    callRoot(QStringLiteral("Raise"));
    QTRY_COMPARE_WITH_TIMEOUT(mapState(window), QStringLiteral("IsViewable"), 10000);
    // Being visible is not enough: the raised window must also have become the active one.
    QTRY_COMPARE_WITH_TIMEOUT(x11(QStringLiteral("xdotool"), {"getactivewindow"}),
                              QString::number(window.toULongLong()), 10000);
    quitProgram();
}

void DesktopTest::mediaKeysInTheWindow()
{
    startProgram(programEnvironment());
    QTRY_VERIFY_WITH_TIMEOUT(playerOnBus(), 30000);
    const QString window = windowId();
    // xdotool sends keys to whichever window has the focus, so the program's window has to be
    // active before the first press.
    x11(QStringLiteral("xdotool"), {"windowactivate", "--sync", window});
    const auto press = [&](const char *key) {
        x11(QStringLiteral("xdotool"), {"key", QString::fromLatin1(key)});
    };

    const qint64 from = m_fixture.recorder.frames();
    press("XF86AudioPlay");
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.recorder.firstSound(from) >= 0, 20000);
    QCOMPARE(playerctl({"status"}), QStringLiteral("Playing"));

    after(500);
    press("XF86AudioMute");
    // Allows 200 ms for the mute to reach the recording, then measures the 600 ms that follow.
    const qint64 muted = after(200);
    QVERIFY2(m_fixture.recorder.peak(muted, after(600)) < 0.002, "sound while muted");
    press("XF86AudioMute");
    const qint64 unmuted = after(300);
    // The same key pressed again lifts the mute. The mean level is tested here and not the peak,
    // because a single click could reach a peak but not keep the mean above 0.05.
    QVERIFY(m_fixture.recorder.rms(unmuted, after(500)) > 0.05);

    press("XF86AudioLowerVolume");
    // init() removed the saved settings, so the volume starts at its full 1.0. One press takes it
    // down by 0.01 and the next brings it back.
    QTRY_COMPARE(playerctl({"volume"}), QStringLiteral("0.990000"));
    press("XF86AudioRaiseVolume");
    QTRY_COMPARE(playerctl({"volume"}), QStringLiteral("1.000000"));

    press("XF86AudioStop");
    QTRY_COMPARE(playerctl({"status"}), QStringLiteral("Stopped"));
    quitProgram();
}

void DesktopTest::titleNotificationsWhileAway_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<bool>("notified");
    // An empty setting writes no file at all, so this row checks that notifications are on without
    // any stored switch.
    QTest::newRow("default") << QByteArray() << true;
    QTest::newRow("switched off") << QByteArray("\"Title Notifications\"=dword:00000000") << false;
}

void DesktopTest::titleNotificationsWhileAway()
{
    QFETCH(QByteArray, setting);
    QFETCH(bool, notified);
    // Written before the start, so that the program finds it when it loads its settings; the one
    // value is all the file holds.
    if (!setting.isEmpty()) {
        QDir().mkpath(QFileInfo(RegistryStore::userStorePath()).absolutePath());
        QFile file(RegistryStore::userStorePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Windows Registry Editor Version 5.00\r\n\r\n"
                   "[HKEY_CURRENT_USER\\Software\\SorvanePlayer]\r\n" +
                   setting + "\r\n");
    }
    Follower server(qEnvironmentVariable("SORVANE_SOURCE_DIR") +
                        QStringLiteral("/tests/app/fake-notification-server"),
                    {}, Follower::Ending::CloseInput);
    // The server has to be ready before the program runs, or an early notification would have
    // nobody to receive it.
    QTRY_VERIFY_WITH_TIMEOUT(server.saw("READY"), 15000);

    QProcessEnvironment environment = programEnvironment();
    environment.insert(QStringLiteral("SORVANE_STREAM_URL"),
                       m_fixture.station.url(m_fixture.music));
    QVERIFY(m_fixture.station.setTitle(QStringLiteral("Lumen Quartet - Before"), m_fixture.music)
                .isEmpty());
    startProgram(environment);
    QTRY_VERIFY_WITH_TIMEOUT(playerOnBus(), 30000);
    const QString window = windowId();
    Follower metadata(QStringLiteral("playerctl"),
                      {"--player=sorvane", "--follow", "metadata", "--format", "{{xesam:title}}"});
    QVERIFY(metadata.started());
    QCOMPARE(playerctl({"play"}), QString());
    // The first title must have arrived before the window is minimised, so that the next one is a
    // change that happens while the listener is away.
    QTRY_VERIFY_WITH_TIMEOUT(metadata.saw("Before"), 20000);

    // The listener is elsewhere: the window is minimised, and the program
    // has taken note of losing the focus.
    x11(QStringLiteral("xdotool"), {"windowminimize", "--sync", window});
    QTest::qWait(1500);
    QVERIFY(m_fixture.station
                .setTitle(QStringLiteral("Aurora Strings - Fjäll at Dawn"), m_fixture.music)
                .isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(metadata.saw("Fjäll at Dawn"), 20000);
    // Gives an unwanted notification time to arrive; without the pause the "switched off" row
    // could pass merely by looking too early.
    QTest::qWait(500);
    QStringList summaries;
    for (const QString &line : server.lines()) {
        const QJsonObject call = QJsonDocument::fromJson(line.toUtf8()).object();
        if (!call.isEmpty())
            summaries << call.value("summary").toString();
    }
    // One comparison serves both rows: the title must be there when notifications are on and
    // missing when they are off.
    QVERIFY2(summaries.contains(QStringLiteral("Aurora Strings - Fjäll at Dawn")) == notified,
             qPrintable(server.lines().join(QLatin1Char('\n'))));
    // With the switch off no notification may have come at all, neither for this title nor for the
    // one before.
    if (!notified)
        QCOMPARE(summaries, QStringList());
    quitProgram();
}

// The switch in the title's menu stops and restarts the notifications at
// once, and the settings keep it past the program's end: the next start
// begins without them.  A title that must not be notified is followed by
// one that must, so its absence is read from a server that has answered
// since.
void DesktopTest::titleMenuSwitchesNotifications()
{
    Follower server(qEnvironmentVariable("SORVANE_SOURCE_DIR") +
                        QStringLiteral("/tests/app/fake-notification-server"),
                    {}, Follower::Ending::CloseInput);
    QTRY_VERIFY_WITH_TIMEOUT(server.saw("READY"), 15000);
    QProcessEnvironment environment = programEnvironment();
    environment.insert(QStringLiteral("SORVANE_STREAM_URL"),
                       m_fixture.station.url(m_fixture.music));
    const QString before = QStringLiteral("Lumen Quartet - Before");
    const QString first = QStringLiteral("Aurora Strings - Fjäll at Dawn");
    const QString unsaid = QStringLiteral("Harbour Lights - Evening Drift");
    const QString again = QStringLiteral("Nadia Král - Tiché údolí");

    // The first pass starts with notifications on and leaves them switched off; the second starts
    // from that saved state without touching the menu first.
    for (const bool restarted : {false, true}) {
        QVERIFY(m_fixture.station.setTitle(before, m_fixture.music).isEmpty());
        startProgram(environment);
        QTRY_VERIFY_WITH_TIMEOUT(playerOnBus(), 30000);
        const QString window = windowId();
        QVERIFY(!window.isEmpty());
        // Noted before the window is ever minimised, as the place it has to return to before a
        // click may aim at it.
        const QPoint home = geometry(window).topLeft();
        Follower metadata(QStringLiteral("playerctl"), {"--player=sorvane", "--follow", "metadata",
                                                        "--format", "{{xesam:title}}"});
        QVERIFY(metadata.started());
        QCOMPARE(playerctl({"play"}), QString());
        QTRY_VERIFY_WITH_TIMEOUT(metadata.saw("Before"), 20000);

        // Each step's checks fail the test inside it; it goes no further.
        const auto away = [&](const QString &title) {
            awayWithTitle(window, metadata, title);
            return !QTest::currentTestFailed();
        };
        const auto switchTo = [&](quint32 on) {
            switchNotificationsInMenu(window, home, on);
            return !QTest::currentTestFailed();
        };
        // Only the first pass can expect this notification, as the second begins with the switch
        // already off.
        if (!restarted) {
            QVERIFY(away(first));
            QTRY_VERIFY_WITH_TIMEOUT(notifiedSummaries(server).contains(first), 20000);
            QVERIFY(switchTo(0));
        }
        // Must go without a notification in both passes: in the first because the menu has just
        // switched them off, in the second because the settings say so.
        QVERIFY(away(unsaid));
        QVERIFY(switchTo(1));
        QVERIFY(away(again));
        QTRY_VERIFY_WITH_TIMEOUT(notifiedSummaries(server).contains(again), 20000);
        // Asked only after the later title has been notified, so a notification for this one would
        // have been on record by now.
        QVERIFY2(!notifiedSummaries(server).contains(unsaid),
                 qPrintable(server.lines().join(QLatin1Char('\n'))));
        if (!restarted)
            QVERIFY(switchTo(0));

        // Quit saves the window's settings: the switch stays as it was set.
        quitProgram();
        // The first pass ends switched off and stores 0; the second ends switched on and stores 1.
        QCOMPARE(storedNotificationSwitch(), restarted ? 1 : 0);
        RegistryStore store(RegistryStore::userStorePath());
        QVERIFY(store.load());
        QVERIFY(Settings::readPosition(store, Settings::kPositionX) >= 0);
        // The second pass uses the same titles, so lines left from the first would satisfy its
        // wait for a notification too early.
        server.clear();
    }
}

void DesktopTest::noSessionBusNoComplaint()
{
    QProcessEnvironment environment = programEnvironment();
    // Points at a socket that does not exist, so connecting fails. Only the program gets this
    // address, and the test keeps its own bus.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=/nonexistent/bus"));
    startProgram(environment);
    // With no bus name to wait for, the window is the sign that the program is up.
    const QString window = windowId();
    QVERIFY(!window.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(mapState(window), QStringLiteral("IsViewable"), 10000);
    QTest::qWait(1000);
    // Looks on the test's own bus, to show that the program did not reach it by some other way.
    QVERIFY(!playerOnBus());
    ::kill(pid_t(m_program->processId()), SIGTERM);
    // The signal takes the place of quitProgram(), whose Quit call would have to travel over the
    // bus.
    QTRY_COMPARE_WITH_TIMEOUT(m_program->state(), QProcess::NotRunning, 20000);
    QCOMPARE(m_program->exitCode(), 0);
    m_stderr += m_program->readAllStandardError();
    QCOMPARE(m_stderr, QByteArray());
}

void DesktopTest::artIsTheInstalledIcon()
{
    // Run from the build tree: a copy of the built-in icon in the cache.
    startProgram(programEnvironment());
    QTRY_VERIFY_WITH_TIMEOUT(playerOnBus(), 30000);
    QCOMPARE(playerctl({"play"}), QString());
    // The art appears among the metadata some time after the play command, so the address is
    // polled until it is no longer empty.
    QTRY_VERIFY_WITH_TIMEOUT(!playerctl({"metadata", "mpris:artUrl"}).isEmpty(), 20000);
    const QString cached = QUrl(playerctl({"metadata", "mpris:artUrl"})).toLocalFile();
    QCOMPARE(cached, qEnvironmentVariable("XDG_CACHE_HOME") +
                         QStringLiteral("/Sorvane.Player/example.sorvane.Player.png"));
    // An image that cannot be read has size 0 by 0, so this line checks that the file is there and
    // readable as well as its size.
    QVERIFY(QImage(cached).size() == QSize(256, 256));
    quitProgram();

    // Installed: the theme's 256 px icon beside the binary's prefix.
    QTemporaryDir prefix;
    // Starts at -1, so the check below passes only if an exit code of 0 was really handed back.
    int installed = -1;
    runClient(QStringLiteral("cmake"),
              {"--install", qEnvironmentVariable("SORVANE_BUILD_DIR"), "--prefix", prefix.path()},
              QProcessEnvironment::systemEnvironment(), &installed);
    QCOMPARE(installed, 0);
    const QString icon = prefix.filePath(
        QStringLiteral("share/icons/hicolor/256x256/apps/example.sorvane.Player.png"));
    QVERIFY(QFile::exists(icon));
    // Does what startProgram() does, but with the installed binary, since that helper takes its
    // path from SORVANE_BINARY.
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(programEnvironment());
    QObject::connect(m_program.get(), &QProcess::readyReadStandardError,
                     [this] { m_stderr += m_program->readAllStandardError(); });
    m_program->start(prefix.filePath(QStringLiteral("bin/sorvane-player")), {});
    QVERIFY(m_program->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(playerOnBus(), 30000);
    QCOMPARE(playerctl({"play"}), QString());
    // The address must now name the icon under the install prefix, no longer the copy in the
    // cache.
    QTRY_COMPARE_WITH_TIMEOUT(playerctl({"metadata", "mpris:artUrl"}),
                              QUrl::fromLocalFile(icon).toString(), 20000);
    quitProgram();
}

void DesktopTest::failedAttemptsSayWhy_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason");
    QTest::newRow("nothing listening")
        << QStringLiteral("http://127.0.0.1:9/sorvane") << "connection refused";
    // The station is asked for its address here, which works because Qt Test runs initTestCase()
    // before it fetches a test's rows.
    QTest::newRow("wrong mount") << m_fixture.station.url(QStringLiteral("/no-such-mount"))
                                 << "HTTP 404 File Not Found";
    QTest::newRow("not a URL") << QStringLiteral("sorvane radio") << "not a URL";
}

void DesktopTest::failedAttemptsSayWhy()
{
    QFETCH(QString, url);
    QFETCH(QString, reason);
    QProcessEnvironment environment = programEnvironment();
    environment.insert(QStringLiteral("SORVANE_STREAM_URL"), url);
    startProgram(environment);
    QTRY_VERIFY_WITH_TIMEOUT(playerOnBus(), 30000);
    QCOMPARE(playerctl({"play"}), QString());
    // The whole line is known in advance. For the last row it reads "sorvane.player: sorvane
    // radio: not a URL; trying again in 5 s" with a line end.
    const QByteArray line = "sorvane.player: " + (url + QStringLiteral(": ") + reason).toUtf8() +
                            "; trying again in 5 s\n";
    QTRY_VERIFY_WITH_TIMEOUT(m_stderr.contains(line), 20000);
    // Once per attempt, and nothing else.
    QCOMPARE(m_stderr, line);
    // A failed attempt does not count as a stop: the program goes on trying, so clients still see
    // it as playing.
    QCOMPARE(playerctl({"status"}), QStringLiteral("Playing"));
    quitProgram();
}

int main(int argc, char **argv)
{
    // Comes before the application object and before anything asks for the session bus, because Qt
    // opens that connection once and then keeps it for the process.
    runOnPrivateBus(argc, argv);
    // No GUI application is needed: the windows belong to the program under test, and this process
    // reaches them through command line tools.
    QCoreApplication app(argc, argv);
    DesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_test.moc"
