/*
 * Tests an MPRIS media-player service from the outside: command-line clients talk to it over D-Bus
 * while the service, transport and player live in the test process. Before each test a fresh
 * player, transport and service are stacked up in that order, and afterwards they are taken down
 * in reverse. A test then sends a client command and compares the player's phase, volume, recorded
 * sound or the client's own print with what the command should have caused. One group of rows
 * swaps the real stream for a scripted one to hold a chosen state. The private bus has to be set
 * up before the first use of the session bus, which is why main does it first.
 */
#include "app/mprisservice.h"
#include "app/privatebus.h"
#include "e2e/stationfixture.h"
#include "platform/ffmpegaudiochannel.h"
#include "player/scriptedaudio.h"
#include "player/streamplayer.h"
#include "player/transport.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// One method call or property read by dbus-send, its reply as printed.
QString dbusSend(const QString &interface, const QString &member, const QStringList &arguments = {})
{
    // With --print-reply dbus-send stays until the answer arrives, so a method's effects in the
    // player can be checked as soon as this returns.
    return runClient(QStringLiteral("dbus-send"),
                     QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                 QStringLiteral("--dest=org.mpris.MediaPlayer2.sorvane"),
                                 QStringLiteral("/org/mpris/MediaPlayer2"),
                                 interface + QLatin1Char('.') + member} +
                         arguments);
}

// The value of one property in dbus-send's print of GetAll.
QString printedProperty(const QString &reply, const QString &name)
{
    // The name and its variant stand on separate lines, which \s+ spans; the capture then stops at
    // the line's end. For string "Rate" followed by variant double 1 the result is "double 1",
    // while an array gives just its opening "array [".
    const QRegularExpression entry(QStringLiteral("string \"%1\"\\s+variant\\s+([^\\n]*)")
                                       .arg(QRegularExpression::escape(name)));
    const auto match = entry.match(reply);
    // A property that is absent yields a text of its own, so a failed comparison shows that it was
    // missing and not merely different.
    return match.hasMatch() ? match.captured(1).trimmed() : QStringLiteral("<missing>");
}

} // namespace

// The player on a private session bus, driven and read by playerctl and
// dbus-send, playing the demo station for real, with no window: what a
// client asks goes to the player's transport.
class MprisTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls these four itself: the first two once around the whole run, init and cleanup
    // around each test function and each of its data rows.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void metadataOfTitle_data();
    void metadataOfTitle();
    void describesItselfOnTheBus();
    void playAndStopAreHeard();
    void playPauseToggles();
    void retryingCountsAsPlaying();
    void metadataFollowsTheStation();
    void volumeRoundTrip();
    void rulesHoldWithoutAWindow_data();
    void rulesHoldWithoutAWindow();
    void raiseAndQuitAskTheWindow();
    void goneWhenUnregistered();
    void noBusMeansNoServiceAndNoWord();

private:
    void makePlayer(const QString &mount);
    void makePlayer(AudioChannelFactory &audio, const QString &url);
    // The result is a position in the recording, counted in frames, so it can serve directly as
    // the end of a stretch to measure.
    qint64 after(qint64 milliseconds) { return m_fixture.after(milliseconds); }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // service goes before the transport and player it was built on, and the player before the
    // audio factories.
    StationFixture m_fixture{QStringLiteral("mpris")};
    FfmpegAudioChannelFactory m_audio;
    // Made anew for each test that needs a stream under its own control.
    std::unique_ptr<ScriptedAudioFactory> m_scripted;
    std::unique_ptr<StreamPlayer> m_player;
    std::unique_ptr<Transport> m_transport;
    std::unique_ptr<MprisService> m_mpris;
};

void MprisTest::initTestCase()
{
    // The bus and playerctl are checked ahead of the fixtures: without them the run fails, whereas
    // missing fixtures merely skip it.
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no private session bus");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty(),
             "playerctl is not installed");
    if (!m_fixture.available())
        QSKIP("needs the station and sound fixtures: run through ctest");
    // An empty string means success; otherwise the text says what went wrong and becomes the
    // failure message.
    const QString error = m_fixture.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void MprisTest::cleanupTestCase()
{
    m_fixture.stop();
}

void MprisTest::init()
{
    // Tests begin with a stopped player on the tone mount, already on the bus; those that need
    // another stream call makePlayer again and replace it.
    makePlayer(m_fixture.tone);
}

void MprisTest::cleanup()
{
    // Taken down from the top: the service refers to the transport and the player, and the
    // transport to the player. Spelling it out also frees the bus name before the next init claims
    // it.
    m_mpris.reset();
    m_transport.reset();
    m_player.reset();
}

void MprisTest::makePlayer(const QString &mount)
{
    makePlayer(m_audio, m_fixture.station.url(mount));
}

void MprisTest::makePlayer(AudioChannelFactory &audio, const QString &url)
{
    // The old service and transport must go before the player they refer to is replaced in the
    // next step. Dropping the service first also frees its bus name for the new one.
    m_mpris.reset();
    m_transport.reset();
    m_player = std::make_unique<StreamPlayer>(audio, url);
    m_transport = std::make_unique<Transport>(*m_player);
    m_mpris = std::make_unique<MprisService>(*m_player, *m_transport, url);
    QVERIFY(m_mpris->registerOn(QDBusConnection::sessionBus()));
    // The clients address this exact name, so a service registered under any variation of it would
    // leave their calls unanswered.
    QCOMPARE(m_mpris->serviceName(), QStringLiteral("org.mpris.MediaPlayer2.sorvane"));
}

void MprisTest::metadataOfTitle_data()
{
    // Each row gives the title as the player reports it, normally wrapped in double quotes, then
    // the artist list and title expected from it.
    QTest::addColumn<QString>("playerTitle");
    QTest::addColumn<QStringList>("artist");
    QTest::addColumn<QString>("title");

    // The outer quotes come off and the text is split at " - ": the left part becomes the artist,
    // the right part the title.
    QTest::newRow("artist and title") << "\"Sorvane Ensemble - Morning Tide\""
                                      << QStringList{"Sorvane Ensemble"} << "Morning Tide";
    QTest::newRow("split at the first separator only")
        << "\"Lumen Quartet - Live - Part 2\"" << QStringList{"Lumen Quartet"} << "Live - Part 2";
    // Without a separator the artist list is empty rather than holding one empty name.
    QTest::newRow("no separator: the whole text")
        << "\"Station Jingle\"" << QStringList() << "Station Jingle";
    QTest::newRow("hyphen without blanks")
        << "\"Jean-Luc-Song\"" << QStringList() << "Jean-Luc-Song";
    // Just the outermost pair of quotes is removed, so the pair around Best survives on the
    // artist's side.
    QTest::newRow("quotes inside are kept")
        << "\"The \"Best\" - Of\"" << QStringList{"The \"Best\""} << "Of";
    QTest::newRow("the window's placeholder") << "Untitled" << QStringList() << "Untitled";
}

void MprisTest::metadataOfTitle()
{
    QFETCH(QString, playerTitle);
    QFETCH(QStringList, artist);
    QFETCH(QString, title);
    // A static function, so the mapping is checked directly, with no client in between; the URL,
    // track path and icon are expected to come through unchanged.
    const QVariantMap metadata = MprisService::metadataFor(playerTitle, "http://radio/sorvane",
                                                           "/example/sorvane/Player/Track/7",
                                                           QUrl::fromLocalFile("/icons/p.png"));
    QCOMPARE(metadata.value("xesam:title").toString(), title);
    QCOMPARE(metadata.value("xesam:artist").toStringList(), artist);
    QCOMPARE(metadata.value("xesam:url").toString(), QStringLiteral("http://radio/sorvane"));
    QCOMPARE(metadata.value("mpris:artUrl").toString(), QStringLiteral("file:///icons/p.png"));
    QCOMPARE(metadata.value("mpris:trackid").value<QDBusObjectPath>().path(),
             QStringLiteral("/example/sorvane/Player/Track/7"));
    // A null title gives an empty map even though a URL and a track path are passed: that is how
    // "no track" is expressed.
    QVERIFY(MprisService::metadataFor(QString(), "u", "/t/1", QUrl()).isEmpty());
}

void MprisTest::describesItselfOnTheBus()
{
    // playerctl lists players by the part of the bus name after org.mpris.MediaPlayer2, hence
    // plain "sorvane".
    QVERIFY(runClient("playerctl", {"--list-all"}).split('\n').contains("sorvane"));
    const QString root =
        dbusSend("org.freedesktop.DBus.Properties", "GetAll", {"string:org.mpris.MediaPlayer2"});
    QCOMPARE(printedProperty(root, "Identity"), QStringLiteral("string \"Sorvane Player\""));
    QCOMPARE(printedProperty(root, "DesktopEntry"),
             QStringLiteral("string \"example.sorvane.Player\""));
    QCOMPARE(printedProperty(root, "CanRaise"), QStringLiteral("boolean true"));
    QCOMPARE(printedProperty(root, "CanQuit"), QStringLiteral("boolean true"));
    QCOMPARE(printedProperty(root, "HasTrackList"), QStringLiteral("boolean false"));
    QCOMPARE(printedProperty(root, "SupportedUriSchemes"), QStringLiteral("array ["));
    QCOMPARE(printedProperty(root, "SupportedMimeTypes"), QStringLiteral("array ["));

    const QString player = dbusSend("org.freedesktop.DBus.Properties", "GetAll",
                                    {"string:org.mpris.MediaPlayer2.Player"});
    for (const char *yes : {"CanPlay", "CanPause", "CanControl"})
        QCOMPARE(printedProperty(player, yes), QStringLiteral("boolean true"));
    for (const char *no : {"CanSeek", "CanGoNext", "CanGoPrevious"})
        QCOMPARE(printedProperty(player, no), QStringLiteral("boolean false"));
    // dbus-send prints a whole double without decimals, so 1.0 reads "double 1".
    QCOMPARE(printedProperty(player, "Rate"), QStringLiteral("double 1"));
    QCOMPARE(printedProperty(player, "PlaybackStatus"), QStringLiteral("string \"Stopped\""));
    QCOMPARE(printedProperty(player, "Volume"), QStringLiteral("double 1"));
    // Nothing plays: no track.
    QCOMPARE(printedProperty(player, "Metadata"), QStringLiteral("array ["));
}

void MprisTest::playAndStopAreHeard()
{
    // The follower is started and seen to report Stopped before Play is sent, so the change to
    // Playing cannot slip by ahead of it.
    Follower status(QStringLiteral("playerctl"), Follower::playerctlFollow({"status"}));
    QTRY_VERIFY(status.saw("Stopped"));

    // Marks the present end of the recording, so that sound from an earlier test is not taken for
    // this one's.
    const qint64 from = m_fixture.recorder.frames();
    QCOMPARE(playerctl({"play"}), QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_player->phase(), StreamPlayer::Phase::Playing, 15000);
    // The Playing phase alone does not prove that anything is audible, so the recording must also
    // contain sound after the mark.
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.recorder.firstSound(from) >= 0, 10000);
    QCOMPARE(playerctl({"status"}), QStringLiteral("Playing"));
    QCOMPARE(status.lines().last(), QStringLiteral("Playing"));
    // A second Play while it plays changes nothing, as the disabled button.
    QSignalSpy phases(m_player.get(), &StreamPlayer::phaseChanged);
    QCOMPARE(playerctl({"play"}), QString());
    QCOMPARE(phases.count(), 0);

    // Lets a second of play be recorded, then measures the last 500 ms of it, which keeps the
    // start of the stream out of the level.
    const qint64 playing = after(1000);
    QVERIFY(m_fixture.recorder.rms(playing - SoundRecorder::framesFor(500), playing) > 0.05);
    QCOMPARE(playerctl({"stop"}), QString());
    QCOMPARE(m_player->phase(), StreamPlayer::Phase::Stopped);
    const qint64 stopped = m_fixture.recorder.frames();
    const qint64 end = after(1000);
    // The first 150 ms after Stop are left out, as sound already on its way may still run out; the
    // rest of the second must stay below a peak of 0.002.
    QVERIFY2(m_fixture.recorder.peak(stopped + SoundRecorder::framesFor(150), end) < 0.002,
             "sound after Stop");
    QTRY_COMPARE(status.lines().last(), QStringLiteral("Stopped"));
    QCOMPARE(playerctl({"status"}), QStringLiteral("Stopped"));
}

void MprisTest::playPauseToggles()
{
    QCOMPARE(playerctl({"play-pause"}), QString());
    QCOMPARE(m_player->phase(), StreamPlayer::Phase::Connecting);
    QCOMPARE(playerctl({"play-pause"}), QString());
    QCOMPARE(m_player->phase(), StreamPlayer::Phase::Stopped);
    QCOMPARE(playerctl({"play"}), QString());
    // How far the connection has come by now depends on timing, so any phase but Stopped will do.
    QVERIFY(m_player->phase() != StreamPlayer::Phase::Stopped);
    // A live stream cannot hold its place: Pause stops.
    QCOMPARE(playerctl({"pause"}), QString());
    QCOMPARE(m_player->phase(), StreamPlayer::Phase::Stopped);
    QCOMPARE(playerctl({"status"}), QStringLiteral("Stopped"));
}

void MprisTest::retryingCountsAsPlaying()
{
    // A mount nobody feeds: every attempt fails and the player retries.
    makePlayer(QStringLiteral("/nobody-here.mp3"));
    // A minute's delay keeps the player waiting in Retrying while the checks run; with a short one
    // it could be back in Connecting when the phase is read.
    m_player->setRetryDelay(60000);
    Follower status(QStringLiteral("playerctl"), Follower::playerctlFollow({"status"}));
    QTRY_VERIFY(status.saw("Stopped"));
    QCOMPARE(playerctl({"play"}), QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_player->phase(), StreamPlayer::Phase::Retrying, 15000);
    QCOMPARE(playerctl({"status"}), QStringLiteral("Playing"));
    // Exactly two lines: going from connecting to retrying is no change to a client, so the
    // follower must not print Playing again.
    QCOMPARE(status.lines(), QStringList({"Stopped", "Playing"}));
    QCOMPARE(playerctl({"stop"}), QString());
    QTRY_COMPARE(status.lines().last(), QStringLiteral("Stopped"));
}

void MprisTest::metadataFollowsTheStation()
{
    makePlayer(m_fixture.music);
    QVERIFY(
        m_fixture.station.setTitle("Aurora Strings - Fjäll at Dawn", m_fixture.music).isEmpty());
    // The separators let a printed line be split into fields: 0 artist, 1 title, 2 stream URL, 3
    // icon URL, 4 track id.
    const QString format =
        QStringLiteral("{{xesam:artist}}|{{xesam:title}}|{{xesam:url}}|{{mpris:artUrl}}|"
                       "{{mpris:trackid}}");
    Follower metadata(QStringLiteral("playerctl"),
                      Follower::playerctlFollow({"metadata", "--format", format}));
    QCOMPARE(playerctl({"play"}), QString());
    // Searches all lines so far instead of the last, as lines for other titles may come before or
    // after. No match gives an empty list, and value() on that yields an empty string rather than
    // reading out of range.
    const auto lineWith = [&](const QString &start) {
        for (const QString &line : metadata.lines()) {
            if (line.startsWith(start))
                return line.split('|');
        }
        return QStringList();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!lineWith("Aurora Strings|Fjäll at Dawn|").isEmpty(), 20000);
    const QStringList first = lineWith("Aurora Strings|");
    QCOMPARE(first.value(2), m_fixture.station.url(m_fixture.music));
    QVERIFY2(first.value(3).startsWith("file:///") && first.value(3).endsWith(".png"),
             qPrintable(first.value(3)));
    QVERIFY(QFile::exists(QUrl(first.value(3)).toLocalFile()));

    // A real title change on the station reaches the client by itself.
    QVERIFY(m_fixture.station.setTitle("Nadia Král - Tiché údolí", m_fixture.music).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!lineWith("Nadia Král|Tiché údolí|").isEmpty(), 20000);
    const QStringList second = lineWith("Nadia Král|");
    // playerctl prints an object path in single quotes.
    QVERIFY2(second.value(4).startsWith("'/example/sorvane/Player/Track/"),
             qPrintable(metadata.lines().join(" // ")));
    QVERIFY2(second.value(4) != first.value(4), "a new title needs a new track id");
    QCOMPARE(playerctl({"metadata", "xesam:title"}), QStringLiteral("Tiché údolí"));

    // Stopped: no track.
    QCOMPARE(playerctl({"stop"}), QString());
    // Once the track is gone playerctl prints an empty line, and that line must be the last one.
    QTRY_COMPARE(metadata.lines().last(), QString());
}

void MprisTest::volumeRoundTrip()
{
    Follower volume(QStringLiteral("playerctl"), Follower::playerctlFollow({"volume"}));
    // Waits for the first line, so the follower is known to be listening before the volume
    // changes.
    QTRY_VERIFY(!volume.lines().isEmpty());
    QCOMPARE(playerctl({"volume", "0.4"}), QString());
    QCOMPARE(m_player->volume(), 0.4f);
    // playerctl prints six decimals, which hides the small error of storing 0.4 as a float.
    QCOMPARE(playerctl({"volume"}), QStringLiteral("0.400000"));
    QTRY_COMPARE(volume.lines().last(), QStringLiteral("0.400000"));

    // A change on the player's side goes out by itself.
    m_player->setVolume(0.25f);
    QTRY_COMPARE(volume.lines().last(), QStringLiteral("0.250000"));

    // Out of range asks are held to the slider's range.
    runClient("dbus-send",
              {"--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.sorvane",
               "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.Set",
               "string:org.mpris.MediaPlayer2.Player", "string:Volume", "variant:double:1.7"});
    // 1.7 was asked for and 1.0 is kept. The volume stood at 0.25 before, so an ignored request
    // would fail here as well.
    QCOMPARE(m_player->volume(), 1.0f);
    runClient("dbus-send",
              {"--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.sorvane",
               "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.Set",
               "string:org.mpris.MediaPlayer2.Player", "string:Volume", "variant:double:-0.5"});
    QCOMPARE(m_player->volume(), 0.0f);
    // The client is told the value that was kept, 0, and not the -0.5 it asked for.
    QTRY_COMPARE(volume.lines().last(), QStringLiteral("0.000000"));
}

void MprisTest::rulesHoldWithoutAWindow_data()
{
    // The state to set up, the playerctl arguments to send, then the phase, volume and number of
    // audio channels created that must be found afterwards.
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("client");
    QTest::addColumn<StreamPlayer::Phase>("phase");
    QTest::addColumn<float>("volume");
    QTest::addColumn<int>("attempts");
    using enum StreamPlayer::Phase;
    // Connecting and not Playing, because nothing moves the scripted channel on after the client's
    // call.
    QTest::newRow("PlayPause while stopped plays")
        << "stopped" << QStringList{"play-pause"} << Connecting << 1.0f << 1;
    QTest::newRow("Play while playing does nothing")
        << "playing" << QStringList{"play"} << Playing << 1.0f << 1;
    // The count stays at 1: Play neither cuts the wait short nor opens a second channel.
    QTest::newRow("Play while retrying does nothing")
        << "retrying" << QStringList{"play"} << Retrying << 1.0f << 1;
    QTest::newRow("Stop while stopped does nothing")
        << "stopped" << QStringList{"stop"} << Stopped << 1.0f << 0;
    QTest::newRow("Pause while playing stops")
        << "playing" << QStringList{"pause"} << Stopped << 1.0f << 1;
    QTest::newRow("PlayPause while retrying stops")
        << "retrying" << QStringList{"play-pause"} << Stopped << 1.0f << 1;
    QTest::newRow("volume while playing is taken")
        << "playing" << QStringList{"volume", "0.3"} << Playing << 0.3f << 1;
    // Muting leaves the player's reported volume at 1.0, and the client's 0.3 is dropped rather
    // than kept for later.
    QTest::newRow("volume while muted does nothing")
        << "muted" << QStringList{"volume", "0.3"} << Playing << 1.0f << 1;
}

// A scripted stream, so that each state is there at once and for as long as
// the row needs it.
void MprisTest::rulesHoldWithoutAWindow()
{
    QFETCH(QString, state);
    QFETCH(QStringList, client);
    QFETCH(StreamPlayer::Phase, phase);
    QFETCH(float, volume);
    QFETCH(int, attempts);
    // Replacing the previous row's factory is safe at this point because cleanup has already
    // destroyed the player that used it.
    m_scripted = std::make_unique<ScriptedAudioFactory>();
    ScriptedAudioFactory &audio = *m_scripted;
    makePlayer(audio, m_fixture.station.url(m_fixture.tone));
    // Keeps a retry from starting during the row, which would change the phase and raise the
    // channel count.
    m_player->setRetryDelay(60000);
    // Every state but stopped is reached through Playing; muted and retrying then go one step
    // further.
    if (state != QLatin1String("stopped")) {
        m_transport->play();
        audio.last()->setState(AudioChannel::State::Playing);
        QTRY_COMPARE(m_player->phase(), StreamPlayer::Phase::Playing);
    }
    if (state == QLatin1String("muted"))
        m_transport->toggleMute();
    if (state == QLatin1String("retrying")) {
        // The channel ends without anyone having asked for Stop, which the player treats as a lost
        // stream and answers by waiting to retry.
        audio.last()->setState(AudioChannel::State::Stopped);
        QTRY_COMPARE(m_player->phase(), StreamPlayer::Phase::Retrying);
    }
    // playerctl ends once the player has answered, the call handled.
    QCOMPARE(playerctl(client), QString());
    QCOMPARE(m_player->phase(), phase);
    QCOMPARE(m_player->volume(), volume);
    // Counts the channel opened during set-up too, so 1 in a row that began playing means the
    // client's command opened none.
    QCOMPARE(audio.createdCount, attempts);
}

void MprisTest::raiseAndQuitAskTheWindow()
{
    QSignalSpy raised(m_mpris.get(), &MprisService::raiseRequested);
    QSignalSpy quit(m_mpris.get(), &MprisService::quitRequested);
    dbusSend("org.mpris.MediaPlayer2", "Raise");
    // dbusSend has waited for the reply, so the signal can be counted without a further wait.
    QCOMPARE(raised.count(), 1);
    QCOMPARE(quit.count(), 0);
    dbusSend("org.mpris.MediaPlayer2", "Quit");
    QCOMPARE(quit.count(), 1);
}

void MprisTest::goneWhenUnregistered()
{
    QVERIFY(runClient("playerctl", {"--list-all"}).split('\n').contains("sorvane"));
    m_mpris->unregister();
    QVERIFY(!m_mpris->isRegistered());
    QVERIFY(!runClient("playerctl", {"--list-all"}).split('\n').contains("sorvane"));
    // The same object must be able to come back after unregister(). This also puts the name on the
    // bus again, so that the next step can show that destroying the service removes it too.
    QVERIFY(m_mpris->registerOn(QDBusConnection::sessionBus()));
    m_mpris.reset();
    QVERIFY(!runClient("playerctl", {"--list-all"}).split('\n').contains("sorvane"));
}

void MprisTest::noBusMeansNoServiceAndNoWord()
{
    // From here to the end of the test any logged warning counts as a failure, which is how
    // silence is checked.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    // No socket exists at this path, so the result is an unconnected connection, which Qt keeps
    // under the name "none".
    const QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none");
    // A second service on the same player; the one from init stays registered on the real bus and
    // hears the same changes.
    MprisService mpris(*m_player, *m_transport, m_fixture.station.url(m_fixture.tone));
    QVERIFY(!mpris.registerOn(none));
    QVERIFY(!mpris.isRegistered());
    // Changes have nowhere to go and go nowhere.
    m_player->setVolume(0.5f);
    m_player->play();
    m_player->stop();
    QDBusConnection::disconnectFromBus("none");
}

int main(int argc, char **argv)
{
    // Must come before anything touches the session bus, because sessionBus() connects on first
    // use and keeps that connection.
    runOnPrivateBus(argc, argv);
    QCoreApplication app(argc, argv);
    // Created after the application object and so destroyed before it, while Qt is still there for
    // the members to shut down.
    MprisTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "mpris_test.moc"
