#include "app/privatebus.h"
#include "app/titlenotifier.h"
#include "e2e/station.h"
#include "platform/ffmpegaudiochannel.h"
#include "platform/registrystore.h"
#include "player/streamplayer.h"
#include "ui/settings.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QWidget>
#include <QtTest>

#include <memory>

namespace {

// The notification server of the tests: a stand-in on the private bus
// (headless, no real one runs) that prints every Notify it answers.
class NotificationServer
{
public:
    bool start()
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line == "READY") {
                    m_ready = true;
                    continue;
                }
                const QJsonObject call = QJsonDocument::fromJson(line).object();
                if (call.value("app_name").toString() == QLatin1String(kMarkerApp))
                    m_markersSeen << call.value("summary").toString();
                else
                    m_calls << call;
            }
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(qEnvironmentVariable("SORVANE_SOURCE_DIR") +
                        QStringLiteral("/tests/app/fake-notification-server"));
        return QTest::qWaitFor([this] { return m_ready; }, 15000);
    }
    void stop()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished();
    }
    ~NotificationServer() { stop(); }
    // Waits for a notification the test itself sends after everything the
    // notifier has sent: on the one bus connection both use, the server
    // takes and prints calls in the order they were made, so once this one
    // is printed, any call before it is too.  It is not kept among calls().
    bool passMarker()
    {
        const QString marker = QStringLiteral("marker %1").arg(++m_markers);
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        call << QString::fromLatin1(kMarkerApp) << 0u << QString() << marker << QString()
             << QStringList() << QVariantMap() << 1000;
        QDBusConnection::sessionBus().asyncCall(call);
        return QTest::qWaitFor([&] { return m_markersSeen.contains(marker); }, 15000);
    }
    const QList<QJsonObject> &calls() const { return m_calls; }
    QStringList summaries() const
    {
        QStringList result;
        for (const QJsonObject &call : m_calls)
            result << call.value("summary").toString();
        return result;
    }

private:
    static constexpr const char *kMarkerApp = "notifications test";

    QProcess m_process;
    bool m_ready = false;
    QList<QJsonObject> m_calls;
    int m_markers = 0;
    QStringList m_markersSeen;
};

// Waits for the answer to a call the test makes after every call the
// notifier has made: answers come back in order, so the notifier has had
// each of its own before this one.
bool answeredAfterNotifier()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation"));
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call));
    bool answered = false;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
    return QTest::qWaitFor([&] { return answered; }, 15000);
}

} // namespace

// Title notifications from a real player on the demo station, received by
// a notification server on a private session bus.
class NotificationsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void newTitleNotifiesAndReplaces();
    void activeWindowIsNotNotified();
    void settingSwitchesThemOff_data();
    void settingSwitchesThemOff();
    void switchActsAtOnce();
    void noServerMeansNoneAndNoWord();

private:
    void playUntilTitle(const QString &title);
    void setTitle(const QString &title);

    Station m_station;
    FfmpegAudioChannelFactory m_audio;
    std::unique_ptr<StreamPlayer> m_player;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<QWidget> m_other;
    // Built on the player and the window, so it is declared after them and goes first, here as in
    // cleanup().
    std::unique_ptr<TitleNotifier> m_notifier;
    const QString m_mount = QStringLiteral("/notify.mp3");
};

void NotificationsTest::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no private session bus");
    // A skip here skips all the tests, not just this step.
    if (!m_station.available())
        QSKIP("needs the station and sound fixtures: run through ctest");
    // The station's calls return an error text; empty means success.
    const QString started = m_station.startSource(m_mount);
    QVERIFY2(started.isEmpty(), qPrintable(started));
}

void NotificationsTest::cleanupTestCase()
{
    if (m_station.available())
        m_station.stopSource(m_mount);
}

void NotificationsTest::init()
{
    // Sets a known title before each test, as the previous one left its own on the shared mount.
    QVERIFY(
        m_station.setTitle(QStringLiteral("Sorvane Ensemble - Morning Tide"), m_mount).isEmpty());
    m_player = std::make_unique<StreamPlayer>(m_audio, m_station.url(m_mount));
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(QStringLiteral("player"));
    m_other = std::make_unique<QWidget>();
    m_other->setWindowTitle(QStringLiteral("another program"));
    m_window->show();
    m_other->show();
    // The player's window must not be the active one, or the notifier would hold its titles back.
    m_other->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_other.get()));
    m_notifier = std::make_unique<TitleNotifier>(*m_player, m_window.get());
    m_notifier->setConnection(QDBusConnection::sessionBus());
}

void NotificationsTest::cleanup()
{
    m_notifier.reset();
    m_player.reset();
    m_window.reset();
    m_other.reset();
}

void NotificationsTest::playUntilTitle(const QString &title)
{
    m_player->play();
    // The player keeps the title in double quotes, while the station and the notifications use it
    // bare.
    QTRY_COMPARE_WITH_TIMEOUT(m_player->title(), QLatin1Char('"') + title + QLatin1Char('"'),
                              20000);
}

void NotificationsTest::setTitle(const QString &title)
{
    QVERIFY(m_station.setTitle(title, m_mount).isEmpty());
    // The new title travels in the stream, behind audio already buffered, hence the long limit.
    // The notification may still be on its way when this returns.
    QTRY_COMPARE_WITH_TIMEOUT(m_player->title(), QLatin1Char('"') + title + QLatin1Char('"'),
                              20000);
}

// The station's burst on connect may still carry the title before the one
// set last (its tail is heard first), so the checks look at what came last.
void NotificationsTest::newTitleNotifiesAndReplaces()
{
    NotificationServer server;
    QVERIFY(server.start());
    const QString morning = QStringLiteral("Sorvane Ensemble - Morning Tide");
    playUntilTitle(morning);
    QTRY_VERIFY(!server.calls().isEmpty() && server.summaries().constLast() == morning);
    const QJsonObject first = server.calls().first();
    QCOMPARE(first.value("replaces_id").toInt(), 0);
    const QJsonObject shown = server.calls().constLast();
    QCOMPARE(shown.value("body").toString(), QStringLiteral("Sorvane Player"));
    QCOMPARE(shown.value("app_name").toString(), QStringLiteral("Sorvane Player"));
    const QString icon = shown.value("app_icon").toString();
    QVERIFY2(icon.startsWith("file:///") && QFile::exists(QUrl(icon).toLocalFile()),
             qPrintable(icon));
    QCOMPARE(shown.value("hints").toObject().value("desktop-entry").toString(),
             QStringLiteral("example.sorvane.Player"));
    const int timeout = shown.value("expire_timeout").toInt();
    QVERIFY2(timeout > 0 && timeout <= 10000, "a short timeout of its own");

    const QString cafe = QStringLiteral("Lumen Quartet - Café Nocturne");
    const qsizetype before = server.calls().size();
    setTitle(cafe);
    QTRY_COMPARE(server.calls().size(), before + 1);
    QCOMPARE(server.summaries().constLast(), cafe);
    // Each later one replaces the first instead of piling up.
    for (qsizetype i = 1; i < server.calls().size(); ++i)
        QCOMPARE(server.calls().at(i).value("replaces_id").toInt(), first.value("id").toInt());

    // Stopping is no news.
    m_player->stop();
    QVERIFY(server.passMarker());
    QCOMPARE(server.calls().size(), before + 1);
}

void NotificationsTest::activeWindowIsNotNotified()
{
    NotificationServer server;
    QVERIFY(server.start());
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    playUntilTitle(QStringLiteral("Sorvane Ensemble - Morning Tide"));
    setTitle(QStringLiteral("Aurora Strings - Fjäll at Dawn"));
    QVERIFY(server.passMarker());
    QCOMPARE(server.summaries(), QStringList());

    // The listener turns to another window: the next title is news.
    m_other->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_other.get()));
    setTitle(QStringLiteral("Harbour Lights - Evening Drift"));
    QTRY_COMPARE(server.summaries(), QStringList{QStringLiteral("Harbour Lights - Evening Drift")});
}

void NotificationsTest::settingSwitchesThemOff_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("enabled");
    // With no line the key is there but holds no value, which counts as switched on.
    QTest::newRow("absent") << QByteArray() << true;
    QTest::newRow("dword 1") << QByteArray("\"Title Notifications\"=dword:00000001") << true;
    QTest::newRow("dword 0") << QByteArray("\"Title Notifications\"=dword:00000000") << false;
}

void NotificationsTest::settingSwitchesThemOff()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, enabled);
    RegistryStore store;
    QVERIFY(store.parse("Windows Registry Editor Version 5.00\r\n\r\n"
                        "[HKEY_CURRENT_USER\\Software\\SorvanePlayer]\r\n" +
                        line + "\r\n"));
    QCOMPARE(TitleNotifier::isEnabledIn(store), enabled);

    NotificationServer server;
    QVERIFY(server.start());
    m_notifier->setEnabled(TitleNotifier::isEnabledIn(store));
    playUntilTitle(QStringLiteral("Sorvane Ensemble - Morning Tide"));
    const QString next = QStringLiteral("Nadia Král - Tiché údolí");
    setTitle(next);
    if (enabled) {
        QTRY_VERIFY(!server.calls().isEmpty() && server.summaries().constLast() == next);
        QVERIFY(server.summaries().contains(QStringLiteral("Sorvane Ensemble - Morning Tide")));
    } else {
        QVERIFY(server.passMarker());
        QCOMPARE(server.calls().size(), 0);
    }
}

// Switched while the program runs: off, a title goes unsaid; on again, the
// next is told.  The later title's notification shows the server has had
// every call made before it.
void NotificationsTest::switchActsAtOnce()
{
    NotificationServer server;
    QVERIFY(server.start());
    const QString morning = QStringLiteral("Sorvane Ensemble - Morning Tide");
    playUntilTitle(morning);
    QTRY_VERIFY(server.summaries().contains(morning));

    m_notifier->setEnabled(false);
    const QString unsaid = QStringLiteral("Harbour Lights - Evening Drift");
    setTitle(unsaid);
    m_notifier->setEnabled(true);
    const QString told = QStringLiteral("Lumen Quartet - Café Nocturne");
    setTitle(told);
    QTRY_VERIFY(!server.calls().isEmpty() && server.summaries().constLast() == told);
    QVERIFY2(!server.summaries().contains(unsaid), qPrintable(server.summaries().join(", ")));
    QCOMPARE(TitleNotifier::settingValue(false), RegistryValue::fromDWord(0));
    QCOMPARE(TitleNotifier::settingValue(true), RegistryValue::fromDWord(1));
}

void NotificationsTest::noServerMeansNoneAndNoWord()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.Notifications")));
    playUntilTitle(QStringLiteral("Sorvane Ensemble - Morning Tide"));
    setTitle(QStringLiteral("Harbour Lights - Evening Drift"));
    // The failed calls' answers come and are let go.
    QVERIFY(answeredAfterNotifier());

    // Nor does a notifier without a bus.
    TitleNotifier unconnected(*m_player, m_window.get());
    setTitle(QStringLiteral("Lumen Quartet - Café Nocturne"));
    QVERIFY(answeredAfterNotifier());
}

int main(int argc, char **argv)
{
    // The first pass is replaced by dbus-run-session and does not return; the second finds the
    // variable set and carries on. It must precede QApplication, which may connect to the bus.
    runOnPrivateBus(argc, argv);
    QApplication app(argc, argv);
    NotificationsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "notifications_test.moc"
