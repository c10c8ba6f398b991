#include "player/scriptedaudio.h"
#include "support/machinestore.h"
#include "support/testwindow.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

#include <memory>

// The window's side of the desktop: the media keys, the remote control that
// MPRIS drives, and why the player retries.  The scripted channel stands in
// where a failure of a given kind is needed.
class RemoteControlTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void failureReasonShowsWhileRetrying_data();
    void failureReasonShowsWhileRetrying();
    void mediaKeysAreTheTransportKeys();
    void remoteControlKeepsTheWindowsRules();

private:
    ScriptedAudioChannel *channel() const { return m_window->audio.last(); }
    QString statusToolTip() const { return m_window->find<QLabel>("lblStatus")->toolTip(); }
    void press(Qt::Key key)
    {
        // With a text, so that Qt Test does not look for a character of
        // its own for a key that has none.
        QWindow *window = m_window->window.windowHandle();
        QTest::sendKeyEvent(QTest::Press, window, key, QString(), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, window, key, QString(), Qt::NoModifier);
        QCoreApplication::processEvents();
    }

    std::unique_ptr<TestWindow<ScriptedAudioFactory>> m_window;
};

void RemoteControlTest::initTestCase()
{
    // Panes off, as on an old engine: this test is about the transport.
    QVERIFY(writeTestMachineStore("Windows Registry Editor Version 5.00\r\n\r\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer]\r\n"
                                  "\"Version\"=\"9.0.8112.16421\"\r\n"));
}

void RemoteControlTest::init()
{
    QFile::remove(RegistryStore::userStorePath());
    StationAddresses station;
    station.streamUrl = QStringLiteral("http://127.0.0.1:9/sorvane");
    station.adsPageUrl = QStringLiteral("http://127.0.0.1:9/ads");
    station.chatRoomUrl = QStringLiteral("http://127.0.0.1:9/chat");
    m_window = std::make_unique<TestWindow<ScriptedAudioFactory>>(station);
    m_window->player.setRetryDelay(60000);
    m_window->window.show();
    m_window->window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&m_window->window));
}

void RemoteControlTest::cleanup()
{
    m_window.reset();
}

void RemoteControlTest::failureReasonShowsWhileRetrying_data()
{
    QTest::addColumn<QList<AudioChannel::State>>("states");
    QTest::addColumn<QString>("channelReason");
    QTest::addColumn<bool>("noChannel");
    QTest::addColumn<QString>("reason");
    using S = AudioChannel::State;
    // A channel that says why it stopped is taken at its word; one that
    // does not is judged by how far it got.
    QTest::newRow("refused, the channel says")
        << QList<S>() << "connection refused" << false << "connection refused";
    QTest::newRow("reset while playing, the channel says")
        << QList<S>{S::Playing} << "connection reset" << false << "connection reset";
    QTest::newRow("never connects")
        << QList<S>{S::Stopped} << QString() << false << "the stream could not be opened";
    QTest::newRow("ends while playing")
        << QList<S>{S::Playing, S::Stopped} << QString() << false << "the stream ended";
    QTest::newRow("stalls, then gives up") << QList<S>{S::Playing, S::Stalled, S::Stopped}
                                           << QString() << false << "the stream stalled";
    QTest::newRow("no channel at all")
        << QList<S>() << QString() << true << "no audio channel could be made";
}

void RemoteControlTest::failureReasonShowsWhileRetrying()
{
    QFETCH(QList<AudioChannel::State>, states);
    QFETCH(QString, channelReason);
    QFETCH(bool, noChannel);
    QFETCH(QString, reason);
    m_window->audio.noChannel = noChannel;
    // Each failed attempt says why, once.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("http://127.0.0.1:9/sorvane: %1; "
                                                                 "trying again in 60 s")
                                                      .arg(reason)));
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    m_window->transport.play();
    for (AudioChannel::State state : states) {
        channel()->setState(state);
        QCoreApplication::processEvents();
    }
    if (!channelReason.isEmpty())
        channel()->fail(channelReason);
    QTRY_COMPARE(m_window->player.phase(), StreamPlayer::Phase::Retrying);
    QCOMPARE(m_window->find<QLabel>("lblStatus")->text(), QStringLiteral("Retrying..."));
    QCOMPARE(m_window->player.failureReason(), reason);
    QCOMPARE(statusToolTip(), reason);

    // Stopping ends the retrying and the hint with it.
    m_window->transport.stop();
    QCOMPARE(m_window->player.phase(), StreamPlayer::Phase::Stopped);
    QCOMPARE(statusToolTip(), QString());
    QCOMPARE(m_window->player.failureReason(), QString());
}

void RemoteControlTest::mediaKeysAreTheTransportKeys()
{
    press(Qt::Key_MediaStop);
    QCOMPARE(m_window->player.phase(), StreamPlayer::Phase::Stopped);
    press(Qt::Key_MediaPlay);
    QCOMPARE(m_window->player.phase(), StreamPlayer::Phase::Connecting);
    channel()->setState(AudioChannel::State::Playing);
    QTRY_COMPARE(m_window->player.phase(), StreamPlayer::Phase::Playing);
    // Play while playing is the disabled button: nothing.
    ScriptedAudioChannel *playing = channel();
    press(Qt::Key_MediaPlay);
    QCOMPARE(channel(), playing);

    press(Qt::Key_VolumeMute);
    QVERIFY(m_window->player.isMuted());
    QVERIFY(!m_window->find<QSlider>("tbVolume")->isEnabled());
    // The locked slider does not move.
    press(Qt::Key_VolumeDown);
    QCOMPARE(m_window->player.volume(), 1.0f);
    press(Qt::Key_VolumeMute);
    QVERIFY(!m_window->player.isMuted());
    press(Qt::Key_VolumeDown);
    press(Qt::Key_VolumeDown);
    QCOMPARE(m_window->find<QSlider>("tbVolume")->value(), 98);
    QCOMPARE(m_window->player.volume(), 0.98f);
    press(Qt::Key_VolumeUp);
    QCOMPARE(m_window->player.volume(), 0.99f);

    // Toggle and Pause: a live stream stops.
    press(Qt::Key_MediaTogglePlayPause);
    QCOMPARE(m_window->player.phase(), StreamPlayer::Phase::Stopped);
    press(Qt::Key_MediaTogglePlayPause);
    QCOMPARE(m_window->player.phase(), StreamPlayer::Phase::Connecting);
    press(Qt::Key_MediaPause);
    QCOMPARE(m_window->player.phase(), StreamPlayer::Phase::Stopped);
}

void RemoteControlTest::remoteControlKeepsTheWindowsRules()
{
    QSlider *slider = m_window->find<QSlider>("tbVolume");
    QSignalSpy volumes(&m_window->player, &StreamPlayer::volumeChanged);
    // Through the slider: it moves, its hint follows, the player hears it.
    m_window->transport.requestVolume(0.333);
    QCOMPARE(slider->value(), 33);
    QCOMPARE(slider->toolTip(), QStringLiteral("Volume: 33"));
    QCOMPARE(m_window->player.volume(), 0.33f);
    QCOMPARE(volumes.count(), 1);
    m_window->transport.requestVolume(1.5);
    QCOMPARE(slider->value(), 100);
    QCOMPARE(m_window->player.volume(), 1.0f);

    // Stop while stopped and Play while playing do nothing.
    m_window->transport.stop();
    QCOMPARE(m_window->audio.createdCount, 0);
    m_window->transport.play();
    m_window->transport.play();
    QCOMPARE(m_window->audio.createdCount, 1);

    // While muted the slider is locked, for the desktop too.
    channel()->setState(AudioChannel::State::Playing);
    QTRY_COMPARE(m_window->player.phase(), StreamPlayer::Phase::Playing);
    m_window->find<QAction>("acMute")->trigger();
    QVERIFY(m_window->player.isMuted());
    m_window->transport.requestVolume(0.2);
    QCOMPARE(slider->value(), 100);
    QCOMPARE(m_window->player.volume(), 1.0f);
}

QTEST_MAIN(RemoteControlTest)
#include "remotecontrol_test.moc"
