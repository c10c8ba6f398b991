#include "app/privatebus.h"
#include "app/privatesystembus.h"
#include "e2e/stationfixture.h"
#include "platform/icyserver.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kNetworkManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNetworkManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kMpris = QStringLiteral("org.mpris.MediaPlayer2.sorvane");
const QString kMprisPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kMprisPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
// NetworkManager's states: no network, and connected all the way out.
constexpr uint kDisconnected = 20;
constexpr uint kConnectedGlobal = 70;

qint64 now()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

} // namespace

// NetworkManager's manager object as programs read it: its state and
// connectivity as properties.
class NetworkManagerStandIn : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ state)
    Q_PROPERTY(uint Connectivity READ connectivity)
public:
    explicit NetworkManagerStandIn(QObject *object)
        : QDBusAbstractAdaptor(object)
    {}

    uint state() const { return m_state; }
    // None, or full.
    uint connectivity() const { return m_state == kConnectedGlobal ? 4 : 1; }

    // Tells the change as NetworkManager does: its own StateChanged, and
    // PropertiesChanged.
    void setState(const QDBusConnection &bus, uint state)
    {
        m_state = state;
        QDBusMessage changed =
            QDBusMessage::createSignal(kNetworkManagerPath, kNetworkManager, "StateChanged");
        changed << state;
        bus.send(changed);
        QDBusMessage properties = QDBusMessage::createSignal(
            kNetworkManagerPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("PropertiesChanged"));
        properties << kNetworkManager
                   << QVariantMap{{QStringLiteral("State"), state},
                                  {QStringLiteral("Connectivity"), connectivity()}}
                   << QStringList();
        bus.send(properties);
    }

private:
    uint m_state = kDisconnected;
};

// The program itself with stand-ins for logind and NetworkManager on a
// system bus of the test's own: the signals they send when the computer
// sleeps and wakes and when the network comes back make it connect at once,
// as the station it plays from sees.
class ReconnectTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void connectsAtOnce_data();
    void connectsAtOnce();

private:
    void startProgram(const QString &streamUrl);
    void send(const QString &event);
    QString mprisTitle();
    bool programOnBus() const
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(kMpris);
    }

    PrivateSystemBus m_systemBus;
    QObject m_networkManagerObject;
    NetworkManagerStandIn *m_networkManager = nullptr;
    QByteArray m_tone;
    std::unique_ptr<QProcess> m_program;
    QByteArray m_stderr;
};

void ReconnectTest::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no private session bus");
    if (!qEnvironmentVariableIsSet("PULSE_SERVER"))
        QSKIP("needs the sound fixture: run through ctest");
    const QString error = m_systemBus.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QDBusConnection bus = m_systemBus.connection();
    // Both names are held before the program starts, as on a running
    // system: Qt's network information takes NetworkManager's backend only
    // when it answers then.
    QVERIFY(bus.registerService(kLogin));
    m_networkManager = new NetworkManagerStandIn(&m_networkManagerObject);
    QVERIFY(bus.registerObject(kNetworkManagerPath, &m_networkManagerObject,
                               QDBusConnection::ExportAdaptors));
    QVERIFY(bus.registerService(kNetworkManager));
    m_tone = IcyServer::makeTone(10, 0.3);
    QVERIFY(!m_tone.isEmpty());
}

void ReconnectTest::cleanupTestCase()
{
    m_systemBus.stop();
}

void ReconnectTest::cleanup()
{
    if (m_program && m_program->state() != QProcess::NotRunning) {
        QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(kMpris, kMprisPath,
                                           QStringLiteral("org.mpris.MediaPlayer2"),
                                           QStringLiteral("Quit")),
            QDBus::Block, 10000);
        if (!QTest::qWaitFor([&] { return m_program->state() == QProcess::NotRunning; }, 20000))
            m_program->kill();
        m_program->waitForFinished();
        if (QTest::currentTestFailed())
            qInfo().noquote() << "the program's stderr:"
                              << m_stderr + m_program->readAllStandardError();
    }
    m_program.reset();
    m_stderr.clear();
}

void ReconnectTest::startProgram(const QString &streamUrl)
{
    QProcessEnvironment environment = playerEnvironment(streamUrl);
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_systemBus.address());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_program = startPlayer(environment, m_stderr);
    QVERIFY(m_program->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(programOnBus(), 30000);
}

void ReconnectTest::send(const QString &event)
{
    const QDBusConnection bus = m_systemBus.connection();
    if (event == QLatin1String("network")) {
        // Gone first, then back, as after a cable or a radio link came back.
        m_networkManager->setState(bus, kDisconnected);
        m_networkManager->setState(bus, kConnectedGlobal);
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"));
    signal << (event == QLatin1String("sleep"));
    QVERIFY(bus.send(signal));
}

// The title MPRIS shows: there is one only while the stream plays.
QString ReconnectTest::mprisTitle()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        kMpris, kMprisPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << kMprisPlayer << QStringLiteral("Metadata");
    const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(get);
    if (!reply.isValid())
        return {};
    QVariantMap metadata;
    reply.value().variant().value<QDBusArgument>() >> metadata;
    return metadata.value(QStringLiteral("xesam:title")).toString();
}

void ReconnectTest::connectsAtOnce_data()
{
    QTest::addColumn<bool>("playing");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("retrying, woken") << false << QStringList{"wake"};
    QTest::newRow("retrying, network back") << false << QStringList{"network"};
    QTest::newRow("playing, asleep and woken") << true << QStringList{"sleep", "wake"};
    // The word before the sleep can be missed: the program was frozen by
    // then.
    QTest::newRow("playing, woken only") << true << QStringList{"wake"};
}

void ReconnectTest::connectsAtOnce()
{
    QFETCH(bool, playing);
    QFETCH(QStringList, events);
    IcyServer station(m_tone, 8192);
    station.setTitle("Harbour Lights - Evening Drift");
    station.setRefusing(!playing);
    QVERIFY(station.listen());
    startProgram(station.url());

    QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(kMpris, kMprisPath, kMprisPlayer, QStringLiteral("Play")));
    QTRY_COMPARE_WITH_TIMEOUT(station.requestTimes().size(), 1, 20000);
    // When the pause that is running now ends: a refused request starts
    // it, and so does the going to sleep.
    qint64 pauseEnds = station.requestTimes().first() + 5000;
    if (playing)
        QTRY_COMPARE_WITH_TIMEOUT(mprisTitle(), QStringLiteral("Evening Drift"), 20000);
    for (const QString &event : events.mid(0, events.size() - 1)) {
        const qint64 sent = now();
        send(event);
        if (event == QLatin1String("sleep")) {
            // The stream is let go of before the computer sleeps.
            QTRY_COMPARE_WITH_TIMEOUT(station.listening(), 0, 10000);
            pauseEnds = sent + 5000;
        }
    }
    // Well inside the pause, so that the pause's own end is far off.
    QTest::qWait(1000);
    const qint64 sent = now();
    send(events.last());
    QTRY_COMPARE_WITH_TIMEOUT(station.requestTimes().size(), 2, 15000);
    const qint64 gap = station.requestTimes().at(1) - sent;
    qInfo().noquote() << QStringLiteral("%1: the next request came %2 ms after the signal")
                             .arg(QString::fromLatin1(QTest::currentDataTag()))
                             .arg(gap);
    if (!playing || events.contains(QStringLiteral("sleep"))) {
        // Half of what was left of the pause: without the signal the request
        // would have come only at its end.
        const qint64 left = pauseEnds - sent;
        QVERIFY2(left > 3000, qPrintable(QString::number(left)));
        QVERIFY2(gap < left / 2, qPrintable(QStringLiteral("%1 of %2").arg(gap).arg(left)));
    } else {
        // Without the signal it would not have come at all: the connection
        // still carries sound.
        QVERIFY2(gap < 2500, qPrintable(QString::number(gap)));
    }
    if (playing)
        QTRY_COMPARE_WITH_TIMEOUT(mprisTitle(), QStringLiteral("Evening Drift"), 20000);
}

int main(int argc, char **argv)
{
    runOnPrivateBus(argc, argv);
    QCoreApplication app(argc, argv);
    ReconnectTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "reconnect_test.moc"
