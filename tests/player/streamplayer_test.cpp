#include "player/scriptedaudio.h"
#include "player/streamplayer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString kUrl = QStringLiteral("http://127.0.0.1:8000/sorvane");
const QString kListening = QStringLiteral("You are listening to:");

// Everything the player tells the window, in order.
class Recorder : public QObject
{
public:
    explicit Recorder(StreamPlayer &player)
    {
        connect(&player, &StreamPlayer::playerControlsChanged, this,
                [this](bool on) { log << QStringLiteral("controls %1").arg(on); });
        connect(&player, &StreamPlayer::statusTextChanged, this,
                [this](const QString &text) { log << QStringLiteral("status ") + text; });
        connect(&player, &StreamPlayer::playingTextChanged, this,
                [this](const QString &text) { log << QStringLiteral("playing ") + text; });
        connect(&player, &StreamPlayer::sliderPositionRequested, this,
                [this](int position) { log << QStringLiteral("slider %1").arg(position); });
        connect(&player, &StreamPlayer::sliderEnabledChanged, this,
                [this](bool on) { log << QStringLiteral("slider enabled %1").arg(on); });
        connect(&player, &StreamPlayer::marqueeEnabledChanged, this,
                [this](bool on) { log << QStringLiteral("marquee %1").arg(on); });
    }
    QStringList log;
};

// Ten pixels a character: a title of 39 characters or more fills the label.
int tenPerCharacter(const QString &text)
{
    return int(text.size()) * 10;
}

} // namespace

class StreamPlayerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScriptedAudioFactory> m_audio;
    std::unique_ptr<StreamPlayer> m_player;

    ScriptedAudioChannel *channel() const { return m_audio->last(); }
    // Lets the player see what the channel reported.
    static void settle() { QCoreApplication::processEvents(); }

    void startPlaying(const QByteArray &metadata = {})
    {
        m_player->btnPlayClick();
        QVERIFY(channel());
        if (!metadata.isEmpty())
            channel()->setMetadata(metadata);
        channel()->setState(AudioChannel::State::Playing);
        settle();
        QCOMPARE(m_player->phase(), StreamPlayer::Phase::Playing);
    }
    void drop()
    {
        channel()->setState(AudioChannel::State::Stopped);
        settle();
        QCOMPARE(m_player->phase(), StreamPlayer::Phase::Retrying);
    }
    void waitForAttempt(int count)
    {
        QTRY_COMPARE_WITH_TIMEOUT(m_audio->createdCount, count, 10000);
    }

private slots:
    void init()
    {
        m_audio = std::make_unique<ScriptedAudioFactory>();
        m_player = std::make_unique<StreamPlayer>(*m_audio, kUrl);
        m_player->setRetryDelay(20);
    }
    void cleanup()
    {
        m_player.reset();
        QCOMPARE(ScriptedAudioChannel::s_alive, 0);
    }

    void startsStopped()
    {
        StreamPlayer player(*m_audio, kUrl);
        QCOMPARE(player.retryDelay(), 5000);
        QCOMPARE(player.phase(), StreamPlayer::Phase::Stopped);
        QCOMPARE(player.statusText(), kListening);
        QCOMPARE(player.playingText(), QString());
        QVERIFY(!player.FStream);
        QCOMPARE(m_audio->createdCount, 0);
    }

    void playConnectsInOrder()
    {
        Recorder recorder(*m_player);
        m_player->FVolume = 0.57f;
        m_player->FMuted = true;
        m_player->btnPlayClick();

        ScriptedAudioChannel *ch = channel();
        QVERIFY(ch);
        QCOMPARE(ch->url(), kUrl);
        QVERIFY(ch->played());
        QCOMPARE(ch->setVolumes(), QList<float>{0.57f});
        QVERIFY(!m_player->FMuted);
        QCOMPARE(m_player->FStream, ch);
        QCOMPARE(m_player->phase(), StreamPlayer::Phase::Connecting);
        QVERIFY(m_player->FChannelState != 0);
        // Connecting shows the plain status and no title yet.
        QCOMPARE(recorder.log,
                 (QStringList{QStringLiteral("controls 1"), QStringLiteral("slider 57")}));
        QCOMPARE(m_player->statusText(), kListening);

        ch->setState(AudioChannel::State::Playing);
        settle();
        QCOMPARE(m_player->phase(), StreamPlayer::Phase::Playing);
        QCOMPARE(m_player->FChannelState, quint16(1));
        QCOMPARE(m_player->playingText(), QStringLiteral("Untitled"));
        QVERIFY(!m_player->marqueeEnabled());
    }

    void volumeReadBack_data()
    {
        QTest::addColumn<float>("volume");
        QTest::addColumn<float>("step");
        QTest::addColumn<int>("position");
        QTest::newRow("exact") << 0.57f << 0.0f << 57;
        QTest::newRow("coarse output") << 0.57f << 0.25f << 50;
        QTest::newRow("full") << 1.0f << 0.0f << 100;
        QTest::newRow("silent") << 0.0f << 0.0f << 0;
    }
    void volumeReadBack()
    {
        QFETCH(float, volume);
        QFETCH(float, step);
        QFETCH(int, position);
        m_audio->volumeStep = step;
        m_player->FVolume = volume;
        QSignalSpy slider(m_player.get(), &StreamPlayer::sliderPositionRequested);
        m_player->btnPlayClick();
        QCOMPARE(slider.size(), 1);
        QCOMPARE(slider.at(0).at(0).toInt(), position);
        QCOMPARE(m_player->FVolume, channel()->volume());
    }

    void title()
    {
        m_player->setTitleMeasure(tenPerCharacter, StreamPlayer::kTitleWidth);
        startPlaying("StreamTitle='Artist - Song';StreamUrl='';");
        const QString quoted = QStringLiteral("\"Artist - Song\"");
        QCOMPARE(m_player->FCurrentTitle, quoted);
        QCOMPARE(m_player->statusText(), kListening);
        QVERIFY(m_player->marqueeEnabled());
        // Quoted title (15) + fill reaches 384 px at 39 characters.
        QCOMPARE(m_player->playingText(),
                 quoted + QLatin1Char(' ') + QString(24, QLatin1Char(' ')));

        m_player->TimerPlayerTimer();
        m_player->TimerPlayerTimer();
        const QString turned = m_player->playingText();
        QVERIFY(turned.startsWith(QStringLiteral("rtist")));
        // The same title again leaves the band where it is.
        channel()->setMetadata("StreamTitle='Artist - Song';StreamUrl='';");
        settle();
        QCOMPARE(m_player->playingText(), turned);
        // A new one starts it over.
        channel()->setMetadata("StreamTitle='Next';");
        settle();
        QVERIFY(m_player->playingText().startsWith(QStringLiteral("\"Next\" ")));
        // No title: "Untitled", which does not move.
        channel()->setMetadata("StreamTitle='';");
        settle();
        QCOMPARE(m_player->playingText(), QStringLiteral("Untitled"));
        QVERIFY(m_player->FCurrentTitle.isEmpty());
        QVERIFY(!m_player->marqueeEnabled());
        m_player->TimerPlayerTimer();
        QCOMPARE(m_player->playingText(), QStringLiteral("Untitled"));
    }

    void dropRetriesAfterPause()
    {
        startPlaying("StreamTitle='x';");
        Recorder recorder(*m_player);
        QPointer<ScriptedAudioChannel> first = channel();
        drop();
        QCOMPARE(m_player->statusText(), QStringLiteral("Retrying..."));
        QCOMPARE(m_player->playingText(), QString());
        QVERIFY(m_player->FCurrentTitle.isEmpty());
        QVERIFY(!m_player->FStream);
        QCOMPARE(m_player->FChannelState, quint16(0));
        QVERIFY(!m_player->marqueeEnabled());
        // Still running: Stop stays available during the pause.
        QVERIFY(m_player->controlsPlaying());
        QCOMPARE(recorder.log,
                 (QStringList{QStringLiteral("marquee 0"), QStringLiteral("status Retrying..."),
                              QStringLiteral("playing ")}));
        QTRY_VERIFY(!first);

        waitForAttempt(2);
        QCOMPARE(m_player->phase(), StreamPlayer::Phase::Connecting);
        QCOMPARE(m_player->statusText(), kListening);
        QCOMPARE(recorder.log.mid(3, 2), (QStringList{QStringLiteral("controls 1"),
                                                      QStringLiteral("status ") + kListening}));
    }

    void failedConnectRetries_data()
    {
        QTest::addColumn<bool>("noChannel");
        QTest::newRow("channel fails") << false;
        QTest::newRow("no channel at all") << true;
    }
    void failedConnectRetries()
    {
        QFETCH(bool, noChannel);
        m_audio->failOnOpen = true;
        m_audio->noChannel = noChannel;
        m_player->btnPlayClick();
        QCOMPARE(m_player->phase(), StreamPlayer::Phase::Retrying);
        QCOMPARE(m_player->statusText(), QStringLiteral("Retrying..."));
        QCOMPARE(m_player->playingText(), QString());
        waitForAttempt(3);
        QVERIFY(m_player->controlsPlaying());
    }

    // The pause as the product has it, not shortened.
    void retryPauseIsFiveSeconds()
    {
        StreamPlayer player(*m_audio, kUrl);
        player.btnPlayClick();
        QElapsedTimer sinceDrop;
        sinceDrop.start();
        channel()->setState(AudioChannel::State::Stopped);
        QTRY_COMPARE_WITH_TIMEOUT(m_audio->createdCount, 2, 20000);
        QVERIFY2(sinceDrop.elapsed() >= 5000, qPrintable(QString::number(sinceDrop.elapsed())));
        player.btnStopClick();
    }

    void stop_data()
    {
        QTest::addColumn<StreamPlayer::Phase>("during");
        QTest::newRow("connecting") << StreamPlayer::Phase::Connecting;
        QTest::newRow("playing") << StreamPlayer::Phase::Playing;
        QTest::newRow("retrying") << StreamPlayer::Phase::Retrying;
    }
    void stop()
    {
        QFETCH(StreamPlayer::Phase, during);
        m_player->setRetryDelay(200);
        m_player->btnPlayClick();
        QPointer<ScriptedAudioChannel> ch = channel();
        if (during != StreamPlayer::Phase::Connecting) {
            ch->setMetadata("StreamTitle='x';");
            ch->setState(AudioChannel::State::Playing);
            settle();
        }
        if (during == StreamPlayer::Phase::Retrying)
            drop();
        QCOMPARE(m_player->phase(), during);

        m_player->btnStopClick();
        QVERIFY(m_player->FStopRequested);
        QCOMPARE(m_player->phase(), StreamPlayer::Phase::Stopped);
        QVERIFY(!m_player->controlsPlaying());
        QCOMPARE(m_player->statusText(), kListening);
        QCOMPARE(m_player->playingText(), QString());
        QVERIFY(m_player->FCurrentTitle.isEmpty());
        QVERIFY(!m_player->FStream);
        QVERIFY(!m_player->marqueeEnabled());
        if (during != StreamPlayer::Phase::Retrying)
            QVERIFY(ch && ch->stopped());
        QTRY_VERIFY(!ch);
        // Nothing comes back by itself.
        QTest::qWait(400);
        QCOMPARE(m_audio->createdCount, 1);
    }

    void closeLeavesLabels_data()
    {
        QTest::addColumn<bool>("retrying");
        QTest::newRow("playing") << false;
        QTest::newRow("retrying") << true;
    }
    void closeLeavesLabels()
    {
        QFETCH(bool, retrying);
        m_player->setRetryDelay(200);
        startPlaying("StreamTitle='On air';");
        if (retrying)
            drop();
        const QString status = m_player->statusText();
        const QString playing = m_player->playingText();
        QPointer<ScriptedAudioChannel> ch = channel();

        QSignalSpy statusSpy(m_player.get(), &StreamPlayer::statusTextChanged);
        QSignalSpy playingSpy(m_player.get(), &StreamPlayer::playingTextChanged);
        m_player->FormClose();
        QVERIFY(m_player->FClosing);
        QCOMPARE(m_player->phase(), StreamPlayer::Phase::Stopped);
        QVERIFY(!m_player->FStream);
        if (!retrying)
            QVERIFY(ch && ch->stopped());
        QTest::qWait(400);
        QCOMPARE(statusSpy.size(), 0);
        QCOMPARE(playingSpy.size(), 0);
        QCOMPARE(m_player->statusText(), status);
        QCOMPARE(m_player->playingText(), playing);
        QCOMPARE(m_audio->createdCount, 1);
    }

    void mute()
    {
        m_player->setTitleMeasure(tenPerCharacter, StreamPlayer::kTitleWidth);
        m_player->FVolume = 0.8f;
        startPlaying("StreamTitle='Song';");
        m_player->TimerPlayerTimer();
        const QString turned = m_player->playingText();

        m_player->ToggleMute();
        QVERIFY(m_player->FMuted);
        QCOMPARE(channel()->volume(), 0.0f);
        QCOMPARE(m_player->FVolume, 0.8f);
        QVERIFY(!m_player->sliderEnabled());
        QCOMPARE(m_player->statusText(), QStringLiteral("Muted!"));
        QVERIFY(m_player->FCurrentTitle.isEmpty());
        QVERIFY(!m_player->marqueeEnabled());
        QCOMPARE(m_player->playingText(), turned);
        // A new title while muted changes nothing on screen.
        channel()->setMetadata("StreamTitle='Other';");
        settle();
        QCOMPARE(m_player->statusText(), QStringLiteral("Muted!"));
        QCOMPARE(m_player->playingText(), turned);

        m_player->ToggleMute();
        QCOMPARE(channel()->volume(), 0.8f);
        QVERIFY(m_player->sliderEnabled());
        QCOMPARE(m_player->statusText(), kListening);
        QVERIFY(m_player->marqueeEnabled());
        QVERIFY(m_player->playingText().startsWith(QStringLiteral("\"Other\" ")));
    }

    void muteWhileConnectingShowsOnceConnected()
    {
        m_player->btnPlayClick();
        m_player->ToggleMute();
        QCOMPARE(channel()->volume(), 0.0f);
        QCOMPARE(m_player->statusText(), kListening);
        channel()->setState(AudioChannel::State::Playing);
        settle();
        QCOMPARE(m_player->statusText(), QStringLiteral("Muted!"));
        QVERIFY(!m_player->marqueeEnabled());
    }

    void muteAcrossReconnect()
    {
        m_player->FVolume = 0.6f;
        startPlaying();
        m_player->ToggleMute();
        QVERIFY(!m_player->sliderEnabled());
        drop();
        QCOMPARE(m_player->statusText(), QStringLiteral("Retrying..."));
        waitForAttempt(2);
        QVERIFY(!m_player->FMuted);
        QVERIFY(m_player->sliderEnabled());
        QCOMPARE(channel()->setVolumes(), QList<float>{0.6f});
        channel()->setState(AudioChannel::State::Playing);
        settle();
        QCOMPARE(m_player->statusText(), kListening);
    }

    void muteDuringRetryOnlyFlips()
    {
        m_player->setRetryDelay(200);
        m_player->FVolume = 0.6f;
        startPlaying();
        drop();
        QSignalSpy slider(m_player.get(), &StreamPlayer::sliderEnabledChanged);
        m_player->ToggleMute();
        QVERIFY(m_player->FMuted);
        QVERIFY(m_player->sliderEnabled());
        QCOMPARE(slider.size(), 0);
        QCOMPARE(m_player->statusText(), QStringLiteral("Retrying..."));
        waitForAttempt(2);
        QVERIFY(!m_player->FMuted);
        QCOMPARE(channel()->setVolumes(), QList<float>{0.6f});
    }

    void volumeChange()
    {
        m_player->ApplyVolume(42);
        QCOMPARE(m_player->FVolume, 0.42f);
        startPlaying();
        m_player->ApplyVolume(7);
        QCOMPARE(m_player->FVolume, 0.07f);
        QCOMPARE(channel()->volume(), 0.07f);
    }

    void stateTable_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("slider");
        QTest::newRow("created") << "created" << false << true;
        QTest::newRow("stopped") << "stopped" << false << true;
        QTest::newRow("connecting") << "connecting" << true << true;
        QTest::newRow("playing") << "playing" << true << true;
        QTest::newRow("retrying") << "retrying" << true << true;
        QTest::newRow("muted") << "muted" << true << false;
    }
    void stateTable()
    {
        QFETCH(QString, state);
        QFETCH(bool, playing);
        QFETCH(bool, slider);
        if (state != QLatin1String("created"))
            m_player->btnPlayClick();
        if (state == QLatin1String("stopped"))
            m_player->btnStopClick();
        if (state == QLatin1String("playing") || state == QLatin1String("retrying") ||
            state == QLatin1String("muted")) {
            channel()->setState(AudioChannel::State::Playing);
            settle();
        }
        if (state == QLatin1String("retrying"))
            drop();
        if (state == QLatin1String("muted"))
            m_player->ToggleMute();
        QCOMPARE(m_player->controlsPlaying(), playing);
        QCOMPARE(m_player->sliderEnabled(), slider);
    }

    void stopThenPlayStartsAfresh()
    {
        startPlaying("StreamTitle='x';");
        QPointer<ScriptedAudioChannel> old = channel();
        m_player->btnStopClick();
        m_player->btnPlayClick();
        QCOMPARE(m_audio->createdCount, 2);
        QVERIFY(!m_player->FStopRequested);
        QCOMPARE(m_player->phase(), StreamPlayer::Phase::Connecting);
        // A late word from the old channel does not touch the new playback.
        if (old)
            old->setState(AudioChannel::State::Stopped);
        settle();
        QCOMPARE(m_player->phase(), StreamPlayer::Phase::Connecting);
        QVERIFY(m_player->controlsPlaying());
        channel()->setState(AudioChannel::State::Playing);
        settle();
        QCOMPARE(m_player->phase(), StreamPlayer::Phase::Playing);
        drop();
    }

    void stalledKeepsPlaying()
    {
        startPlaying("StreamTitle='x';");
        channel()->setState(AudioChannel::State::Stalled);
        settle();
        QCOMPARE(m_player->phase(), StreamPlayer::Phase::Playing);
        QCOMPARE(m_player->FChannelState, quint16(2));
        QCOMPARE(m_player->FCurrentTitle, QStringLiteral("\"x\""));
    }

    void manyRetriesDoNotGrow_data()
    {
        QTest::addColumn<bool>("connectFirst");
        QTest::newRow("never connects") << false;
        QTest::newRow("connects, then drops") << true;
    }
    void manyRetriesDoNotGrow()
    {
        QFETCH(bool, connectFirst);
        m_player->setRetryDelay(0);
        m_audio->failOnOpen = !connectFirst;
        m_player->btnPlayClick();
        const int attempts = 2000;
        QElapsedTimer guard;
        guard.start();
        while (m_audio->createdCount < attempts) {
            QVERIFY(guard.elapsed() < 60000);
            ScriptedAudioChannel *ch = channel();
            if (connectFirst && ch && ch == m_player->FStream &&
                ch->state() == AudioChannel::State::Connecting) {
                ch->setState(AudioChannel::State::Playing);
                ch->setState(AudioChannel::State::Stopped);
            }
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(ScriptedAudioChannel::s_alive <= 2);
        }
        m_player->btnStopClick();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(ScriptedAudioChannel::s_alive, 0);
        QVERIFY(m_player->children().size() <= 2);
    }

    void freeAudio()
    {
        m_player->InitAudio();
        QCOMPARE(m_audio->initialised, 1);
        startPlaying();
        drop();
        m_player->btnPlayClick();
        QVERIFY(ScriptedAudioChannel::s_alive >= 1);
        m_player->FreeAudio();
        // No channel outlives the output.
        QCOMPARE(ScriptedAudioChannel::s_alive, 0);
        QCOMPARE(m_audio->released, 1);
    }
};

QTEST_GUILESS_MAIN(StreamPlayerTest)
#include "streamplayer_test.moc"
