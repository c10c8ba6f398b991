#include "player/scriptedaudio.h"
#include "player/streamplayer.h"
#include "player/transport.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

using Phase = StreamPlayer::Phase;

} // namespace

// The rules of the transport controls, with no window: which controls are
// enabled in each state of the player, and what each intent does there.
class TransportTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScriptedAudioFactory> m_audio;
    // Built on a reference to *m_audio, and the transport in turn on *m_player, so each object
    // must outlive the one declared after it.
    std::unique_ptr<StreamPlayer> m_player;
    std::unique_ptr<Transport> m_transport;

    ScriptedAudioChannel *channel() const { return m_audio->last(); }

    // Needs a play() before it, since that is what makes the channel. The scripted channel then
    // reports Playing, and QTRY_COMPARE runs the event loop until the player has followed.
    void connectChannel()
    {
        QVERIFY(channel());
        channel()->setState(AudioChannel::State::Playing);
        QTRY_COMPARE(m_player->phase(), Phase::Playing);
    }
    // The channel stops by itself here, without a stop() on the transport, which is why the player
    // goes to Retrying and not to Stopped.
    void drop()
    {
        channel()->setState(AudioChannel::State::Stopped);
        QTRY_COMPARE(m_player->phase(), Phase::Retrying);
    }
    // Brings the player into a state as a listener would, through the
    // transport.
    void enterState(const QString &state)
    {
        // States are matched by their text. "playing" has no branch of its own: it is what remains
        // after connectChannel() when no later step applies, so a new state name needs its step
        // here or its row will test plain playing.
        const auto is = [&state](const char *name) { return state == QLatin1String(name); };
        if (is("stopped"))
            return;
        m_transport->play();
        if (is("connecting"))
            return;
        // Muted before connectChannel(), so the phase is still Connecting when the row's checks
        // run.
        if (is("muted while connecting")) {
            m_transport->toggleMute();
            return;
        }
        connectChannel();
        // The order of mute and drop is what tells two of the states apart. "dropped while muted"
        // mutes here and drops afterwards, which keeps the volume locked; "muted during the pause"
        // drops first and mutes last, which leaves it free.
        if (is("muted") || is("dropped while muted") || is("stopped while muted"))
            m_transport->toggleMute();
        if (is("retrying") || is("dropped while muted") || is("muted during the pause"))
            drop();
        if (is("muted during the pause"))
            m_transport->toggleMute();
        if (is("stopped while muted"))
            m_transport->stop();
    }
    void act(const QString &intent)
    {
        // The exact texts "volume down" and "volume up" must be tested before the prefix "volume
        // ", which matches them too: "down" would go through toFloat() as 0 and ask for silence.
        // The prefix has 7 characters, so mid(7) of "volume 0.3" leaves "0.3".
        if (intent == QLatin1String("play"))
            m_transport->play();
        else if (intent == QLatin1String("stop"))
            m_transport->stop();
        else if (intent == QLatin1String("play/pause"))
            m_transport->playPause();
        else if (intent == QLatin1String("mute"))
            m_transport->toggleMute();
        else if (intent == QLatin1String("volume down"))
            m_transport->volumeDown();
        else if (intent == QLatin1String("volume up"))
            m_transport->volumeUp();
        else if (intent.startsWith(QLatin1String("volume ")))
            m_transport->requestVolume(intent.mid(7).toFloat());
        else
            QFAIL(qPrintable(QStringLiteral("no intent %1").arg(intent)));
    }

private slots:
    // QtTest runs this before every data row, so the count of created channels starts afresh each
    // time.
    void init()
    {
        m_audio = std::make_unique<ScriptedAudioFactory>();
        m_player = std::make_unique<StreamPlayer>(*m_audio, QStringLiteral("http://127.0.0.1:9/"));
        // Long enough that no retry comes due during a row: the player stays in Retrying while it
        // is examined, and no extra channel upsets the count of attempts.
        m_player->setRetryDelay(60000);
        m_transport = std::make_unique<Transport>(*m_player);
    }
    // Destroys in the reverse order of init(), users before what they refer to. Once all three are
    // gone, a channel still alive has been leaked.
    void cleanup()
    {
        m_transport.reset();
        m_player.reset();
        m_audio.reset();
        QCOMPARE(ScriptedAudioChannel::s_alive, 0);
    }

    void controls_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("play");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("mute");
        QTest::addColumn<bool>("volume");
        auto row = [](const char *state, bool play, bool stop, bool mute, bool volume) {
            // The state's text serves both as the row's name in the output and as the value handed
            // to enterState().
            QTest::newRow(state) << QString::fromLatin1(state) << play << stop << mute << volume;
        };
        row("stopped", true, false, false, true);
        row("connecting", false, true, true, true);
        row("playing", false, true, true, true);
        row("retrying", false, true, true, true);
        row("muted", false, true, true, false);
        row("muted while connecting", false, true, true, false);
        // The volume stays locked through the pause after a muted drop ...
        row("dropped while muted", false, true, true, false);
        // ... and a mute pressed in the pause does not lock it.
        row("muted during the pause", false, true, true, true);
        // Stop lifts the volume lock although isMuted() stays true, as the row for volume up after
        // a stop while muted shows in intents_data().
        row("stopped while muted", true, false, false, true);
    }
    void controls()
    {
        QFETCH(QString, state);
        QFETCH(bool, play);
        QFETCH(bool, stop);
        QFETCH(bool, mute);
        QFETCH(bool, volume);
        // Has to exist before enterState(), or the changes on the way into the state would go
        // unrecorded. For "stopped" nothing is called, so the spy may stay empty.
        QSignalSpy changes(m_transport.get(), &Transport::controlsChanged);
        enterState(state);
        const Transport::Controls controls = m_transport->controls();
        QCOMPARE(controls.play, play);
        QCOMPARE(controls.stop, stop);
        QCOMPARE(controls.mute, mute);
        QCOMPARE(controls.volume, volume);
        // What a view was last told is what holds.
        if (!changes.isEmpty())
            QVERIFY(changes.last().first().value<Transport::Controls>() == controls);
        QCOMPARE(m_transport->phase(), m_player->phase());
        QCOMPARE(m_transport->isMuted(), m_player->isMuted());
    }

    // One row per rule: the state, the volume's position there, the intent,
    // and what holds after it.
    void intents_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("intent");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<int>("position");
        // The way into a state counts too: "playing" and "retrying" already have 1, so an
        // unchanged 1 proves that the intent started no new attempt, while 0 proves that none was
        // ever made.
        QTest::addColumn<int>("attempts");
        auto row = [](const char *name, const char *state, int start, const char *intent,
                      Phase phase, bool muted, int position, int attempts) {
            QTest::newRow(name) << QString::fromLatin1(state) << start
                                << QString::fromLatin1(intent) << phase << muted << position
                                << attempts;
        };
        using enum StreamPlayer::Phase;
        row("Play while stopped plays", "stopped", 50, "play", Connecting, false, 50, 1);
        row("Play while connecting does nothing", "connecting", 50, "play", Connecting, false, 50,
            1);
        row("Play while playing does nothing", "playing", 50, "play", Playing, false, 50, 1);
        row("Play while retrying does nothing", "retrying", 50, "play", Retrying, false, 50, 1);
        // The second attempt is the play() under test; the first came from entering the state. The
        // new one starts unmuted although the player was still muted when stopped.
        row("Play after a stop while muted plays unmuted", "stopped while muted", 50, "play",
            Connecting, false, 50, 2);
        row("Stop while stopped does nothing", "stopped", 50, "stop", Stopped, false, 50, 0);
        row("Stop while playing stops", "playing", 50, "stop", Stopped, false, 50, 1);
        row("Stop while retrying stops", "retrying", 50, "stop", Stopped, false, 50, 1);
        row("Play/Pause while stopped plays", "stopped", 50, "play/pause", Connecting, false, 50,
            1);
        row("Play/Pause while playing stops", "playing", 50, "play/pause", Stopped, false, 50, 1);
        row("Play/Pause while retrying stops", "retrying", 50, "play/pause", Stopped, false, 50, 1);
        row("Mute while stopped does nothing", "stopped", 50, "mute", Stopped, false, 50, 0);
        row("Mute while playing mutes", "playing", 50, "mute", Playing, true, 50, 1);
        row("Mute while muted unmutes", "muted", 50, "mute", Playing, false, 50, 1);
        row("Mute while connecting mutes", "connecting", 50, "mute", Connecting, true, 50, 1);
        row("Mute during the pause takes note", "retrying", 50, "mute", Retrying, true, 50, 1);
        row("volume down steps", "playing", 50, "volume down", Playing, false, 49, 1);
        row("volume up steps", "playing", 50, "volume up", Playing, false, 51, 1);
        row("volume down at 0 does nothing", "playing", 0, "volume down", Playing, false, 0, 1);
        row("volume up at 100 does nothing", "playing", 100, "volume up", Playing, false, 100, 1);
        row("volume down while stopped steps", "stopped", 50, "volume down", Stopped, false, 49, 0);
        row("volume up while retrying steps", "retrying", 50, "volume up", Retrying, false, 51, 1);
        row("volume down while muted does nothing", "muted", 50, "volume down", Playing, true, 50,
            1);
        row("volume up while muted does nothing", "muted", 50, "volume up", Playing, true, 50, 1);
        row("volume up while muted and connecting does nothing", "muted while connecting", 50,
            "volume up", Connecting, true, 50, 1);
        row("volume up in the pause after a muted drop does nothing", "dropped while muted", 50,
            "volume up", Retrying, true, 50, 1);
        // Muted and yet adjustable: the lock depends on whether mute came before the drop, not on
        // isMuted() alone.
        row("volume up after a mute in the pause steps", "muted during the pause", 50, "volume up",
            Retrying, true, 51, 1);
        row("volume up after a stop while muted steps", "stopped while muted", 50, "volume up",
            Stopped, true, 51, 1);
        row("asked volume while playing is taken", "playing", 50, "volume 0.3", Playing, false, 30,
            1);
        // A requested volume lands on a whole slider position: 0.574 is 57.4 steps, so the slider
        // goes to 57 and the player to 0.57.
        row("asked volume while stopped is taken", "stopped", 50, "volume 0.574", Stopped, false,
            57, 0);
        row("asked volume beyond full is full", "playing", 50, "volume 1.5", Playing, false, 100,
            1);
        row("asked volume while muted does nothing", "muted", 50, "volume 0.3", Playing, true, 50,
            1);
    }
    void intents()
    {
        QFETCH(QString, state);
        QFETCH(int, start);
        QFETCH(QString, intent);
        QFETCH(Phase, phase);
        QFETCH(bool, muted);
        QFETCH(int, position);
        QFETCH(int, attempts);
        // The slider may be set while locked; only a drag is kept from it.
        m_transport->setVolumePosition(start);
        enterState(state);
        // Getting into the state, muting and dropping included, must not move the slider;
        // otherwise the position checked after the intent would prove nothing about the intent.
        QCOMPARE(m_transport->volumePosition(), start);
        act(intent);
        // Compared at once, with no wait: an intent's effect has to hold by the time its call
        // returns.
        QCOMPARE(m_player->phase(), phase);
        QCOMPARE(m_player->isMuted(), muted);
        QCOMPARE(m_transport->volumePosition(), position);
        // The position is what the player plays at.
        QCOMPARE(m_player->volume(), float(position) / 100.0f);
        // Channels made, counting those of the way into the state.
        QCOMPARE(m_audio->createdCount, attempts);
    }

    void positionFollowsThePlayer()
    {
        QSignalSpy positions(m_transport.get(), &Transport::volumePositionChanged);
        QCOMPARE(m_transport->volumePosition(), 100);
        // The output keeps a coarser scale: what it really has is shown, and
        // becomes the listener's volume.
        m_audio->volumeStep = 0.25f;
        // No channel exists yet, so 57 stands for now. The output's step shows only once play()
        // makes a channel: 0.57 lies nearest to 0.5 among multiples of 0.25, and the slider
        // follows to 50.
        m_transport->setVolumePosition(57);
        m_transport->play();
        QCOMPARE(m_player->volume(), 0.5f);
        QCOMPARE(m_transport->volumePosition(), 50);
        // One signal for the move from 100 to 57, one for the correction to 50.
        QCOMPARE(positions.count(), 2);
        QCOMPARE(positions.last().first().toInt(), 50);
    }

    void loadedVolumeShowsAsTheSliderFromZero_data()
    {
        QTest::addColumn<float>("stored");
        QTest::addColumn<int>("position");
        QTest::addColumn<float>("volume");
        QTest::newRow("full") << 1.0f << 100 << 1.0f;
        // The loaded value is replaced by that of the slider's step: 57.4 rounds to 57, and the
        // player gets 0.57. In the next row 99.6 rounds up to 100, so the volume becomes full.
        QTest::newRow("between steps") << 0.574f << 57 << 0.57f;
        QTest::newRow("just under full") << 0.996f << 100 << 1.0f;
        // The slider does not move from 0, so the volume stays as loaded.
        QTest::newRow("just over silence") << 0.003f << 0 << 0.003f;
        QTest::newRow("silence") << 0.0f << 0 << 0.0f;
    }
    void loadedVolumeShowsAsTheSliderFromZero()
    {
        QFETCH(float, stored);
        QFETCH(int, position);
        QFETCH(float, volume);
        QSignalSpy positions(m_transport.get(), &Transport::volumePositionChanged);
        m_transport->loadVolume(stored);
        QCOMPARE(m_transport->volumePosition(), position);
        QCOMPARE(m_player->volume(), volume);
        // Required even for the "full" row, where the position equals the 100 that a new transport
        // starts with, so a view always hears of a loaded volume. Only the last signal is
        // compared, which leaves room for others before it.
        QVERIFY(!positions.isEmpty());
        QCOMPARE(positions.last().first().toInt(), position);
    }
};

// Runs the tests under a QCoreApplication, which gives the QTRY_ waits an event loop without
// needing a display. The .moc include below is needed because a Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TransportTest)
#include "transport_test.moc"
