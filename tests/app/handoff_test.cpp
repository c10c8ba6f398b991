#include "app/application.h"
#include "app/startup.h"
#include "platform/instancechannel.h"
#include "support/nullaudio.h"
#include "support/testwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <future>

namespace {

using namespace InstanceProtocol;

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

} // namespace

// A first instance of the real program, and second starts against it.
class HandOffTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void secondStartHandsOffAndExits_data();
    void secondStartHandsOffAndExits();
    void runningInstanceAnswersFrames();
    void foreignDataRepliesZeroAfterTheBox();
    void foreignDataBlocksOnlyItsOwnSender();

private:
    int startSecond(const QStringList &arguments, qint64 *elapsedMs = nullptr);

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

    QVERIFY(!InstanceClient::findRunningInstance());
    m_first.setProcessEnvironment(programEnvironment(m_home));
    m_first.setProcessChannelMode(QProcess::ForwardedChannels);
    m_first.start(qEnvironmentVariable("SORVANE_BINARY"), {});
    QVERIFY(m_first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(InstanceClient::findRunningInstance(), 60000);
}

void HandOffTest::cleanupTestCase()
{
    if (m_first.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_first.processId()), SIGTERM);
        // A message box still open can keep it from closing.
        if (!m_first.waitForFinished(10000)) {
            m_first.kill();
            m_first.waitForFinished(10000);
        }
    }
    qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
}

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
    QTest::newRow("blanks and quotes inside") << QStringList{"one two", "say \"x\"", ""};
}

void HandOffTest::secondStartHandsOffAndExits()
{
    QFETCH(QStringList, arguments);
    qint64 elapsed = 0;
    QCOMPARE(startSecond(arguments, &elapsed), 0);
    qInfo("second start ended after %lld ms", elapsed);
    QCOMPARE(m_first.state(), QProcess::Running);
    QVERIFY(InstanceClient::findRunningInstance());
}

void HandOffTest::runningInstanceAnswersFrames()
{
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
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray shared = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", shared); });
    qputenv("SORVANE_ADS_URL", "http://127.0.0.1:9/app/ads-player.html");
    qputenv("SORVANE_CHAT_URL", "http://127.0.0.1:9/sorvane");

    TestWindow<NullAudioFactory> test;
    MainWindow &window = test.window;
    InstanceServer server(
        [&window](quint32 message, quint32, quint32 tag, const QByteArray &block) {
            return Application::answerInstance(window, message, tag, block);
        });
    QVERIFY(server.listen());
    window.show();

    auto reply = std::async(std::launch::async, [] {
        return InstanceClient::send(kWmCopyData, 0, 0x12345678, QByteArray("a\0\0", 3), 60000);
    });
    // The box runs its own loop inside the handler; it is looked at and
    // closed from a timer that fires in that loop.
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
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
    auto next = std::async(std::launch::async, [] {
        return InstanceClient::send(kWmCopyData, 0, kCopyDataArgsMagic, QByteArray("a\0\0", 3));
    });
    QVERIFY(QTest::qWaitFor(
        [&] { return next.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        10000));
    QCOMPARE(next.get(), std::optional<qint32>(1));
}

void HandOffTest::foreignDataBlocksOnlyItsOwnSender()
{
    // The first instance's box stays open (nobody can close it here): its
    // sender waits, while every other sender is still served.
    QCOMPARE(InstanceClient::send(kWmCopyData, 0, 0, QByteArray("a\0\0", 3), 2000), std::nullopt);
    QCOMPARE(InstanceClient::send(kWmActivateInstance, 0, 0, {}), std::optional<qint32>(0));
    QCOMPARE(startSecond({"c"}), 0);
    QCOMPARE(m_first.state(), QProcess::Running);
}

QTEST_MAIN(HandOffTest)
#include "handoff_test.moc"
