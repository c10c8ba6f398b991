/*
 * Checks that a second start of the program hands its arguments to the running one and ends, and
 * that the running one answers instance frames with the expected replies. One real process,
 * started in initTestCase, serves most tests; those that must close message boxes build a window
 * and server inside the test process instead. XDG_RUNTIME_DIR decides which of the two a client
 * call reaches, so whoever changes it has to put it back. The order of the tests matters, because
 * one of them leaves a box open in the real process and the next one relies on it.
 */
#include "app/application.h"
#include "app/startup.h"
#include "platform/instancechannel.h"
#include "platform/registrystore.h"
#include "support/nullaudio.h"
#include "support/testwindow.h"
#include "ui/settings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace InstanceProtocol;

// Processes given the same home share one runtime directory and one set of saved settings. The
// inserts replace what the surrounding system environment may already hold under these names.
QProcessEnvironment programEnvironment(const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Nothing listens there: the panes and the stream stay quiet.
    env.insert("SORVANE_ADS_URL", "http://127.0.0.1:9/app/ads-player.html");
    env.insert("SORVANE_CHAT_URL", "http://127.0.0.1:9/sorvane");
    env.insert("SORVANE_STREAM_URL", "http://127.0.0.1:9/sorvane");
    return env;
}

// A wait of zero only polls, so the event loop is not held up. This needs futures started with
// std::launch::async: a deferred one would never report ready.
bool isReady(const auto &future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The window and an instance server in this process, on a runtime directory
// of their own, so that the window's boxes can be looked at and closed.
class LocalInstance
{
public:
    // The old runtime directory is saved before the variable is overwritten, and the variable is
    // switched before the server listens. Otherwise the server would meet the first instance,
    // which lives in the old directory.
    LocalInstance()
        : m_shared(qgetenv("XDG_RUNTIME_DIR"))
    {
        // The XDG specification wants a runtime directory that only its owner can enter, mode
        // 0700.
        QFile::setPermissions(m_runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        qputenv("SORVANE_ADS_URL", "http://127.0.0.1:9/app/ads-player.html");
        qputenv("SORVANE_CHAT_URL", "http://127.0.0.1:9/sorvane");
        m_test = std::make_unique<TestWindow<NullAudioFactory>>();
        m_server = std::make_unique<InstanceServer>(
            [this](quint32 message, quint32, quint32 tag, const QByteArray &block) {
                return Application::answerInstance(m_test->window, message, tag, block);
            });
        // Kept for the tests to check, since a QVERIFY in here would leave the constructor but not
        // the test.
        m_listening = m_server->listen();
        m_test->window.show();
    }
    ~LocalInstance()
    {
        // The server's handler uses the window through m_test, so the server goes before the
        // window, and both go before the variable points back to the first instance.
        m_server.reset();
        m_test.reset();
        qputenv("XDG_RUNTIME_DIR", m_shared);
    }

    MainWindow &window() const { return m_test->window; }
    bool isListening() const { return m_listening; }

private:
    QTemporaryDir m_runtime;
    QByteArray m_shared;
    std::unique_ptr<TestWindow<NullAudioFactory>> m_test;
    std::unique_ptr<InstanceServer> m_server;
    bool m_listening = false;
};

// Goes through all top-level widgets, because activeModalWidget() would show only the innermost of
// several nested boxes.
int openMessageBoxes()
{
    int open = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        open += qobject_cast<QMessageBox *>(widget) && widget->isVisible() ? 1 : 0;
    return open;
}

// Every box, nested ones too, innermost first.
void closeMessageBoxes()
{
    // Accepting a box hides it, so the next pass finds the one beneath. The limit keeps a box that
    // will not close from hanging the test, and is well above the 10000 frames of the flood,
    // should each have opened a box.
    for (int i = 0; i < 100000; ++i) {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        box->accept();
    }
}

// Frames with a foreign tag from several peers side by side, each waiting
// for its answer; the count answered 0 before any went unanswered.
int sendForeignFrames(int frames, int peers)
{
    std::atomic<int> answered = 0;
    std::atomic<bool> failed = false;
    std::vector<std::thread> threads;
    for (int peer = 0; peer < peers; ++peer) {
        threads.emplace_back([&, peer] {
            // Each thread starts at its own number and steps by the number of peers, so no frame
            // is sent twice: with 10000 frames and 10 peers, peer 3 takes 3, 13, 23 and so on,
            // 1000 in all.
            for (int i = peer; i < frames && !failed; i += peers) {
                const auto reply =
                    InstanceClient::send(kWmCopyData, 0, 0x12345678, QByteArray("a\0\0", 3), 5000);
                // No answer within 5 s and an answer other than 0 both count as failure. The flag
                // then stops the other threads before their next frame, and the caller sees a
                // count below the number it asked for.
                if (reply != std::optional<qint32>(0)) {
                    failed = true;
                    return;
                }
                ++answered;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    return answered;
}

} // namespace

// A first instance of the real program, and second starts against it.
class HandOffTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // Qt Test runs the slots in the order they are declared here.
    void secondStartHandsOffAndExits_data();
    void secondStartHandsOffAndExits();
    void runningInstanceAnswersFrames();
    void foreignDataRepliesZeroAfterTheBox();
    void foreignDataFloodOpensOneBox();
    void foreignDataBlocksOnlyItsOwnSender();
    // Has to stay last, as it ends the first instance that the tests above talk to.
    void signalEndsTheInstanceWithABoxOpen();

private:
    int startSecond(const QStringList &arguments, qint64 *elapsedMs = nullptr);
    void startProgram(QProcess &process, const QStringList &arguments = {});

    QTemporaryDir m_home;
    QProcess m_first;
    QByteArray m_oldRuntime;
};

void HandOffTest::initTestCase()
{
    QVERIFY(QDir().mkpath(m_home.filePath("runtime")));
    QVERIFY(QFile::setPermissions(m_home.filePath("runtime"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // This process talks to the first instance as a second start would.
    m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_home.filePath("runtime")));

    // An instance found at this point would make the program started below hand off and exit
    // instead of becoming the first one.
    QVERIFY(!InstanceClient::findRunningInstance());
    startProgram(m_first);
    // A started process is not yet an instance that answers, so this polls until a client can find
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(InstanceClient::findRunningInstance(), 60000);
}

void HandOffTest::cleanupTestCase()
{
    // After a full run the last test has already ended the process. If an earlier failure left it
    // running, it gets SIGTERM and 10 s to end in order before it is killed.
    if (m_first.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_first.processId()), SIGTERM);
        if (!m_first.waitForFinished(10000)) {
            m_first.kill();
            m_first.waitForFinished(10000);
        }
    }
    qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
}

void HandOffTest::startProgram(QProcess &process, const QStringList &arguments)
{
    process.setProcessEnvironment(programEnvironment(m_home));
    // The program's output goes straight to the test's own, so messages show up in the test log.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(qEnvironmentVariable("SORVANE_BINARY"), arguments);
    // A failure is recorded, but it leaves only this function; the calling test goes on.
    QVERIFY(process.waitForStarted());
}

// Returns the program's exit code, or a negative number for a run that gave none: -100 if it did
// not start, -101 if it was still running after 30 s, -102 if it crashed. The elapsed time is
// written only when the process ended by itself.
int HandOffTest::startSecond(const QStringList &arguments, qint64 *elapsedMs)
{
    QProcess second;
    second.setProcessEnvironment(programEnvironment(m_home));
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer timer;
    timer.start();
    second.start(qEnvironmentVariable("SORVANE_BINARY"), arguments);
    if (!second.waitForStarted())
        return -100;
    // A second start that opened its own window would not end by itself.
    if (!second.waitForFinished(30000)) {
        second.kill();
        second.waitForFinished();
        return -101;
    }
    if (elapsedMs)
        *elapsedMs = timer.elapsed();
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -102;
}

void HandOffTest::secondStartHandsOffAndExits_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList{};
    QTest::newRow("a b") << QStringList{"a", "b"};
    // A blank, quotes and an empty argument are the cases where joining and splitting arguments
    // most easily goes wrong.
    QTest::newRow("blanks and quotes inside") << QStringList{"one two", "say \"x\"", ""};
}

void HandOffTest::secondStartHandsOffAndExits()
{
    QFETCH(QStringList, arguments);
    qint64 elapsed = 0;
    QCOMPARE(startSecond(arguments, &elapsed), 0);
    qInfo("second start ended after %lld ms", elapsed);
    // The hand-off must leave the first instance running and still reachable for the next start.
    QCOMPARE(m_first.state(), QProcess::Running);
    QVERIFY(InstanceClient::findRunningInstance());
}

void HandOffTest::runningInstanceAnswersFrames()
{
    // Sending from the test's own thread is fine here, because the answer comes from another
    // process. With LocalInstance the same call would block the event loop that has to answer it.
    QCOMPARE(InstanceClient::send(kWmCopyData, 0, kCopyDataArgsMagic,
                                  Startup::buildArgumentBlock({"x", "y z"})),
             std::optional<qint32>(1));
    // An unterminated string is not passed on, and still acknowledged.
    QCOMPARE(InstanceClient::send(kWmCopyData, 0, kCopyDataArgsMagic, QByteArray("abc")),
             std::optional<qint32>(1));
    QCOMPARE(InstanceClient::send(kWmActivateInstance, 0, 0, {}), std::optional<qint32>(0));
}

void HandOffTest::foreignDataRepliesZeroAfterTheBox()
{
    // In-process, so the box can be found and closed.
    LocalInstance local;
    QVERIFY(local.isListening());
    MainWindow &window = local.window();

    // The window and server need this thread's event loop, so the blocking send gets a thread of
    // its own. Its 60 s limit is longer than the 30 s wait below.
    auto reply = std::async(std::launch::async, [] {
        return InstanceClient::send(kWmCopyData, 0, 0x12345678, QByteArray("a\0\0", 3), 60000);
    });
    // The box runs its own loop inside the handler; it is looked at and
    // closed from a timer that fires in that loop.
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Starts as true so that the test fails if the timer never got to look at a box.
    bool repliedWhileOpen = true;
    QTimer watcher;
    watcher.setInterval(50);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        watcher.stop();
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        // The 300 ms give a reply that comes too early time to arrive before the check. With box
        // as context the call is dropped if the box is destroyed first.
        QTimer::singleShot(300, box, [&, box] {
            repliedWhileOpen = reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            box->accept();
        });
    });
    watcher.start();
    QVERIFY(QTest::qWaitFor(
        [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        30000));
    QCOMPARE(title, QStringLiteral("Sorvane Player v4.1"));
    QCOMPARE(text, QStringLiteral("Invalid data structure passed in WM_COPYDATA."));
    QCOMPARE(icon, QMessageBox::Critical);
    QVERIFY(!repliedWhileOpen);
    QCOMPARE(reply.get(), std::optional<qint32>(0));
    // The instance goes on.
    QVERIFY(window.isVisible());
    // The same three bytes under the known tag are answered with 1, so it was the tag and not the
    // block that made the first frame foreign.
    auto next = std::async(std::launch::async, [] {
        return InstanceClient::send(kWmCopyData, 0, kCopyDataArgsMagic, QByteArray("a\0\0", 3));
    });
    QVERIFY(QTest::qWaitFor(
        [&] { return next.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        10000));
    QCOMPARE(next.get(), std::optional<qint32>(1));
}

void HandOffTest::foreignDataFloodOpensOneBox()
{
    LocalInstance local;
    QVERIFY(local.isListening());
    constexpr int kFrames = 10000;

    // This frame stays unanswered for the whole flood, hence the long limit.
    auto first = std::async(std::launch::async, [] {
        return InstanceClient::send(kWmCopyData, 0, 0x12345678, QByteArray("a\0\0", 3), 120000);
    });
    // While the first frame's box is open, a peer sends thousands more.
    // Timers run in whatever loop is innermost, so they see nested boxes.
    std::future<int> flood;
    // Both start with values that fail the checks below if the flood never ran.
    int boxesAfterFlood = -1;
    bool firstAnsweredDuringFlood = true;
    QElapsedTimer floodTime;
    QTimer watcher;
    QTimer floodEnd;
    watcher.setInterval(50);
    floodEnd.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            return;
        // Stopped before the flood starts, or each further tick would launch another one.
        watcher.stop();
        floodTime.start();
        flood = std::async(std::launch::async, [] { return sendForeignFrames(kFrames, 10); });
        floodEnd.start();
    });
    QObject::connect(&floodEnd, &QTimer::timeout, [&] {
        if (!isReady(flood))
            return;
        floodEnd.stop();
        qInfo("%d frames in %lld ms", kFrames, floodTime.elapsed());
        // The boxes are counted and the first reply is looked at before anything is closed, since
        // closing the box is what lets that reply go out.
        boxesAfterFlood = openMessageBoxes();
        firstAnsweredDuringFlood = isReady(first);
        closeMessageBoxes();
    });
    watcher.start();
    QVERIFY(QTest::qWaitFor([&] { return isReady(first); }, 120000));

    QCOMPARE(boxesAfterFlood, 1);
    // The flood had finished before the box was closed, so these frames were answered with 0
    // without waiting for it.
    QCOMPARE(flood.get(), kFrames);
    // The first frame is still answered only once its box is dismissed.
    QVERIFY(!firstAnsweredDuringFlood);
    QCOMPARE(first.get(), std::optional<qint32>(0));
    // And the next foreign frame has a box of its own again.
    auto again = std::async(std::launch::async, [] {
        return InstanceClient::send(kWmCopyData, 0, 1, QByteArray("\0", 1), 60000);
    });
    bool boxAgain = false;
    QTimer closer;
    closer.setInterval(50);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            closer.stop();
            boxAgain = true;
            box->accept();
        }
    });
    closer.start();
    QVERIFY(QTest::qWaitFor([&] { return isReady(again); }, 30000));
    // The reply alone would not prove a box, as the flood's frames got 0 without one.
    QVERIFY(boxAgain);
    QCOMPARE(again.get(), std::optional<qint32>(0));
    QVERIFY(local.window().isVisible());
}

void HandOffTest::foreignDataBlocksOnlyItsOwnSender()
{
    // The first instance's box stays open (nobody can close it here): its
    // sender waits, while every other sender is still served.
    QCOMPARE(InstanceClient::send(kWmCopyData, 0, 0, QByteArray("a\0\0", 3), 2000), std::nullopt);
    // The client above gave up after 2 s, but that does not close the box, so this frame and the
    // start below meet an instance that still shows it.
    QCOMPARE(InstanceClient::send(kWmActivateInstance, 0, 0, {}), std::optional<qint32>(0));
    QCOMPARE(startSecond({"c"}), 0);
    QCOMPARE(m_first.state(), QProcess::Running);
}

void HandOffTest::signalEndsTheInstanceWithABoxOpen()
{
    // The first instance's box is still open from above.
    QCOMPARE(m_first.state(), QProcess::Running);
    ::kill(pid_t(m_first.processId()), SIGTERM);
    QVERIFY(m_first.waitForFinished(30000));
    // A process killed by the signal itself would be reported as CrashExit; a normal exit with
    // code 0 shows that the program handled SIGTERM even inside the box's loop.
    QCOMPARE(m_first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_first.exitCode(), 0);
    QVERIFY(!QFile::exists(m_home.filePath("runtime/Sorvane.Player")));
    RegistryStore saved(m_home.filePath("config/SorvanePlayer/user.reg"));
    // The test never writes this file, so loading it shows that a program run under m_home saved
    // its settings.
    QVERIFY(saved.load());
    QVERIFY(Settings::readPosition(saved, Settings::kPositionX) != -1);

    // Nobody is left to hand off to: the next start opens its own window.
    QProcess next;
    startProgram(next, {"d"});
    // The first process has ended by now, so the instance found here is the new one.
    QTRY_VERIFY_WITH_TIMEOUT(InstanceClient::findRunningInstance(), 60000);
    QCOMPARE(InstanceClient::send(kWmActivateInstance, 0, 0, {}), std::optional<qint32>(0));
    QCOMPARE(next.state(), QProcess::Running);
    ::kill(pid_t(next.processId()), SIGTERM);
    QVERIFY(next.waitForFinished(30000));
    QCOMPARE(next.exitCode(), 0);
}

// QTEST_MAIN creates a QApplication when Qt Widgets is in use, which the window and boxes of
// LocalInstance need.
QTEST_MAIN(HandOffTest)
#include "handoff_test.moc"
