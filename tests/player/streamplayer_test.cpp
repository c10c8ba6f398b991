/*
 * Drives StreamPlayer through a scripted audio output, with no sound and no network. The player
 * asks the factory for a channel on each attempt; the test then changes that channel's state or
 * metadata, lets the event loop run and compares the player's phase, texts, mute and volume. Each
 * test gets a new factory and player from init(), and cleanup() destroys the player and checks the
 * channel counters, which are static and so shared by all tests. Retry pauses are shortened where
 * a test waits for an attempt and made long where none may come by itself.
 */
#include "player/scriptedaudio.h"
#include "player/streamplayer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {

using Phase = StreamPlayer::Phase;

// Nothing connects to this address: the scripted channel just stores it, so that a test can
// compare it.
const QString kUrl = QStringLiteral("http://127.0.0.1:8000/sorvane");
const QString kListening = QStringLiteral("You are listening to:");
const QString kRetrying = QStringLiteral("Retrying...");
const QString kMuted = QStringLiteral("Muted!");

// Everything the player reports, in order.
class Recorder : public QObject
{
public:
    // The log begins when the recorder is made, so a test sets up its starting state first. With
    // this as the context object the connections end with the recorder, which may go before the
    // player does.
    explicit Recorder(StreamPlayer &player)
    {
        connect(&player, &StreamPlayer::phaseChanged, this, [this](Phase phase) {
            // The enum's name comes from Qt's meta-object system, so the entries read "phase
            // Connecting" and not a number.
            log << QStringLiteral("phase ") + QVariant::fromValue(phase).toString();
        });
        connect(&player, &StreamPlayer::statusTextChanged, this,
                [this](const QString &text) { log << QStringLiteral("status ") + text; });
        connect(&player, &StreamPlayer::titleChanged, this,
                [this](const QString &text) { log << QStringLiteral("title ") + text; });
        // The bool is written as a digit, so unmuting is logged as "muted 0".
        connect(&player, &StreamPlayer::mutedChanged, this,
                [this](bool on) { log << QStringLiteral("muted %1").arg(on); });
        connect(&player, &StreamPlayer::volumeChanged, this,
                [this](float volume) { log << QStringLiteral("volume %1").arg(volume); });
    }
    QStringList log;
};

} // namespace

class StreamPlayerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScriptedAudioFactory> m_audio;
    // Declared after the factory and so destroyed before it: the player is built on a reference to
    // the factory, which has to outlive it.
    std::unique_ptr<StreamPlayer> m_player;

    // The newest channel, or null before the first attempt. The factory keeps guarded pointers, so
    // this also turns null once that channel has been deleted.
    ScriptedAudioChannel *channel() const { return m_audio->last(); }
    // Lets the player see what the channel reported.
    static void settle() { QCoreApplication::processEvents(); }

    // The metadata goes in before the Playing state, so the title is known by the time the player
    // reports that it plays. Without metadata the title becomes "Untitled".
    void startPlaying(const QByteArray &metadata = {})
    {
        m_player->play();
        QVERIFY(channel());
        if (!metadata.isEmpty())
            channel()->setMetadata(metadata);
        channel()->setState(AudioChannel::State::Playing);
        settle();
        QCOMPARE(m_player->phase(), Phase::Playing);
    }
    // Needs a live channel that the player is connecting or playing with. The Stopped it reports
    // was not asked for by the player, which is what leads to Retrying and not to Stopped.
    void drop()
    {
        channel()->setState(AudioChannel::State::Stopped);
        settle();
        QCOMPARE(m_player->phase(), Phase::Retrying);
    }
    // The count includes the first connection, so the first retry is number 2. The comparison is
    // for an exact number: this works because a scripted channel stays connecting, and no further
    // attempt follows until the test ends it. With failOnOpen the pause has to be long enough for
    // the count to be seen.
    void waitForAttempt(int count)
    {
        QTRY_COMPARE_WITH_TIMEOUT(m_audio->createdCount, count, 10000);
    }

private slots:
    void init()
    {
        // The old player is already gone, reset by cleanup(), so no player is left holding a
        // reference to the factory replaced here.
        m_audio = std::make_unique<ScriptedAudioFactory>();
        m_player = std::make_unique<StreamPlayer>(*m_audio, kUrl);
        m_player->setRetryDelay(20);
    }
    void cleanup()
    {
        // The player goes first, since the counters are only final once it has let go of its
        // channels.
        m_player.reset();
        QCOMPARE(ScriptedAudioChannel::s_alive, 0);
        // No channel is ever freed while it could still be heard.
        const int freedActive = ScriptedAudioChannel::s_freedActive;
        // Set back before the comparison, because a failed QCOMPARE returns at once and the count
        // would then fail the next test too.
        ScriptedAudioChannel::s_freedActive = 0;
        QCOMPARE(freedActive, 0);
    }

    void startsStopped()
    {
        // A pair of its own, because init() has already changed the retry delay of the shared
        // player and the default is checked here.
        ScriptedAudioFactory audio;
        StreamPlayer player(audio, kUrl);
        QCOMPARE(audio.initialised, 1);
        QCOMPARE(player.retryDelay(), 5000);
        QCOMPARE(player.phase(), Phase::Stopped);
        QCOMPARE(player.statusText(), kListening);
        QCOMPARE(player.title(), QString());
        QVERIFY(!player.isMuted());
        QCOMPARE(player.volume(), 1.0f);
        QCOMPARE(audio.createdCount, 0);
    }

    void playConnectsInOrder()
    {
        m_player->setVolume(0.57f);
        // Muted beforehand so that the log can show play() taking the mute off.
        m_player->setMuted(true);
        Recorder recorder(*m_player);
        m_player->play();

        ScriptedAudioChannel *ch = channel();
        QVERIFY(ch);
        QCOMPARE(ch->url(), kUrl);
        QVERIFY(ch->played());
        // One entry means the channel was given its volume once. Had the mute been cleared later,
        // a 0 would stand before the 0.57.
        QCOMPARE(ch->setVolumes(), QList<float>{0.57f});
        // Connecting shows the plain status and no title yet; a new stream
        // is never muted.
        QCOMPARE(recorder.log,
                 (QStringList{QStringLiteral("phase Connecting"), QStringLiteral("muted 0")}));
        QCOMPARE(m_player->statusText(), kListening);
        QVERIFY(!m_player->isMuted());

        ch->setState(AudioChannel::State::Playing);
        settle();
        QCOMPARE(m_player->phase(), Phase::Playing);
        QCOMPARE(m_player->title(), QStringLiteral("Untitled"));
    }

    // The player takes over the volume the channel reports back, not the one it asked for. With a
    // step of 0.25, 0.57 is 2.28 steps, rounds to 2 and is heard as 0.5.
    void volumeReadBack_data()
    {
        QTest::addColumn<float>("volume");
        QTest::addColumn<float>("step");
        QTest::addColumn<float>("heard");
        QTest::newRow("exact") << 0.57f << 0.0f << 0.57f;
        QTest::newRow("coarse output") << 0.57f << 0.25f << 0.5f;
        QTest::newRow("full") << 1.0f << 0.0f << 1.0f;
        QTest::newRow("silent") << 0.0f << 0.0f << 0.0f;
    }
    void volumeReadBack()
    {
        QFETCH(float, volume);
        QFETCH(float, step);
        QFETCH(float, heard);
        m_audio->volumeStep = step;
        m_player->setVolume(volume);
        // Made after setVolume(), so it counts just the change that reading the volume back
        // brings.
        QSignalSpy changed(m_player.get(), &StreamPlayer::volumeChanged);
        m_player->play();
        QCOMPARE(channel()->volume(), heard);
        QCOMPARE(m_player->volume(), heard);
        QCOMPARE(changed.size(), heard == volume ? 0 : 1);
        if (!changed.isEmpty())
            QCOMPARE(changed.at(0).at(0).toFloat(), heard);
    }

    void title()
    {
        startPlaying("StreamTitle='Artist - Song';StreamUrl='';");
        QCOMPARE(m_player->title(), QStringLiteral("\"Artist - Song\""));
        QCOMPARE(m_player->statusText(), kListening);

        // Watches from here on, so the title set by startPlaying() is not counted.
        QSignalSpy titles(m_player.get(), &StreamPlayer::titleChanged);
        // The same title again is no change.
        channel()->setMetadata("StreamTitle='Artist - Song';StreamUrl='';");
        settle();
        QCOMPARE(titles.size(), 0);
        // A new one is.
        channel()->setMetadata("StreamTitle='Next';");
        settle();
        QCOMPARE(titles.size(), 1);
        QCOMPARE(m_player->title(), QStringLiteral("\"Next\""));
        // No title: "Untitled".
        channel()->setMetadata("StreamTitle='';");
        settle();
        QCOMPARE(m_player->title(), QStringLiteral("Untitled"));
        QCOMPARE(m_player->statusText(), kListening);
        // From "Untitled" back to the title it had before.
        channel()->setMetadata("StreamTitle='Next';");
        settle();
        QCOMPARE(m_player->title(), QStringLiteral("\"Next\""));
    }

    void dropRetriesAfterPause()
    {
        startPlaying("StreamTitle='x';");
        Recorder recorder(*m_player);
        // A guarded pointer, which turns null when the channel is deleted and so shows when the
        // player has freed it.
        QPointer<ScriptedAudioChannel> first = channel();
        drop();
        QCOMPARE(m_player->statusText(), kRetrying);
        QCOMPARE(m_player->title(), QString());
        // Both texts change before the phase is announced, so whoever reacts to phaseChanged
        // already finds the right status and title.
        QCOMPARE(recorder.log,
                 (QStringList{QStringLiteral("status Retrying..."), QStringLiteral("title "),
                              QStringLiteral("phase Retrying")}));
        // The dropped channel is not stopped again, only let go of.
        QVERIFY(!first->stopped());
        // The channel is deleted through the event loop and not within the drop, so the test has
        // to wait for it.
        QTRY_VERIFY(!first);

        waitForAttempt(2);
        QCOMPARE(m_player->phase(), Phase::Connecting);
        QCOMPARE(m_player->statusText(), kListening);
        // Skips the three entries of the drop. Again the status comes before the phase, and no
        // title entry stands between them since the title was already empty.
        QCOMPARE(recorder.log.mid(3, 2), (QStringList{QStringLiteral("status ") + kListening,
                                                      QStringLiteral("phase Connecting")}));
    }

    // In the first case the channel is already stopped when open() returns; in the second the
    // factory gives back null. The player has to treat both as a failed attempt.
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
        m_player->play();
        // Checked with no event loop in between: play() itself notices that the attempt failed.
        QCOMPARE(m_player->phase(), Phase::Retrying);
        QCOMPARE(m_player->statusText(), kRetrying);
        QCOMPARE(m_player->title(), QString());
        // Attempts go on every 20 ms, so a busy machine may see more than
        // three by the time it looks.
        QTRY_VERIFY_WITH_TIMEOUT(m_audio->createdCount >= 3, 10000);
        QVERIFY(m_player->phase() != Phase::Stopped);
    }

    // The pause as the product has it, not shortened.
    void retryPauseIsFiveSeconds()
    {
        // A new player still has the default delay. The fixture's own player has not played, so
        // the factory's count starts at 0 and the retry is number 2.
        StreamPlayer player(*m_audio, kUrl);
        player.play();
        QElapsedTimer sinceDrop;
        // Started before the drop is reported, so the time measured cannot come out shorter than
        // the pause itself.
        sinceDrop.start();
        channel()->setState(AudioChannel::State::Stopped);
        QTRY_COMPARE_WITH_TIMEOUT(m_audio->createdCount, 2, 20000);
        QVERIFY2(sinceDrop.elapsed() >= 5000, qPrintable(QString::number(sinceDrop.elapsed())));
        // The second channel is connecting by now, and one freed in that state without a stop
        // would be counted in s_freedActive.
        player.stop();
    }

    void stop_data()
    {
        QTest::addColumn<Phase>("during");
        QTest::newRow("connecting") << Phase::Connecting;
        QTest::newRow("playing") << Phase::Playing;
        QTest::newRow("retrying") << Phase::Retrying;
    }
    void stop()
    {
        QFETCH(Phase, during);
        // Half the 400 ms waited at the end, so a retry still pending after stop() would show up
        // there as a second channel.
        m_player->setRetryDelay(200);
        m_player->play();
        QPointer<ScriptedAudioChannel> ch = channel();
        if (during != Phase::Connecting) {
            ch->setMetadata("StreamTitle='x';");
            ch->setState(AudioChannel::State::Playing);
            settle();
        }
        if (during == Phase::Retrying)
            drop();
        QCOMPARE(m_player->phase(), during);

        m_player->stop();
        QCOMPARE(m_player->phase(), Phase::Stopped);
        QCOMPARE(m_player->statusText(), kListening);
        QCOMPARE(m_player->title(), QString());
        // In the pause there is no running stream left to stop: that channel had ended by itself.
        if (during != Phase::Retrying)
            QVERIFY(ch && ch->stopped());
        QTRY_VERIFY(!ch);
        // Nothing comes back by itself.
        QTest::qWait(400);
        QCOMPARE(m_audio->createdCount, 1);
        QCOMPARE(m_player->phase(), Phase::Stopped);
    }

    // What the computer going to sleep, waking and the network coming back
    // do in each phase.  The pause is long, so every attempt counted is one
    // the event made.
    void sleepWakeAndNetwork_data()
    {
        QTest::addColumn<Phase>("during");
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("attempts");
        QTest::addColumn<Phase>("after");
        const auto row = [](Phase during, const char *event, bool attempts, Phase after) {
            const QString name = QStringLiteral("%1, %2").arg(
                QVariant::fromValue(during).toString(), QString::fromLatin1(event));
            QTest::newRow(qPrintable(name))
                << during << QString::fromLatin1(event) << attempts << after;
        };
        // Sleep ends a running stream without a new attempt, waking reconnects in every phase but
        // Stopped, even a stream that seems to play, and the network's return does no more than
        // cut a retry pause short.
        row(Phase::Stopped, "sleep", false, Phase::Stopped);
        row(Phase::Stopped, "wake", false, Phase::Stopped);
        row(Phase::Stopped, "network", false, Phase::Stopped);
        row(Phase::Connecting, "sleep", false, Phase::Retrying);
        row(Phase::Connecting, "wake", true, Phase::Connecting);
        row(Phase::Connecting, "network", false, Phase::Connecting);
        row(Phase::Playing, "sleep", false, Phase::Retrying);
        row(Phase::Playing, "wake", true, Phase::Connecting);
        row(Phase::Playing, "network", false, Phase::Playing);
        row(Phase::Retrying, "sleep", false, Phase::Retrying);
        row(Phase::Retrying, "wake", true, Phase::Connecting);
        row(Phase::Retrying, "network", true, Phase::Connecting);
    }
    void sleepWakeAndNetwork()
    {
        QFETCH(Phase, during);
        QFETCH(QString, event);
        QFETCH(bool, attempts);
        QFETCH(Phase, after);
        m_player->setRetryDelay(60000);
        if (during != Phase::Stopped) {
            m_player->play();
            if (during != Phase::Connecting) {
                channel()->setMetadata("StreamTitle='On air';");
                channel()->setState(AudioChannel::State::Playing);
                settle();
            }
            if (during == Phase::Retrying)
                drop();
        }
        // A reconnect of the player's own keeps the listener's mute.
        m_player->setMuted(true);
        QCOMPARE(m_player->phase(), during);
        const int created = m_audio->createdCount;
        QPointer<ScriptedAudioChannel> before = channel();
        const bool hadStream = during == Phase::Connecting || during == Phase::Playing;

        if (event == QLatin1String("sleep"))
            m_player->prepareForSleep();
        else if (event == QLatin1String("wake"))
            m_player->resumeAfterSleep();
        else
            m_player->retryNow();

        // Read without letting events run: each of the three calls takes effect before it returns.
        QCOMPARE(m_player->phase(), after);
        QCOMPARE(m_audio->createdCount, created + (attempts ? 1 : 0));
        QVERIFY(m_player->isMuted());
        if (attempts) {
            QVERIFY(channel() != before);
            QVERIFY(channel()->played());
            QCOMPARE(channel()->volume(), 0.0f);
            QCOMPARE(m_player->statusText(), kListening);
            QCOMPARE(m_player->title(), QString());
        }
        if (after == Phase::Retrying) {
            QCOMPARE(m_player->statusText(), kRetrying);
            QCOMPARE(m_player->title(), QString());
        }
        // A stream that was there and is no more was stopped before it went;
        // one that stays is left alone.
        const bool replaced = attempts || after != during;
        // The old channel may be deleted already. In that case cleanup() still catches it through
        // s_freedActive if it was freed without being stopped.
        if (hadStream && replaced)
            QVERIFY(!before || before->stopped());
        if (hadStream && !replaced)
            QVERIFY(before && channel() == before && !before->stopped());
        // Stopped stays stopped, and whatever runs, Stop still ends it.
        m_player->stop();
        QCOMPARE(m_player->phase(), Phase::Stopped);
        QCOMPARE(m_audio->createdCount, created + (attempts ? 1 : 0));
    }

    // An attempt the network's return started that fails waits the usual
    // pause again, and the next attempt comes from it.
    void attemptOnNetworkReturnThatFailsWaitsAgain()
    {
        m_player->setRetryDelay(200);
        // With this the channel is stopped as soon as open() returns, so retryNow() comes back
        // with the attempt already failed and the next pause begun.
        m_audio->failOnOpen = true;
        m_player->play();
        QCOMPARE(m_player->phase(), Phase::Retrying);
        m_player->retryNow();
        QCOMPARE(m_audio->createdCount, 2);
        QCOMPARE(m_player->phase(), Phase::Retrying);
        // A failed attempt does not lengthen the pause.
        QCOMPARE(m_player->retryDelay(), 200);
        QElapsedTimer sinceFailure;
        sinceFailure.start();
        waitForAttempt(3);
        // Ten milliseconds less than the pause, because the pause began inside retryNow() and the
        // clock was started a little after it.
        QVERIFY2(sinceFailure.elapsed() >= 190,
                 qPrintable(QString::number(sinceFailure.elapsed())));
        m_player->stop();
    }

    void shutdownLeavesTexts_data()
    {
        QTest::addColumn<bool>("retrying");
        QTest::newRow("playing") << false;
        QTest::newRow("retrying") << true;
    }
    // Unlike stop(), which goes back to the plain status and clears the title, shutdown() leaves
    // both texts as they were: "Retrying..." stays if that was showing.
    void shutdownLeavesTexts()
    {
        QFETCH(bool, retrying);
        m_player->setRetryDelay(200);
        startPlaying("StreamTitle='On air';");
        if (retrying)
            drop();
        const QString status = m_player->statusText();
        const QString title = m_player->title();
        QPointer<ScriptedAudioChannel> ch = channel();

        QSignalSpy statusSpy(m_player.get(), &StreamPlayer::statusTextChanged);
        QSignalSpy titleSpy(m_player.get(), &StreamPlayer::titleChanged);
        m_player->shutdown();
        QCOMPARE(m_player->phase(), Phase::Stopped);
        QCOMPARE(m_audio->released, 1);
        // No events run between shutdown() and this check, so the channels have to be deleted
        // within the call. A deletion left to the event loop would come after the output was
        // released.
        QCOMPARE(ScriptedAudioChannel::s_alive, 0);
        QCOMPARE(ScriptedAudioChannel::s_freedActive, 0);
        QVERIFY(!ch);
        // Nothing plays after it, neither by itself nor when asked.
        m_player->play();
        // Twice the retry delay, so a pause still running at shutdown would have ended by now and
        // made a second channel.
        QTest::qWait(400);
        QCOMPARE(statusSpy.size(), 0);
        QCOMPARE(titleSpy.size(), 0);
        QCOMPARE(m_player->statusText(), status);
        QCOMPARE(m_player->title(), title);
        QCOMPARE(m_audio->createdCount, 1);
        QCOMPARE(m_player->phase(), Phase::Stopped);
        m_player.reset();
        // The destructor does not release the output a second time after shutdown().
        QCOMPARE(m_audio->released, 1);
    }

    void mute()
    {
        // Less than full, so that unmuting to 1.0 instead of the listener's volume would be
        // noticed.
        m_player->setVolume(0.8f);
        startPlaying("StreamTitle='Song';");
        QSignalSpy muted(m_player.get(), &StreamPlayer::mutedChanged);
        QSignalSpy titles(m_player.get(), &StreamPlayer::titleChanged);

        m_player->setMuted(true);
        QVERIFY(m_player->isMuted());
        QCOMPARE(muted.size(), 1);
        QCOMPARE(channel()->volume(), 0.0f);
        // Muting silences the channel and leaves the volume the player reports alone, which is how
        // unmuting can bring 0.8 back.
        QCOMPARE(m_player->volume(), 0.8f);
        QCOMPARE(m_player->statusText(), kMuted);
        // The title stands as it is.
        QCOMPARE(m_player->title(), QStringLiteral("\"Song\""));
        // A new title while muted changes nothing the listener sees.
        channel()->setMetadata("StreamTitle='Other';");
        settle();
        QCOMPARE(m_player->statusText(), kMuted);
        QCOMPARE(titles.size(), 0);
        // Asking again is no change.
        m_player->setMuted(true);
        QCOMPARE(muted.size(), 1);

        m_player->setMuted(false);
        QCOMPARE(muted.size(), 2);
        QCOMPARE(channel()->volume(), 0.8f);
        QCOMPARE(m_player->statusText(), kListening);
        // The title that came while muted was kept back and appears now.
        QCOMPARE(m_player->title(), QStringLiteral("\"Other\""));
    }

    void muteWhileConnectingShowsOnceConnected()
    {
        m_player->play();
        m_player->setMuted(true);
        QCOMPARE(channel()->volume(), 0.0f);
        // "Muted!" is shown while a stream plays. Before that the mute already silences the
        // channel, but the status stays that of connecting.
        QCOMPARE(m_player->statusText(), kListening);
        channel()->setState(AudioChannel::State::Playing);
        settle();
        QCOMPARE(m_player->statusText(), kMuted);
        // There was no title before the mute, and none is put up during it, not even "Untitled".
        QCOMPARE(m_player->title(), QString());
    }

    // The player's own reconnect after a drop keeps the listener's mute:
    // the stream that comes back is silent and says so once connected.
    void muteAcrossReconnect()
    {
        m_player->setVolume(0.6f);
        startPlaying("StreamTitle='Song';");
        m_player->setMuted(true);
        // Made after the mute, so the count of 0 further down means that the mute did not even
        // flicker during the reconnect.
        QSignalSpy muted(m_player.get(), &StreamPlayer::mutedChanged);
        drop();
        QCOMPARE(m_player->statusText(), kRetrying);
        QVERIFY(m_player->isMuted());
        waitForAttempt(2);
        QVERIFY(m_player->isMuted());
        QVERIFY(channel()->played());
        QCOMPARE(channel()->volume(), 0.0f);
        QCOMPARE(m_player->volume(), 0.6f);
        QCOMPARE(m_player->statusText(), kListening);
        channel()->setMetadata("StreamTitle='Next';");
        channel()->setState(AudioChannel::State::Playing);
        settle();
        QCOMPARE(m_player->phase(), Phase::Playing);
        QCOMPARE(m_player->statusText(), kMuted);
        QCOMPARE(m_player->title(), QString());
        QCOMPARE(muted.size(), 0);
        // Unmuting gives the listener's volume and the title.
        m_player->setMuted(false);
        QCOMPARE(channel()->volume(), 0.6f);
        QCOMPARE(m_player->statusText(), kListening);
        QCOMPARE(m_player->title(), QStringLiteral("\"Next\""));
    }

    // A mute pressed in the pause holds for the stream that comes next ...
    void muteDuringRetryHoldsForTheNextStream()
    {
        // Longer than the usual 20 ms, to leave time to mute and check before the next attempt
        // starts.
        m_player->setRetryDelay(200);
        m_player->setVolume(0.6f);
        startPlaying();
        drop();
        m_player->setMuted(true);
        QVERIFY(m_player->isMuted());
        QCOMPARE(m_player->statusText(), kRetrying);
        waitForAttempt(2);
        QVERIFY(m_player->isMuted());
        QCOMPARE(channel()->volume(), 0.0f);
        channel()->setState(AudioChannel::State::Playing);
        settle();
        QCOMPARE(m_player->statusText(), kMuted);
    }

    // ... and a Play the listener presses starts unmuted, also after one.
    void playAfterAMutedDropStartsUnmuted()
    {
        m_player->setVolume(0.6f);
        startPlaying();
        m_player->setMuted(true);
        drop();
        QSignalSpy muted(m_player.get(), &StreamPlayer::mutedChanged);
        // No events run between drop() returning and this call, so the pause cannot end first and
        // the new channel comes from play().
        m_player->play();
        QCOMPARE(muted.size(), 1);
        QVERIFY(!m_player->isMuted());
        // The new channel gets 0.6 as its one volume, with no silent moment before it.
        QCOMPARE(channel()->setVolumes(), QList<float>{0.6f});
        channel()->setState(AudioChannel::State::Playing);
        settle();
        QCOMPARE(m_player->statusText(), kListening);
    }

    void volumeChange()
    {
        QSignalSpy changed(m_player.get(), &StreamPlayer::volumeChanged);
        m_player->setVolume(0.42f);
        QCOMPARE(m_player->volume(), 0.42f);
        QCOMPARE(changed.size(), 1);
        startPlaying();
        m_player->setVolume(0.07f);
        QCOMPARE(m_player->volume(), 0.07f);
        QCOMPARE(channel()->volume(), 0.07f);
        // While muted the stream stays silent; unmuting gives the new volume.
        m_player->setMuted(true);
        // The new volume is kept for later and not passed on to the channel, which stays at 0.
        m_player->setVolume(0.3f);
        QCOMPARE(channel()->volume(), 0.0f);
        m_player->setMuted(false);
        QCOMPARE(channel()->volume(), 0.3f);
    }

    // A fade scales what is heard and leaves the listener's volume, which
    // the slider shows and the settings keep, as it was.
    void fadeLevelScalesWhatIsHeard_data()
    {
        // The channel gets the volume times the level: 0.8 at a level of 0.25 is 0.2, and 0.6 is
        // 0.15. A mute still wins over both, and the level holds across unmuting and a reconnect.
        QTest::addColumn<QString>("then");
        QTest::addColumn<float>("heard");
        QTest::newRow("fading") << "" << 0.2f;
        QTest::newRow("volume moved") << "volume" << 0.15f;
        QTest::newRow("muted") << "mute" << 0.0f;
        QTest::newRow("unmuted") << "mute unmute" << 0.2f;
        QTest::newRow("reconnected") << "reconnect" << 0.2f;
        QTest::newRow("back to full") << "full" << 0.8f;
    }
    void fadeLevelScalesWhatIsHeard()
    {
        QFETCH(QString, then);
        QFETCH(float, heard);
        m_player->setVolume(0.8f);
        startPlaying();
        QSignalSpy changed(m_player.get(), &StreamPlayer::volumeChanged);
        m_player->setFadeLevel(0.25f);
        QCOMPARE(channel()->volume(), 0.2f);
        // What the player should report at the end. Only the "volume" step changes it, so fading,
        // muting and reconnecting must not emit volumeChanged.
        float volume = 0.8f;
        // The row lists its steps separated by spaces: "mute unmute" is two of them, an empty text
        // none.
        for (const QString &step : then.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (step == u"volume") {
                volume = 0.6f;
                m_player->setVolume(volume);
            } else if (step == u"mute" || step == u"unmute") {
                m_player->setMuted(step == u"mute");
            } else if (step == u"reconnect") {
                drop();
                waitForAttempt(2);
                channel()->setState(AudioChannel::State::Playing);
                settle();
            } else if (step == u"full") {
                m_player->setFadeLevel(1.0f);
            }
        }
        QCOMPARE(channel()->volume(), heard);
        QCOMPARE(m_player->volume(), volume);
        QCOMPARE(changed.size(), volume == 0.8f ? 0 : 1);
    }

    void stopThenPlayStartsAfresh()
    {
        startPlaying("StreamTitle='x';");
        QPointer<ScriptedAudioChannel> old = channel();
        m_player->stop();
        m_player->play();
        // After a stop, play() connects at once and waits for no retry pause.
        QCOMPARE(m_audio->createdCount, 2);
        QCOMPARE(m_player->phase(), Phase::Connecting);
        // A word the old channel sends after it was let go of does not
        // touch the new playback.
        if (old)
            old->setState(AudioChannel::State::Stopped);
        settle();
        QCOMPARE(m_player->phase(), Phase::Connecting);
        channel()->setState(AudioChannel::State::Playing);
        settle();
        QCOMPARE(m_player->phase(), Phase::Playing);
        // The new channel's own Stopped is still acted on, so it is the sender that decides and
        // not the kind of word.
        drop();
    }

    // The old channel's word was already on its way when the listener
    // started again: the player takes no word but the new channel's.
    void lateWordOfDiscardedChannel()
    {
        startPlaying("StreamTitle='x';");
        QPointer<ScriptedAudioChannel> old = channel();
        // Events are not run after this, so a notice delivered through the event loop would still
        // be waiting when the new playback starts.
        old->setMetadata("StreamTitle='y';");
        m_player->stop();
        m_player->play();
        ScriptedAudioChannel *fresh = channel();
        QVERIFY(fresh != old);
        {
            // The new connection fails, and the channel has not said so yet.
            const QSignalBlocker quiet(fresh);
            fresh->setState(AudioChannel::State::Stopped);
        }
        QSignalSpy phases(m_player.get(), &StreamPlayer::phaseChanged);
        settle();
        QCOMPARE(phases.size(), 0);
        QCOMPARE(m_player->phase(), Phase::Connecting);
        QCOMPARE(m_player->statusText(), kListening);
        // The same state once more, this time with its signal, which the scripted channel emits
        // even if nothing changed. This is the word the player acts on.
        fresh->setState(AudioChannel::State::Stopped);
        settle();
        QCOMPARE(m_player->phase(), Phase::Retrying);
    }

    void stalledKeepsPlaying()
    {
        startPlaying("StreamTitle='x';");
        channel()->setState(AudioChannel::State::Stalled);
        settle();
        // A stall is not a drop: the channel still counts as active, and no retry starts.
        QCOMPARE(m_player->phase(), Phase::Playing);
        QCOMPARE(m_player->title(), QStringLiteral("\"x\""));
        QCOMPARE(m_player->statusText(), kListening);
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
        // With no pause the next attempt comes as soon as events run, so thousands fit into a
        // short test.
        m_player->setRetryDelay(0);
        m_audio->failOnOpen = !connectFirst;
        m_player->play();
        const int attempts = 2000;
        QElapsedTimer guard;
        guard.start();
        while (m_audio->createdCount < attempts) {
            QVERIFY(guard.elapsed() < 60000);
            // Only the newest channel can still be connecting.
            ScriptedAudioChannel *ch = channel();
            if (connectFirst && ch && ch->state() == AudioChannel::State::Connecting) {
                // Both reports come before events run, so the player may find the channel stopped
                // by the time it handles the first.
                ch->setState(AudioChannel::State::Playing);
                ch->setState(AudioChannel::State::Stopped);
            }
            QCoreApplication::processEvents();
            // processEvents() does not carry out deleteLater() here, as the test runs outside
            // exec(). Without this call the dropped channels would pile up and break the bound
            // below.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // At most the channel just let go of and the one that follows it.
            QVERIFY(ScriptedAudioChannel::s_alive <= 2);
        }
        m_player->stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(ScriptedAudioChannel::s_alive, 0);
        // Anything left attached to the player on each attempt would number in the thousands by
        // now.
        QVERIFY(m_player->children().size() <= 2);
    }

    void shutdownReleasesOutput()
    {
        startPlaying();
        drop();
        // Playing again right after a drop can leave the dropped channel waiting for deletion
        // beside the new one, and shutdown() has to delete both.
        m_player->play();
        QVERIFY(ScriptedAudioChannel::s_alive >= 1);
        m_player->shutdown();
        // No channel outlives the output.
        QCOMPARE(ScriptedAudioChannel::s_alive, 0);
        QCOMPARE(m_audio->released, 1);
    }
};

// No window system is needed, but timers, queued calls and deferred deletion need the
// QCoreApplication this creates.
QTEST_GUILESS_MAIN(StreamPlayerTest)
#include "streamplayer_test.moc"
