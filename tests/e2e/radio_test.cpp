/*
 * Plays the demo station in a real window and judges the result by the sound recorded from a null
 * sink as well as by labels, buttons and signals. The fixture is started once and its recorder and
 * two mounts serve the whole run, while each test makes its own window, which is destroyed when
 * the test ends. A typical test notes the recorder's frame count, triggers an action, waits for
 * more sound and measures the frames in between. Because the mounts are shared, a test that stops
 * one has to start it again for those that follow.
 */
#include "e2e/stationfixture.h"
#include "platform/audio/ffmpegaudiochannel.h"
#include "platform/oggchainserver.h"
#include "player/streamplayer.h"
#include "support/machinestore.h"
#include "support/testwindow.h"
#include "ui/nowplayinglabel.h"
#include "ui/titlemenu.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSlider>
#include <QtTest>

#include <memory>

// The real window against the demo station, heard through a null sink of
// its own.
class RadioTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void playGivesSoundAndTitle();
    void titleChangeShows_data();
    void titleChangeShows();
    void oggTitlesShow_data();
    void oggTitlesShow();
    void chainedOggShowsEachTitle();
    void hugeOggTitleIsBounded();
    void sourceLossRetriesAndRecovers();
    void stopIsSilent();
    void muteIsSilent();
    void muteOutlastsADrop();
    void sliderAtHalfHalvesAmplitude();
    void closingWhilePlayingIsSilent();

private:
    // Takes a mount on the shared station; a test with its own server passes a whole URL to
    // makeWindowAt().
    void makeWindow(const QString &mount) { makeWindowAt(m_fixture.station.url(mount)); }
    void makeWindowAt(const QString &url);
    void playUntilHeard();
    template<class T = QWidget> T *find(const char *name) const { return m_test->find<T>(name); }
    void trigger(const char *action) const { find<QAction>(action)->trigger(); }
    QString status() const { return find<QLabel>("lblStatus")->text(); }
    QString playing() const { return find<NowPlayingLabel>("lblPlaying")->text(); }
    StreamPlayer::Phase phase() const { return m_test->player.phase(); }
    // The label rotates; the title is in it when it is in some rotation.
    bool showsTitle(const QString &title) const
    {
        // Doubling the text undoes the rotation: a title AB shown as `B" "A` becomes `B" "AB" "A`,
        // which contains `"AB"`. The quotes in the search keep a title from matching as a mere
        // part of a longer one.
        const QString text = playing();
        return (text + text).contains(QLatin1Char('"') + title + QLatin1Char('"'));
    }
    qint64 waitForFrames(qint64 frames) { return m_fixture.waitForFrames(frames); }
    // Waits in recorded sound, not wall time: after(1000) returns once 44100 more frames have come
    // in. It gives up after ten seconds and returns the count it has, so the result can fall
    // short.
    qint64 after(qint64 milliseconds) { return m_fixture.after(milliseconds); }

    // Gives the mounts /radio.mp3 and /radio-tone.mp3. Declared before m_test, so it is destroyed
    // after any window that is still left.
    StationFixture m_fixture{QStringLiteral("radio")};
    std::unique_ptr<TestWindow<FfmpegAudioChannelFactory>> m_test;
};

void RadioTest::initTestCase()
{
    // A skip here also skips every test function, since Qt Test runs none of them once
    // initTestCase() has skipped.
    if (!m_fixture.available())
        QSKIP("needs the station and sound fixtures: run through ctest");
    // Panes off through the machine store, as on an old engine: this test is
    // about the radio.
    QVERIFY(writeTestMachineStore("Windows Registry Editor Version 5.00\r\n\r\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer]\r\n"
                                  "\"Version\"=\"9.0.8112.16421\"\r\n"));
    // Clears the user store left by an earlier run, before the first window is made. The result is
    // ignored because there may be no such file. This happens once, not between tests.
    QFile::remove(RegistryStore::userStorePath());

    // The recorder starts first and sets PULSE_SINK, so it has to run before the process opens a
    // stream. An empty string means success.
    const QString error = m_fixture.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void RadioTest::cleanupTestCase()
{
    // Stops only the two mounts; the recorder ends its process and unloads its sink when the
    // fixture is destroyed.
    m_fixture.stop();
}

void RadioTest::cleanup()
{
    // Runs after every test function and data row, including failed ones, where QVERIFY has
    // returned early and left the window playing.
    m_test.reset();
}

void RadioTest::makeWindowAt(const QString &url)
{
    StationAddresses station;
    station.streamUrl = url;
    // The pages beside the radio point at this machine, so that the test does not depend on an
    // outside host.
    station.adsPageUrl = QStringLiteral("http://127.0.0.1:9/ads");
    station.chatRoomUrl = QStringLiteral("http://127.0.0.1:9/chat");
    m_test = std::make_unique<TestWindow<FfmpegAudioChannelFactory>>(station);
    m_test->window.show();
}

// A failing check in here returns from this helper only. The test is marked as failed, but its
// caller carries on with the next line.
void RadioTest::playUntilHeard()
{
    // Counted before the action, so that sound recorded earlier cannot pass for the new stream.
    // The Playing phase alone is not enough: a 10 ms window must also exceed the 0.01 level.
    const qint64 from = m_fixture.recorder.frames();
    trigger("acPlay");
    QTRY_COMPARE_WITH_TIMEOUT(phase(), StreamPlayer::Phase::Playing, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.recorder.firstSound(from) >= 0, 10000);
}

void RadioTest::playGivesSoundAndTitle()
{
    QVERIFY(m_fixture.station
                .setTitle(QStringLiteral("Sorvane Ensemble - Morning Tide"), m_fixture.music)
                .isEmpty());
    makeWindow(m_fixture.music);
    playUntilHeard();
    QCOMPARE(status(), QStringLiteral("You are listening to:"));
    QTRY_VERIFY_WITH_TIMEOUT(showsTitle(QStringLiteral("Sorvane Ensemble - Morning Tide")), 8000);
    QVERIFY(!find("btnPlay")->isEnabled());
    QVERIFY(find("btnStop")->isEnabled());
    // The second measured ends at the newest frame, so it begins no earlier than this call, after
    // sound was already heard.
    const qint64 end = after(1000);
    QVERIFY(m_fixture.recorder.rms(end - SoundRecorder::framesFor(1000), end) > 0.02);
    // No gap once it plays.
    QVERIFY(m_fixture.recorder.longestSilence(end - SoundRecorder::framesFor(1000), end) <
            SoundRecorder::framesFor(30));
}

void RadioTest::titleChangeShows_data()
{
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << QStringLiteral("Harbour Lights - Evening Drift");
    QTest::newRow("UTF-8") << QStringLiteral("Nadia Král - Tiché údolí");
    // ICY metadata writes a title as StreamTitle='...'; so a reader that stops at the first
    // semicolon would lose the rest of this one.
    QTest::newRow("semicolon") << QStringLiteral("A;B - Two;Parts");
}

void RadioTest::titleChangeShows()
{
    QFETCH(QString, title);
    QVERIFY(m_fixture.station.setTitle(QStringLiteral("Lumen Quartet - Before"), m_fixture.music)
                .isEmpty());
    makeWindow(m_fixture.music);
    playUntilHeard();
    // Seeing the old title first proves that the next one arrives as a change on a running stream,
    // not as the title found on connecting.
    QTRY_VERIFY_WITH_TIMEOUT(showsTitle(QStringLiteral("Lumen Quartet - Before")), 8000);
    QVERIFY(m_fixture.station.setTitle(title, m_fixture.music).isEmpty());
    // It shows when its song is heard, after the server's burst on connect.
    QTRY_VERIFY_WITH_TIMEOUT(showsTitle(title), 12000);
    QCOMPARE(status(), QStringLiteral("You are listening to:"));
}

void RadioTest::oggTitlesShow_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("Ogg Vorbis") << QStringLiteral("vorbis");
    QTest::newRow("Ogg Opus") << QStringLiteral("opus");
}

// An Ogg station names its songs in the stream's comments.
void RadioTest::oggTitlesShow()
{
    QFETCH(QString, format);
    // Each row has a mount of its own, such as /radio-vorbis.ogg, which fixture.stop() does not
    // know about; the test stops it itself.
    const QString mount = QStringLiteral("/radio-") + format + QStringLiteral(".ogg");
    const QString started = m_fixture.station.startSource(mount, format);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    makeWindow(mount);
    playUntilHeard();
    QTRY_VERIFY_WITH_TIMEOUT(showsTitle(QStringLiteral("Sorvane Ensemble - Morning Tide")), 5000);
    const qint64 end = after(1000);
    QVERIFY(m_fixture.recorder.rms(end - SoundRecorder::framesFor(1000), end) > 0.02);
    // The window goes before the source, so that the player does not see the stop as a drop and
    // start retrying.
    m_test.reset();
    QVERIFY(m_fixture.station.stopSource(mount).isEmpty());
}

// A chained Ogg stream's tracks each show their title, in order, on one
// connection, with the sound going on; the title's menu lists them.
void RadioTest::chainedOggShowsEachTitle()
{
    // The comments cover three cases: artist and title give "Chain Artist - First", a title alone
    // gives "Second", and an artist alone gives "Third Ensemble". The codec changes too, from
    // Vorbis to Opus.
    const QList<QByteArray> tracks{
        OggChainServer::makeTrack(
            QStringLiteral("libvorbis"), 440, 44100, 2, 3,
            {QStringLiteral("ARTIST=Chain Artist"), QStringLiteral("TITLE=First")}),
        OggChainServer::makeTrack(QStringLiteral("libvorbis"), 660, 22050, 1, 3,
                                  {QStringLiteral("TITLE=Second")}),
        OggChainServer::makeTrack(QStringLiteral("libopus"), 550, 48000, 2, 3,
                                  {QStringLiteral("ARTIST=Third Ensemble")})};
    QByteArray body;
    for (const QByteArray &track : tracks) {
        QVERIFY(!track.isEmpty());
        // A chained Ogg stream is just complete streams laid end to end, so the tracks can be
        // appended as bytes.
        body += track;
    }
    OggChainServer server(body);
    QVERIFY(server.listen());
    makeWindowAt(server.url());
    // Both spies must be in place before Play, or the first title could go by unrecorded.
    QSignalSpy titles(&m_test->player, &StreamPlayer::titleChanged);
    QSignalSpy statuses(&m_test->player, &StreamPlayer::statusTextChanged);
    const qint64 start = m_fixture.recorder.frames();
    playUntilHeard();
    // The gap check starts at the first audible frame, since the silence before playback is not a
    // gap.
    const qint64 from = m_fixture.recorder.firstSound(start);
    QTRY_VERIFY_WITH_TIMEOUT(showsTitle(QStringLiteral("Third Ensemble")),
                             int(server.duration() * 1000) + 5000);
    QTRY_VERIFY_WITH_TIMEOUT(server.finished(), int(server.duration() * 1000) + 5000);
    // Taken while the player must still be Playing, so that silence after the last track stays out
    // of the measured range.
    const qint64 end = m_fixture.recorder.frames();
    QCOMPARE(phase(), StreamPlayer::Phase::Playing);

    QStringList shown;
    for (const QList<QVariant> &title : titles)
        shown << title.first().toString();
    // Compares the full list of signals, so a repeated title or an empty one between tracks fails
    // as well as a wrong order.
    QCOMPARE(shown,
             (QStringList{QStringLiteral("\"Chain Artist - First\""), QStringLiteral("\"Second\""),
                          QStringLiteral("\"Third Ensemble\"")}));
    // The status may be announced any number of times, but a single "Retrying..." at a track
    // boundary fails.
    for (const QList<QVariant> &status : statuses)
        QCOMPARE(status.first().toString(), QStringLiteral("You are listening to:"));
    QCOMPARE(server.connections(), 1);
    // 30 ms is 1323 frames, or three windows of 441. The run must be shorter, so two silent
    // windows in a row pass and three fail.
    QVERIFY2(m_fixture.recorder.longestSilence(from, end) < SoundRecorder::framesFor(30),
             qPrintable(QStringLiteral("%1 ms gap")
                            .arg(SoundRecorder::ms(m_fixture.recorder.longestSilence(from, end)))));

    QStringList listed;
    for (const RecentTitles::Entry &entry :
         m_test->window.findChild<TitleMenu *>(QStringLiteral("PMTitle"))->recent().entries())
        listed << entry.title;
    // The list runs newest first, the reverse of the order in which the titles were shown.
    QCOMPARE(listed, (QStringList{QStringLiteral("Third Ensemble"), QStringLiteral("Second"),
                                  QStringLiteral("Chain Artist - First")}));
}

// A title of 10 MiB in a track's comments: the window shows, names and
// lists the song within what an ICY block could carry, and the sound plays.
// The whole title used to reach the label, whose measuring and shaping of
// it held the window for minutes and took gigabytes.
void RadioTest::hugeOggTitleIsBounded()
{
    const QByteArray track = OggChainServer::withComments(
        OggChainServer::makeTrack(QStringLiteral("libvorbis"), 440, 44100, 2, 6, {}),
        {"ARTIST=Big", "TITLE=" + QByteArray(10 * 1024 * 1024, 't')});
    QVERIFY(!track.isEmpty());
    OggChainServer server(track);
    QVERIFY(server.listen());
    makeWindowAt(server.url());
    playUntilHeard();
    // An ICY block holds at most 255 * 16 = 4080 bytes. "Big - " takes 6 of them, leaving 4074
    // letters. The label's text is then 4083 long: the title, two quotes and one space.
    const QString title = QStringLiteral("Big - ") + QString(4080 - 6, QLatin1Char('t'));
    QTRY_VERIFY_WITH_TIMEOUT(showsTitle(title), 8000);
    // Wider than the label: the one separating space and no fill.
    QCOMPARE(playing().size(), title.size() + 3);
    // The accessible name is the bare title, without the quotes and the rotation of the visible
    // text.
    QCOMPARE(find("lblPlaying")->accessibleName(), title);
    const auto *menu = m_test->window.findChild<TitleMenu *>(QStringLiteral("PMTitle"));
    QCOMPARE(menu->recent().entries().size(), 1);
    QCOMPARE(menu->recent().entries().first().title, title);
    const qint64 end = after(1000);
    QVERIFY(m_fixture.recorder.rms(end - SoundRecorder::framesFor(1000), end) > 0.02);
}

void RadioTest::sourceLossRetriesAndRecovers()
{
    makeWindow(m_fixture.music);
    playUntilHeard();
    QVERIFY(m_fixture.station.stopSource(m_fixture.music).isEmpty());
    // The buffered seconds play out, then the player retries.
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Retrying..."), 20000);
    QCOMPARE(playing(), QString());
    // Marks the end of the old sound, so that firstSound() below can only find what the new
    // connection plays.
    const qint64 gap = m_fixture.recorder.frames();
    QVERIFY(m_fixture.station.startSource(m_fixture.music).isEmpty());
    // The next attempt, 5 s after the drop, finds the station again.
    QTRY_COMPARE_WITH_TIMEOUT(phase(), StreamPlayer::Phase::Playing, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.recorder.firstSound(gap) >= 0, 10000);
    QCOMPARE(status(), QStringLiteral("You are listening to:"));
}

void RadioTest::stopIsSilent()
{
    makeWindow(m_fixture.tone);
    playUntilHeard();
    // Leaves enough steady tone behind for the 300 ms measured before Stop.
    after(1500);
    const qint64 stopped = m_fixture.recorder.frames();
    trigger("acStop");
    // The status reads the same stopped as playing, so the empty title and the enabled Play button
    // are what show the stop.
    QCOMPARE(status(), QStringLiteral("You are listening to:"));
    QCOMPARE(playing(), QString());
    QVERIFY(find("btnPlay")->isEnabled());
    const qint64 end = after(1000);
    // Shows that the tone was loud right up to Stop; without this, the silence checked next would
    // prove nothing.
    QVERIFY(m_fixture.recorder.rms(stopped - SoundRecorder::framesFor(300), stopped) > 0.05);
    // Allows 60 ms, or 2646 frames, for sound already on its way, then uses a stricter level than
    // the default 0.01.
    const qint64 sound =
        m_fixture.recorder.firstSound(stopped + SoundRecorder::framesFor(60), 0.003);
    // The search reads on into frames recorded after end was taken, so a hit at or beyond end is
    // not counted.
    QVERIFY2(sound < 0 || sound >= end,
             qPrintable(
                 QStringLiteral("sound %1 ms after Stop").arg(SoundRecorder::ms(sound - stopped))));
}

void RadioTest::muteIsSilent()
{
    makeWindow(m_fixture.tone);
    playUntilHeard();
    after(1000);
    const qint64 muted = m_fixture.recorder.frames();
    trigger("acMute");
    QTRY_COMPARE(status(), QStringLiteral("Muted!"));
    const qint64 end = after(800);
    // Skips the first 150 ms for the mute to take effect. Below 0.002 means no sample above 65 out
    // of 32768.
    QVERIFY(m_fixture.recorder.peak(muted + SoundRecorder::framesFor(150), end) < 0.002);

    const qint64 unmuted = m_fixture.recorder.frames();
    trigger("acMute");
    const qint64 back = after(800);
    QVERIFY(m_fixture.recorder.rms(unmuted + SoundRecorder::framesFor(150), back) > 0.05);
}

// The player's own reconnect after the station dropped keeps the mute: the
// stream that comes back stays silent until the listener unmutes.
void RadioTest::muteOutlastsADrop()
{
    makeWindow(m_fixture.tone);
    playUntilHeard();
    trigger("acMute");
    QTRY_COMPARE(status(), QStringLiteral("Muted!"));
    QVERIFY(m_fixture.station.stopSource(m_fixture.tone).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Retrying..."), 20000);
    // Same format and flag as in the fixture's start(), so the mount comes back as the tone.
    QVERIFY(m_fixture.station.startSource(m_fixture.tone, QStringLiteral("mp3"), true).isEmpty());
    // Taken before the player is back, and measured without a margin, so even a short burst on
    // reconnecting fails.
    const qint64 pause = m_fixture.recorder.frames();
    QTRY_COMPARE_WITH_TIMEOUT(phase(), StreamPlayer::Phase::Playing, 20000);
    QTRY_COMPARE(status(), QStringLiteral("Muted!"));
    QVERIFY(!find("tbVolume")->isEnabled());
    const qint64 end = after(1500);
    QVERIFY2(m_fixture.recorder.peak(pause, end) < 0.002,
             qPrintable(QStringLiteral("peak %1").arg(m_fixture.recorder.peak(pause, end))));

    const qint64 unmuted = m_fixture.recorder.frames();
    trigger("acMute");
    QCOMPARE(status(), QStringLiteral("You are listening to:"));
    const qint64 back = after(800);
    QVERIFY(m_fixture.recorder.rms(unmuted + SoundRecorder::framesFor(150), back) > 0.05);
}

void RadioTest::sliderAtHalfHalvesAmplitude()
{
    makeWindow(m_fixture.tone);
    // Fixes the starting volume, so that the reference level does not depend on what the window
    // opened with.
    find<QSlider>("tbVolume")->setValue(100);
    playUntilHeard();
    const qint64 full = after(1000);
    const double fullLevel = m_fixture.recorder.rms(full - SoundRecorder::framesFor(500), full);
    const qint64 moved = m_fixture.recorder.frames();
    find<QSlider>("tbVolume")->setValue(50);
    QCOMPARE(find("tbVolume")->toolTip(), QStringLiteral("Volume: 50"));
    const qint64 end = after(800);
    // The 150 ms after the move are left out, as they may still hold sound at full volume. The
    // tolerance below accepts ratios from about 0.47 to 0.54.
    const double halfLevel = m_fixture.recorder.rms(moved + SoundRecorder::framesFor(150), end);
    // Half the amplitude is -6 dB.
    QVERIFY2(qAbs(20 * std::log10(halfLevel / fullLevel) + 6.02) < 0.6,
             qPrintable(QStringLiteral("%1 dB").arg(20 * std::log10(halfLevel / fullLevel))));
}

void RadioTest::closingWhilePlayingIsSilent()
{
    makeWindow(m_fixture.tone);
    playUntilHeard();
    after(1000);
    const qint64 closed = m_fixture.recorder.frames();
    m_test->window.close();
    m_test.reset();
    // The recorder belongs to the fixture and not to the window, so it can go on recording after
    // the player is gone.
    const qint64 end = after(800);
    QVERIFY(m_fixture.recorder.peak(closed + SoundRecorder::framesFor(100), end) < 0.003);
}

// Runs the private slots in the order of their declaration. The moc include below is needed
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(RadioTest)
#include "radio_test.moc"
