/*
 * Plays streams through AudioChannel objects and judges them by what a recorder captures from the
 * sound server as well as by the states and metadata they report. The recorder, the station's
 * sources, the playlist server and the channel factory are set up once and shared, while channels
 * put into m_channels live for one test or data row. The recorder's frame count is the common
 * clock: a test notes it before an action, waits for more frames and then measures level, silence
 * or first sound in that range. Small servers with a known pace and content stand in where the
 * station cannot give exact timing.
 */
#include "e2e/soundrecorder.h"
#include "e2e/station.h"
#include "icyserver.h"
#include "loopbackserver.h"
#include "oggchainserver.h"
#include "platform/ffmpegaudiochannel.h"
#include "platform/icydeframer.h"
#include "platform/playlist.h"
#include "support/heldport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

// A small web server for playlists, and for a peer that accepts the
// connection and then never answers.
class PlaylistServer : public LoopbackServer
{
public:
    QMap<QByteArray, QPair<QByteArray, QByteArray>> pages; // path -> (type, body)
    QMap<QByteArray, QByteArray> redirects;                // path -> Location
    // Paths whose body goes out in chunks of 7 bytes, as HTTP/1.1 allows.
    QSet<QByteArray> chunked;

protected:
    // Looks in redirects first, so a path in both maps is redirected, and a path in neither gets a
    // 404. An entry in chunked changes only how a page is framed: the path has to be in pages as
    // well.
    void answer(QTcpSocket *socket, const QByteArray &path, bool &) override
    {
        if (redirects.contains(path)) {
            // The zero length tells the client that the answer is complete. Without it an HTTP/1.1
            // client would have to wait for the connection to close.
            socket->write("HTTP/1.1 302 Found\r\nLocation: " + redirects.value(path) +
                          "\r\nContent-Length: 0\r\n\r\n");
        } else if (!pages.contains(path)) {
            socket->write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        } else if (chunked.contains(path)) {
            // value() returns a copy, and binding it to a const reference keeps that copy alive to
            // the end of the block.
            const auto &[type, body] = pages.value(path);
            QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                             "\r\nTransfer-Encoding: chunked\r\n\r\n";
            // A body of 20 bytes goes out as chunks of 7, 7 and 6. The cuts fall in the middle of
            // lines and addresses, so the client has to join the pieces before it looks for
            // entries.
            for (qsizetype at = 0; at < body.size(); at += 7) {
                const QByteArray piece = body.mid(at, 7);
                // The size is hexadecimal and leaves out the line end after the piece. The ";x=y"
                // is a chunk extension, which a reader has to skip instead of taking it for part
                // of the size.
                out += QByteArray::number(piece.size(), 16) + ";x=y\r\n" + piece + "\r\n";
            }
            // A chunk of size zero ends the body, and the empty line after it ends the message.
            socket->write(out + "0\r\n\r\n");
        } else {
            const auto &[type, body] = pages.value(path);
            socket->write("HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
    }
};

// Qt Test runs initTestCase once before the tests and init and cleanup around each test function
// or data row. A slot ending in _data fills the table for the slot of the same name, which then
// runs once per row and reads its columns with QFETCH.
class AudioChannelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void formatsPlay_data();
    void formatsPlay();
    void metadataAsSent_data();
    void metadataAsSent();
    void metadataChangeArrivesOnce();
    void metadataFramingAnyInterval_data();
    void metadataFramingAnyInterval();
    void playsWithoutGaps();
    void titleWithItsSound();
    void oggStationTitle_data();
    void oggStationTitle();
    void chainedOggPlaysThrough_data();
    void chainedOggPlaysThrough();
    void icyWinsOverOgg_data();
    void icyWinsOverOgg();
    void oggCommentsWithinBounds_data();
    void oggCommentsWithinBounds();
    void icyTitleAfterRebuiltComments();
    void sourceGoneStops();
    void unreachableStops_data();
    void unreachableStops();
    void noSoundServerStops();
    void failedAttemptsLeaveNoFiles_data();
    void failedAttemptsLeaveNoFiles();
    void playlistFollowed_data();
    void playlistFollowed();
    void playlistEntries_data();
    void playlistEntries();
    void stopSilencesAtOnce();
    void volumeHeardAtOnce();
    void volumeReadsBack_data();
    void volumeReadsBack();
    void volumeFollowsTheServer_data();
    void volumeFollowsTheServer();
    void streamNamesTheProgram();

private:
    AudioChannel *playAndWait(const QString &url);
    qint64 waitForFrames(qint64 frames);

    // Stays null when initTestCase skips or fails before it gets that far, so cleanupTestCase
    // tests it before calling release().
    std::unique_ptr<FfmpegAudioChannelFactory> m_factory;
    // Shared by the tests and never restarted between them, so its frame count keeps growing. A
    // range to measure therefore starts from a count noted in the same test, never from zero.
    SoundRecorder m_recorder;
    Station m_station;
    PlaylistServer m_web;
    // Where a connection is refused, for the rows of every table.
    HeldPort m_refusing;
    // Made once in initTestCase, because several tests serve the same tone from their own small
    // servers.
    QByteArray m_toneMp3;
    // The channels of the running test. They are deleted in cleanup and not in the test bodies,
    // since a failed check returns from a test early.
    QList<AudioChannel *> m_channels;
    // The order matters: initTestCase pairs this list by index with its list of formats.
    const QStringList m_mounts{QStringLiteral("/channel.mp3"), QStringLiteral("/channel.aac"),
                               QStringLiteral("/channel.ogg"), QStringLiteral("/channel.opus")};
};

void AudioChannelTest::initTestCase()
{
    // A skip in initTestCase skips the tests of the whole class, so none of them has to ask for
    // the station again.
    if (!m_station.available())
        QSKIP("needs the station and sound fixtures: run through ctest");
    // The process id keeps the name apart from that of another test run going on at the same time.
    // An empty string means success here, as it does for startSource and setTitle below.
    const QString error =
        m_recorder.start(QStringLiteral("channel_test_%1").arg(QCoreApplication::applicationPid()));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Entry i is the format for m_mounts[i], so "/channel.ogg" gets Vorbis and "/channel.opus"
    // gets Opus. A new mount needs an entry in both lists.
    const QStringList formats{QStringLiteral("mp3"), QStringLiteral("aac"),
                              QStringLiteral("vorbis"), QStringLiteral("opus")};
    for (int i = 0; i < m_mounts.size(); ++i) {
        const QString started = m_station.startSource(m_mounts[i], formats[i]);
        QVERIFY2(started.isEmpty(), qPrintable(started));
    }
    // The tests that compare the level before and after a change play this mount and not one of
    // m_mounts.
    const QString tone =
        m_station.startSource(QStringLiteral("/channel-tone.mp3"), QStringLiteral("mp3"), true);
    QVERIFY2(tone.isEmpty(), qPrintable(tone));
    QVERIFY(m_web.listen());
    m_toneMp3 = IcyServer::makeTone(10);
    QVERIFY2(!m_toneMp3.isEmpty(), "ffmpeg made no tone");
    m_factory = std::make_unique<FfmpegAudioChannelFactory>();
    m_factory->initialise();
}

void AudioChannelTest::cleanupTestCase()
{
    // Without the station initTestCase skipped before it started anything, so there is nothing to
    // stop or release.
    if (!m_station.available())
        return;
    if (m_factory)
        m_factory->release();
    for (const QString &mount : m_mounts)
        m_station.stopSource(mount);
    m_station.stopSource(QStringLiteral("/channel-tone.mp3"));
    // sourceGoneStops starts and stops this source itself. Stopping it here as well covers a run
    // in which that test failed between the two.
    m_station.stopSource(QStringLiteral("/channel-drop.mp3"));
}

void AudioChannelTest::init() {}

// Runs after a failed check too, so no channel of one row goes on playing into the recorder while
// the next row measures its level or silence.
void AudioChannelTest::cleanup()
{
    qDeleteAll(m_channels);
    // qDeleteAll leaves the pointers in the list. Without this the next cleanup would delete the
    // same channels again.
    m_channels.clear();
}

// Starts a channel and returns when it plays, when it has given up, or after 15 s, without saying
// which. A caller that needs a playing channel has to compare the state itself. Signals sent up to
// that point are missed by a spy made on the returned channel, so tests that count from the first
// signal create theirs by hand.
AudioChannel *AudioChannelTest::playAndWait(const QString &url)
{
    AudioChannel *channel = m_factory->create(nullptr);
    // Handed over before anything can go wrong, so cleanup deletes the channel whatever comes of
    // the attempt.
    m_channels.append(channel);
    channel->open(url);
    channel->play();
    // The second condition ends the wait early for a failed attempt. It relies on isActive() being
    // true as soon as play() returns, which unreachableStops checks; otherwise the wait would be
    // over at once.
    static_cast<void>(QTest::qWaitFor(
        [&] { return channel->state() == AudioChannel::State::Playing || !channel->isActive(); },
        15000));
    return channel;
}

// Takes an absolute frame count, not a length, so callers add framesFor() to a count they noted.
// The result can lie past the wanted frame, and after 10 s it is whatever the recorder has,
// possibly less. Callers use it as the end of their range, so they measure only recorded sound.
qint64 AudioChannelTest::waitForFrames(qint64 frames)
{
    static_cast<void>(QTest::qWaitFor([&] { return m_recorder.frames() >= frames; }, 10000));
    return m_recorder.frames();
}

void AudioChannelTest::formatsPlay_data()
{
    QTest::addColumn<QString>("mount");
    QTest::newRow("MP3") << QStringLiteral("/channel.mp3");
    QTest::newRow("AAC") << QStringLiteral("/channel.aac");
    QTest::newRow("Ogg Vorbis") << QStringLiteral("/channel.ogg");
    QTest::newRow("Ogg Opus") << QStringLiteral("/channel.opus");
}

void AudioChannelTest::formatsPlay()
{
    QFETCH(QString, mount);
    AudioChannel *channel = playAndWait(m_station.url(mount));
    QCOMPARE(channel->state(), AudioChannel::State::Playing);
    QVERIFY(channel->isActive());
    // Noted only once the state is Playing, so the silence of connecting and buffering does not
    // pull the level down.
    const qint64 from = m_recorder.frames();
    const qint64 to = waitForFrames(from + SoundRecorder::framesFor(700));
    // The limit only tells music from silence. How loud the music is does not matter here.
    QVERIFY2(m_recorder.rms(from, to) > 0.02, "the music is not heard");
    channel->stop();
    // Read without running the event loop in between: stop() takes effect before it returns.
    QVERIFY(!channel->isActive());
}

void AudioChannelTest::metadataAsSent_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QStringLiteral("Sorvane Ensemble - Morning Tide")
                           << QByteArray("StreamTitle='Sorvane Ensemble - Morning Tide';");
    // The semicolon belongs to the title and must not end it. The accents are expected as UTF-8: é
    // is c3 a9, the dash e2 80 93 and ä c3 a4.
    QTest::newRow("semicolon and accents")
        << QStringLiteral("A;B é – Fjäll")
        << QByteArray("StreamTitle='A;B \xc3\xa9 \xe2\x80\x93 Fj\xc3\xa4ll';");
    // The quotes are not escaped in the expected text, so a title cannot be read up to the first
    // quote after its start: that would leave only "Rock ".
    QTest::newRow("quote inside") << QStringLiteral("Rock 'n' Roll")
                                  << QByteArray("StreamTitle='Rock 'n' Roll';");
}

void AudioChannelTest::metadataAsSent()
{
    QFETCH(QString, title);
    QFETCH(QByteArray, expected);
    const QString mount = QStringLiteral("/channel.mp3");
    // Set before the channel connects, so the change does not first have to wait behind sound the
    // server has already sent.
    const QString set = m_station.setTitle(title, mount);
    QVERIFY2(set.isEmpty(), qPrintable(set));
    AudioChannel *channel = playAndWait(m_station.url(mount));
    QCOMPARE(channel->state(), AudioChannel::State::Playing);
    QTRY_COMPARE_WITH_TIMEOUT(channel->metadata(), expected, 8000);
}

void AudioChannelTest::metadataChangeArrivesOnce()
{
    const QString mount = QStringLiteral("/channel.mp3");
    QVERIFY(m_station.setTitle(QStringLiteral("First Title"), mount).isEmpty());
    AudioChannel *channel = playAndWait(m_station.url(mount));
    // Made after playback began, so the signal for the first title may already be past. That is
    // why only the last entry and the neighbouring pairs are checked and not the total count.
    QSignalSpy changes(channel, &AudioChannel::metadataChanged);
    QTRY_COMPARE_WITH_TIMEOUT(channel->metadata(), QByteArray("StreamTitle='First Title';"), 8000);

    QVERIFY(m_station.setTitle(QStringLiteral("Second Title"), mount).isEmpty());
    // A change shows when its sound is heard, as far behind as the server's
    // burst put the listener.
    QTRY_COMPARE_WITH_TIMEOUT(channel->metadata(), QByteArray("StreamTitle='Second Title';"),
                              15000);
    QVERIFY(!changes.isEmpty());
    QCOMPARE(changes.last().first().toByteArray(), QByteArray("StreamTitle='Second Title';"));
    // The server repeats the block about once a second; only changes count.
    const qsizetype seen = changes.size();
    QTest::qWait(2500);
    QCOMPARE(changes.size(), seen);
    // Compares each signal with the one before it, which finds a title told twice in a row. With a
    // single signal the loop does not run.
    for (qsizetype i = 1; i < changes.size(); ++i)
        QVERIFY(changes[i].first() != changes[i - 1].first());
}

void AudioChannelTest::metadataFramingAnyInterval_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("repeatTitle");
    // With an interval of 1 there is a metadata length byte after each byte of sound, so the
    // deframer never gets two bytes of sound in a row. The second row adds the whole title to each
    // block, which makes the metadata far larger than the sound.
    QTest::newRow("a block after every byte") << 1 << false;
    QTest::newRow("title in every block") << 1 << true;
    QTest::newRow("every 7 bytes") << 7 << false;
    QTest::newRow("Icecast's interval") << 16000 << false;
}

// However the server frames its metadata, each title arrives once and in
// order, and the sound between the blocks plays whole.
void AudioChannelTest::metadataFramingAnyInterval()
{
    QFETCH(int, interval);
    QFETCH(bool, repeatTitle);
    IcyServer station(m_toneMp3, interval);
    station.setRepeatTitle(repeatTitle);
    const QByteArray first = "StreamTitle='Framing Ensemble - First';";
    // The two apostrophes stay two in a C++ string, and the title has to come through with both,
    // together with the semicolon and the two bytes of é.
    const QByteArray second = "StreamTitle='Framing Ensemble - Second; it''s \xc3\xa9';";
    station.setTitle("Framing Ensemble - First");
    QVERIFY(station.listen());

    AudioChannel *channel = m_factory->create(nullptr);
    m_channels.append(channel);
    // Connected before open(), unlike with playAndWait, because the list compared below has to
    // include the very first title.
    QSignalSpy changes(channel, &AudioChannel::metadataChanged);
    channel->open(station.url());
    channel->play();
    QTRY_COMPARE_WITH_TIMEOUT(channel->state(), AudioChannel::State::Playing, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(channel->metadata(), first, 5000);
    // Changed only after the first title has been seen. Changed earlier, the first one might never
    // be sent and the list would be short.
    station.setTitle("Framing Ensemble - Second; it''s \xc3\xa9");
    // Heard after the server's burst of four seconds.
    QTRY_COMPARE_WITH_TIMEOUT(channel->metadata(), second, 12000);

    const qint64 from = m_recorder.frames();
    const qint64 to = waitForFrames(from + SoundRecorder::framesFor(1000));
    QList<QByteArray> seen;
    for (const QList<QVariant> &change : changes)
        seen.append(change.first().toByteArray());
    // Comparing the whole list catches a title that is repeated, lost or out of order, where the
    // metadata text alone would show only the latest.
    QCOMPARE(seen, (QList<QByteArray>{first, second}));
    QVERIFY2(m_recorder.rms(from, to) > 0.05, "the tone is not heard");
    // The level alone would hide a short hole: 100 ms missing from 1000 ms lowers the rms by only
    // about 5 percent. The longest silence finds it.
    const qint64 gap = m_recorder.longestSilence(from, to);
    QVERIFY2(gap < SoundRecorder::framesFor(30),
             qPrintable(QStringLiteral("%1 ms gap").arg(SoundRecorder::ms(gap))));
    channel->stop();
}

void AudioChannelTest::playsWithoutGaps()
{
    // A recorder at default buffering lets the null sink take sound in large
    // blocks, as a sound card with deep buffers does: the channel must keep
    // enough queued on the server, and never let the sink find it empty.
    SoundRecorder relaxed;
    const QString error =
        relaxed.start(QStringLiteral("channel_gaps_%1").arg(QCoreApplication::applicationPid()), 0,
                      SoundRecorder::Streams::NameTheSink);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Only this channel plays to the relaxed recorder.
    m_factory->setSink(relaxed.sink().toUtf8());
    AudioChannel *channel = m_factory->create(nullptr);
    // Reset right after create(), so that channels made by later tests do not go to this recorder,
    // which is gone when the test returns.
    m_factory->setSink({});
    m_channels.append(channel);
    // In place before open(), so the list checked below starts with the first change of state.
    QSignalSpy states(channel, &AudioChannel::stateChanged);
    channel->open(m_station.url(QStringLiteral("/channel.mp3")));
    channel->play();
    // firstSound() gives a negative value while there is no sound yet. The search starts at 0
    // because this recorder is new and nothing else plays to it.
    static_cast<void>(QTest::qWaitFor([&] { return relaxed.firstSound(0) >= 0; }, 10000));
    const qint64 from = relaxed.firstSound(0);
    QVERIFY(from >= 0);
    static_cast<void>(QTest::qWaitFor(
        [&] { return relaxed.frames() >= from + SoundRecorder::framesFor(12000); }, 20000));
    const qint64 to = relaxed.frames();
    // The wait asks for 12 s but 10 s are enough, so a recorder that runs somewhat late on a busy
    // machine does not fail the test.
    QVERIFY(to - from >= SoundRecorder::framesFor(10000));
    QCOMPARE(channel->state(), AudioChannel::State::Playing);
    QList<AudioChannel::State> seen;
    for (const QList<QVariant> &change : states)
        seen.append(change.first().value<AudioChannel::State>());
    // The single entry means that the channel went straight to Playing and never left it. A stall
    // would add entries even if it was too short to be heard.
    QCOMPARE(seen, QList<AudioChannel::State>{AudioChannel::State::Playing});
    // An underrun loses at least one server request (250 ms); a 10 ms window
    // of silence never occurs in the music.
    const qint64 gap = relaxed.longestSilence(from, to, 0.001);
    QVERIFY2(gap < SoundRecorder::framesFor(30),
             qPrintable(QStringLiteral("%1 ms gap").arg(SoundRecorder::ms(gap))));
    // Stopped here and not left to cleanup, which runs only after the relaxed recorder has been
    // destroyed at the end of this function.
    channel->stop();
}

// The server is seconds ahead of what is heard (its burst on connect): a
// title that changes with the song comes when the song is heard, not when
// its block arrives.
void AudioChannelTest::titleWithItsSound()
{
    // Amplitude 0.0 still gives a proper MP3 stream, so the channel plays and counts as playing,
    // yet the first sound above the limit can only be the tone that follows.
    const QByteArray silence = IcyServer::makeTone(10, 0.0);
    QVERIFY2(!silence.isEmpty(), "ffmpeg made no silence");
    IcyServer station(silence, 8000);
    station.setTitle("Quiet Ensemble - Before");
    QVERIFY(station.listen());
    AudioChannel *channel = m_factory->create(nullptr);
    m_channels.append(channel);
    QList<QPair<QByteArray, qint64>> arrivals;
    // Stores the recorder's frame count with each title, which puts titles and sound on the same
    // clock and makes them comparable below.
    connect(channel, &AudioChannel::metadataChanged, this, [&](const QByteArray &metadata) {
        arrivals.append({metadata, m_recorder.frames()});
    });
    channel->open(station.url());
    channel->play();
    QTRY_COMPARE_WITH_TIMEOUT(channel->state(), AudioChannel::State::Playing, 15000);
    // The first block names what plays from the start.
    QCOMPARE(channel->metadata(), QByteArray("StreamTitle='Quiet Ensemble - Before';"));
    QTest::qWait(1000);

    // Noted before the song changes, so that the search for the first sound covers all of the new
    // song.
    const qint64 changed = m_recorder.frames();
    // Changes title and sound in one call, so that the title belongs to the point where the tone
    // begins.
    station.startSong("Tone Ensemble - After", m_toneMp3);
    QTRY_COMPARE_WITH_TIMEOUT(channel->metadata(),
                              QByteArray("StreamTitle='Tone Ensemble - After';"), 20000);
    qint64 heard = -1;
    // The condition is evaluated again on each try, so heard holds the position found when the
    // wait ends.
    QTRY_VERIFY_WITH_TIMEOUT((heard = m_recorder.firstSound(changed, 0.05)) >= 0, 10000);
    // One arrival for each of the two titles. Repeated blocks in between must not add any.
    QCOMPARE(arrivals.size(), 2);
    const qint64 shown = arrivals.last().second;
    // It used to come with the block, as early as the server is ahead (four
    // seconds); the bounds leave a busy machine room either way.
    QVERIFY2(shown >= heard - SoundRecorder::framesFor(1000) &&
                 shown <= heard + SoundRecorder::framesFor(2000),
             qPrintable(QStringLiteral("title %1 ms after its sound was heard")
                            .arg(SoundRecorder::ms(shown - heard))));
    channel->stop();
}

void AudioChannelTest::oggStationTitle_data()
{
    QTest::addColumn<QString>("mount");
    QTest::newRow("Ogg Vorbis") << QStringLiteral("/channel.ogg");
    QTest::newRow("Ogg Opus") << QStringLiteral("/channel.opus");
}

// Icecast sends an Ogg stream's comments, not ICY metadata: they become the
// metadata text, and the sound plays.
void AudioChannelTest::oggStationTitle()
{
    QFETCH(QString, mount);
    AudioChannel *channel = playAndWait(m_station.url(mount));
    QCOMPARE(channel->state(), AudioChannel::State::Playing);
    // The comments arrive in the "StreamTitle='...';" form that ICY metadata has, so whoever reads
    // metadata() need not know which kind of stream it is.
    QTRY_COMPARE_WITH_TIMEOUT(channel->metadata(),
                              QByteArray("StreamTitle='Sorvane Ensemble - Morning Tide';"), 5000);
    const qint64 from = m_recorder.frames();
    const qint64 to = waitForFrames(from + SoundRecorder::framesFor(700));
    QVERIFY2(m_recorder.rms(from, to) > 0.02, "the music is not heard");
    channel->stop();
}

void AudioChannelTest::chainedOggPlaysThrough_data()
{
    QTest::addColumn<QList<QByteArray>>("tracks");
    QTest::addColumn<QList<QByteArray>>("titles");
    const QStringList first{QStringLiteral("ARTIST=Chain Artist"), QStringLiteral("TITLE=First")};
    // Neighbouring tracks differ in sample rate, channels or codec, so what was set up for one
    // track does not fit the next. The different pitches have no part in the checks.
    const QList<QByteArray> rates{
        OggChainServer::makeTrack(QStringLiteral("libvorbis"), 440, 44100, 2, 3, first),
        OggChainServer::makeTrack(QStringLiteral("libvorbis"), 660, 22050, 1, 3,
                                  {QStringLiteral("TITLE=Second's Song; live")}),
        OggChainServer::makeTrack(QStringLiteral("libopus"), 550, 48000, 2, 3,
                                  {QStringLiteral("ARTIST=Third Ensemble")})};
    QTest::newRow("Vorbis 44.1 kHz stereo, Vorbis 22.05 kHz mono, Opus 48 kHz")
        << rates
        << QList<QByteArray>{"StreamTitle='Chain Artist - First';",
                             "StreamTitle='Second's Song; live';", "StreamTitle='Third Ensemble';"};
    // Opus's decoder cannot change its channels on its own.
    const QList<QByteArray> channels{
        OggChainServer::makeTrack(QStringLiteral("libopus"), 440, 48000, 2, 3, first),
        OggChainServer::makeTrack(QStringLiteral("libopus"), 660, 48000, 1, 3,
                                  {QStringLiteral("ARTIST=Mono"), QStringLiteral("TITLE=Two")})};
    QTest::newRow("Opus stereo, Opus mono")
        << channels
        << QList<QByteArray>{"StreamTitle='Chain Artist - First';", "StreamTitle='Mono - Two';"};
}

// A chained Ogg stream, as Icecast relays a playlist of Ogg files: each
// track's title in order, the sound whole across every change of codec, rate
// or channels, on the one connection.
void AudioChannelTest::chainedOggPlaysThrough()
{
    QFETCH(QList<QByteArray>, tracks);
    QFETCH(QList<QByteArray>, titles);
    // A chained Ogg stream is nothing but complete streams one after another, so joining the files
    // is enough.
    QByteArray body;
    for (const QByteArray &track : tracks) {
        QVERIFY2(!track.isEmpty(), "ffmpeg made no track");
        body += track;
    }
    // Most of the body at once, as a relay with a large burst sends it.
    OggChainServer station(body, "application/ogg", 5.0);
    QVERIFY(station.listen());
    AudioChannel *channel = m_factory->create(nullptr);
    m_channels.append(channel);
    QSignalSpy changes(channel, &AudioChannel::metadataChanged);
    QSignalSpy states(channel, &AudioChannel::stateChanged);
    QList<qint64> arrivals;
    connect(channel, &AudioChannel::metadataChanged, this,
            [&] { arrivals.append(m_recorder.frames()); });
    const qint64 start = m_recorder.frames();
    channel->open(station.url());
    channel->play();
    QTRY_COMPARE_WITH_TIMEOUT(channel->state(), AudioChannel::State::Playing, 15000);
    // The whole body plays out, then the stream ends.
    QTRY_VERIFY_WITH_TIMEOUT(!channel->isActive(), int(station.duration() * 1000) + 15000);
    // Another 200 ms are recorded so that the sound is seen to end within the recording, which the
    // check of to against end needs.
    const qint64 end = waitForFrames(m_recorder.frames() + SoundRecorder::framesFor(200));

    QList<QByteArray> seen;
    for (const QList<QVariant> &change : changes)
        seen.append(change.first().toByteArray());
    // Compares all titles in order, so one that was skipped, doubled or told at the wrong track
    // shows up.
    QCOMPARE(seen, titles);
    // A second connection would mean that a change of track was bridged by connecting again
    // instead of reading on.
    QCOMPARE(station.connections(), 1);
    for (const QList<QVariant> &state : states)
        QVERIFY(state.first().value<AudioChannel::State>() != AudioChannel::State::Stalled);

    const qint64 from = m_recorder.firstSound(start);
    QVERIFY(from >= 0);
    qint64 to = from;
    // Steps from sound to sound, at least 10 ms at a time, until none follows, so that to ends on
    // the last sound found. With sound from 1000 to 1035 ms it takes the values 1000, 1010, 1020
    // and 1030.
    for (qint64 at = from; (at = m_recorder.firstSound(at + SoundRecorder::framesFor(10))) >= 0;)
        to = at;
    QVERIFY(to < end);
    // Measured only between the first and the last sound, because the silence before the start and
    // after the end would otherwise count as a gap.
    const qint64 gap = m_recorder.longestSilence(from, to);
    QVERIFY2(gap < SoundRecorder::framesFor(30),
             qPrintable(QStringLiteral("%1 ms gap").arg(SoundRecorder::ms(gap))));
    // Every track is heard whole: nothing was skipped at a change.
    const qint64 heard = SoundRecorder::ms(to - from);
    const qint64 sent = qint64(station.duration() * 1000);
    // For 9000 ms sent, between 8851 and 9149 ms have to be heard. A track cut short or partly
    // repeated falls outside, even if it leaves no silence.
    QVERIFY2(qAbs(heard - sent) < 150,
             qPrintable(QStringLiteral("%1 ms heard of %2 ms").arg(heard).arg(sent)));
    // Each title comes as its track is heard, although the server is five
    // seconds ahead; generous bounds for a busy machine.
    QCOMPARE(arrivals.size(), station.trackStarts().size());
    for (qsizetype i = 0; i < arrivals.size(); ++i) {
        // The server counts its track starts in seconds from the beginning of the body, so they
        // are added to the first sound heard. A track starting at 3.0 s may have its title from
        // 2000 to 5000 ms after that sound.
        const qint64 begins =
            from + SoundRecorder::framesFor(qint64(station.trackStarts()[i] * 1000));
        QVERIFY2(arrivals[i] >= begins - SoundRecorder::framesFor(1000) &&
                     arrivals[i] <= begins + SoundRecorder::framesFor(2000),
                 qPrintable(QStringLiteral("title %1 came %2 ms after its track began")
                                .arg(i + 1)
                                .arg(SoundRecorder::ms(arrivals[i] - begins))));
    }
}

void AudioChannelTest::icyWinsOverOgg_data()
{
    QTest::addColumn<QByteArray>("icyTitle");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("server sends a title") << QByteArray("Icy Artist - Icy Song")
                                          << QByteArray("StreamTitle='Icy Artist - Icy Song';");
    // Framing alone does not silence the comments: as long as the blocks carry no title, the one
    // from the Ogg stream is used.
    QTest::newRow("server's blocks are empty")
        << QByteArray() << QByteArray("StreamTitle='Ogg Artist - Ogg Song';");
}

// A server that frames ICY metadata into an Ogg stream: its titles win over
// the comments, and the comments never show first.
void AudioChannelTest::icyWinsOverOgg()
{
    QFETCH(QByteArray, icyTitle);
    QFETCH(QByteArray, expected);
    const double seconds = 4;
    const QByteArray track = OggChainServer::makeTrack(
        QStringLiteral("libvorbis"), 440, 44100, 2, seconds,
        {QStringLiteral("ARTIST=Ogg Artist"), QStringLiteral("TITLE=Ogg Song")});
    QVERIFY(!track.isEmpty());
    // Looped, the file is a chained stream of the same track.
    IcyServer station(track, 16000, int(double(track.size()) / seconds));
    if (!icyTitle.isEmpty())
        station.setTitle(icyTitle);
    QVERIFY(station.listen());
    AudioChannel *channel = m_factory->create(nullptr);
    m_channels.append(channel);
    QSignalSpy changes(channel, &AudioChannel::metadataChanged);
    channel->open(station.url());
    channel->play();
    QTRY_COMPARE_WITH_TIMEOUT(channel->state(), AudioChannel::State::Playing, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(channel->metadata(), expected, 5000);
    // Past the end of the track, into its next round.
    const qint64 from = m_recorder.frames();
    // The channel is already playing when from is noted, so waiting for the full length of the
    // track is sure to cross its end.
    const qint64 to = waitForFrames(from + SoundRecorder::framesFor(int(seconds * 1000)));
    // The comments come again with each round of the track. One signal in all means that neither
    // those repeats nor, in the first row, the comments at the start were told.
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().first().toByteArray(), expected);
    QVERIFY(channel->isActive());
    QVERIFY2(m_recorder.rms(from, to) > 0.05, "the tone is not heard");
    channel->stop();
}

void AudioChannelTest::oggCommentsWithinBounds_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("comments");
    QTest::addColumn<QByteArray>("metadata");
    // "Big - " takes 6 bytes, so the text between the quotes is exactly kMaxBlockBytes long. The
    // limit holds for artist and title together, and what goes beyond it is cut off.
    const QByteArray longTitle =
        "StreamTitle='Big - " + QByteArray(IcyDeframer::kMaxBlockBytes - 6, 't') + "';";
    for (const QString codec : {"libvorbis", "libopus"}) {
        QTest::newRow(qPrintable(codec + QStringLiteral(", a title of 10 MiB")))
            << codec << "huge title" << longTitle;
        QTest::newRow(qPrintable(codec + QStringLiteral(", 100,000 fields")))
            << codec << "many fields" << QByteArray("StreamTitle='Many';");
    }
}

// A station whose comments are out of all measure plays, at once, and names
// its song within what an ICY block could: the demuxer used to take each
// field into a dictionary of its own for a full core's 20 s, and the whole
// title on to the window.
void AudioChannelTest::oggCommentsWithinBounds()
{
    QFETCH(QString, codec);
    QFETCH(QString, comments);
    QFETCH(QByteArray, metadata);
    QList<QByteArray> fields;
    if (comments == u"huge title") {
        fields = {"ARTIST=Big", "TITLE=" + QByteArray(10 * 1024 * 1024, 't')};
    } else {
        // The title is the first of the fields and the rest are short, so here it is the number of
        // fields that counts and not their size.
        fields = {"TITLE=Many"};
        for (int i = 0; i < 100000; ++i)
            fields.append("K" + QByteArray::number(i) + "=v");
    }
    // The track is made without comments and gets the fields written into it afterwards.
    const QByteArray track = OggChainServer::withComments(
        OggChainServer::makeTrack(codec, 440, 48000, 2, 6, {}), fields);
    fields.clear();
    QVERIFY(!track.isEmpty());
    OggChainServer station(track);
    QVERIFY(station.listen());
    // playAndWait gives up after 15 s, so a channel that needed 20 s to read the comments would
    // fail the state check below.
    AudioChannel *channel = playAndWait(station.url());
    // Compared before the state, so that a failed attempt shows its reason and not only that it is
    // not playing.
    QCOMPARE(channel->errorString(), QString());
    QCOMPARE(channel->state(), AudioChannel::State::Playing);
    QTRY_COMPARE_WITH_TIMEOUT(channel->metadata(), metadata, 5000);
    const qint64 from = m_recorder.frames();
    const qint64 to = waitForFrames(from + SoundRecorder::framesFor(700));
    QVERIFY2(m_recorder.rms(from, to) > 0.05, "the tone is not heard");
    channel->stop();
}

// The comments that go on rebuilt are far shorter than they came: a title
// that the server frames into the body after them is still told when the
// sound that follows its block is heard.
void AudioChannelTest::icyTitleAfterRebuiltComments()
{
    const double seconds = 10;
    // Below what counts as heard, and as many bytes as sound.
    const QByteArray quiet = OggChainServer::withComments(
        OggChainServer::makeTrack(QStringLiteral("libopus"), 440, 48000, 2, seconds, {}, 0.001),
        {"TITLE=Quiet", "METADATA_BLOCK_PICTURE=" + QByteArray(120 * 1024, 'p')});
    const QByteArray tone =
        OggChainServer::makeTrack(QStringLiteral("libopus"), 440, 48000, 2, seconds, {});
    QVERIFY(!quiet.isEmpty() && !tone.isEmpty());
    // The pace counts the comments too, so the whole track, picture included, is sent in the time
    // it takes to play.
    IcyServer station(quiet, 16000, int(double(quiet.size()) / seconds));
    station.setTitle("Quiet Ensemble - Before");
    QVERIFY(station.listen());
    AudioChannel *channel = m_factory->create(nullptr);
    m_channels.append(channel);
    QList<QPair<QByteArray, qint64>> arrivals;
    connect(channel, &AudioChannel::metadataChanged, this, [&](const QByteArray &metadata) {
        arrivals.append({metadata, m_recorder.frames()});
    });
    channel->open(station.url());
    channel->play();
    QTRY_COMPARE_WITH_TIMEOUT(channel->state(), AudioChannel::State::Playing, 15000);
    QCOMPARE(channel->metadata(), QByteArray("StreamTitle='Quiet Ensemble - Before';"));
    QTest::qWait(1000);

    // From here on the first sound above 0.05 is the new song, since the quiet track stays far
    // below that.
    const qint64 changed = m_recorder.frames();
    station.startSong("Tone Ensemble - After", tone);
    QTRY_COMPARE_WITH_TIMEOUT(channel->metadata(),
                              QByteArray("StreamTitle='Tone Ensemble - After';"), 20000);
    qint64 heard = -1;
    QTRY_VERIFY_WITH_TIMEOUT((heard = m_recorder.firstSound(changed, 0.05)) >= 0, 10000);
    QCOMPARE(arrivals.size(), 2);
    const qint64 shown = arrivals.last().second;
    // The margins of one and two seconds are well below the 5 s that the dropped picture would
    // shift the title by, so a wrong position fails in either direction.
    QVERIFY2(shown >= heard - SoundRecorder::framesFor(1000) &&
                 shown <= heard + SoundRecorder::framesFor(2000),
             qPrintable(QStringLiteral("title %1 ms after its sound was heard")
                            .arg(SoundRecorder::ms(shown - heard))));
    channel->stop();
}

void AudioChannelTest::sourceGoneStops()
{
    // A mount of its own, because the sources in m_mounts have to stay up for the other tests.
    const QString mount = QStringLiteral("/channel-drop.mp3");
    QVERIFY(m_station.startSource(mount).isEmpty());
    AudioChannel *channel = playAndWait(m_station.url(mount));
    QCOMPARE(channel->state(), AudioChannel::State::Playing);
    // Made while the channel plays, so what it sees is only the way from Playing to the end.
    QSignalSpy states(channel, &AudioChannel::stateChanged);
    QVERIFY(m_station.stopSource(mount).isEmpty());
    // What is buffered plays out first.
    QTRY_VERIFY_WITH_TIMEOUT(!channel->isActive(), 20000);
    QCOMPARE(channel->state(), AudioChannel::State::Stopped);
    QVERIFY(!states.isEmpty());
    // The last signal has to agree with state(). The channel ends without a call to stop(), so a
    // listener learns of it only from this signal.
    QCOMPARE(states.last().first().value<AudioChannel::State>(), AudioChannel::State::Stopped);
}

void AudioChannelTest::unreachableStops_data()
{
    QTest::addColumn<QString>("url");
    // The rows below build an address from the port, so without one the table must not be filled.
    QVERIFY(m_refusing.port());
    const quint16 port = m_refusing.port();
    QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1/sorvane").arg(port);
    QTest::newRow("no such mount") << m_station.url(QStringLiteral("/nothing-here"));
    QTest::newRow("not audio") << m_station.url(QStringLiteral("/status-json.xsl"));
    QTest::newRow("peer never answers") << m_web.url(QStringLiteral("/silent"));
    // A local file must end like the failed connections and not be opened, although a media
    // library could read one.
    QTest::newRow("not a web address") << QStringLiteral("file:///etc/passwd");
}

void AudioChannelTest::unreachableStops()
{
    QFETCH(QString, url);
    AudioChannel *channel = m_factory->create(nullptr);
    m_channels.append(channel);
    // playAndWait would return too late for this spy: the attempt may be over by then, and its
    // signal has to be counted.
    QSignalSpy states(channel, &AudioChannel::stateChanged);
    channel->open(url);
    channel->play();
    // Even a hopeless address is active at first. The failure is told later, through the event
    // loop, and not by play() itself.
    QVERIFY(channel->isActive());
    // The attempt is bounded (10 s); the margin is for a busy machine.
    QTRY_VERIFY_WITH_TIMEOUT(!channel->isActive(), 16000);
    QCOMPARE(channel->state(), AudioChannel::State::Stopped);
    // Exactly one signal: a failed attempt never reports Playing on its way and does not tell the
    // stop twice.
    QCOMPARE(states.size(), 1);
    QCOMPARE(states.first().first().value<AudioChannel::State>(), AudioChannel::State::Stopped);
}

void AudioChannelTest::noSoundServerStops()
{
    const QByteArray saved = qgetenv("PULSE_SERVER");
    // The path does not exist, so connecting to the sound server fails while the stream itself is
    // there.
    qputenv("PULSE_SERVER", "unix:/nonexistent/sorvane/native");
    AudioChannel *channel = m_factory->create(nullptr);
    m_channels.append(channel);
    channel->open(m_station.url(QStringLiteral("/channel.mp3")));
    // Set while there is no stream on a sound server that could hold the volume, so the channel
    // has to remember it. It is read back after the attempt has failed.
    channel->setVolume(0.5f);
    channel->play();
    // The worker reads the variable when it connects: keep it until then.
    QTRY_VERIFY_WITH_TIMEOUT(!channel->isActive(), 12000);
    qputenv("PULSE_SERVER", saved);
    QCOMPARE(channel->volume(), 0.5f);
    // The channel has already ended by itself, so this also covers stop() on one that is no longer
    // running.
    channel->stop();
    // The worker must be gone too, not hang on.
    m_factory->release();
}

namespace {

// Counts this process's open descriptors by the links the kernel lists for them. System is needed
// because the links of sockets and pipes lead to no file, and Files alone would leave them out.
qsizetype openFiles()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

} // namespace

void AudioChannelTest::failedAttemptsLeaveNoFiles_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("soundServer");
    QVERIFY(m_refusing.port());
    const quint16 port = m_refusing.port();
    // The answer comes while the sound server connection is still being
    // set up, as when the station's source is away.
    QTest::newRow("no such mount") << m_station.url(QStringLiteral("/nothing-here")) << true;
    QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1/sorvane").arg(port) << true;
    // The mount is a good one here, so the attempt fails on the side of the sound and not on that
    // of the network.
    QTest::newRow("no sound server") << m_station.url(QStringLiteral("/channel.mp3")) << false;
}

// An outage is a long run of failed attempts: none may leave anything open.
void AudioChannelTest::failedAttemptsLeaveNoFiles()
{
    QFETCH(QString, url);
    QFETCH(bool, soundServer);
    const QByteArray saved = qgetenv("PULSE_SERVER");
    if (!soundServer)
        qputenv("PULSE_SERVER", "unix:/nonexistent/sorvane/native");
    // The channel belongs to the lambda and not to m_channels, so it is destroyed before the next
    // attempt and before the files are counted. The result tells whether the attempt ended within
    // 16 s.
    auto attempt = [&] {
        std::unique_ptr<AudioChannel> channel(m_factory->create(nullptr));
        channel->open(url);
        channel->play();
        return QTest::qWaitFor([&] { return !channel->isActive(); }, 16000);
    };
    // What the libraries open once and keep is no leak.
    QVERIFY(attempt());
    // Released before both counts, so that what the factory still holds for finished channels is
    // in neither of them. The factory can be used again afterwards, as the attempts below do.
    m_factory->release();
    const qsizetype before = openFiles();
    // One descriptor lost per attempt would show as 40 more, far too many to be mistaken for
    // something a library opened once.
    constexpr int kAttempts = 40;
    for (int i = 0; i < kAttempts; ++i)
        QVERIFY(attempt());
    m_factory->release();
    qputenv("PULSE_SERVER", saved);
    const qsizetype after = openFiles();
    // Fewer files than before are fine; only growth is a leak.
    QVERIFY2(after <= before,
             qPrintable(QStringLiteral("%1 files open before %2 failed attempts, %3 after")
                            .arg(before)
                            .arg(kAttempts)
                            .arg(after)));
}

void AudioChannelTest::playlistFollowed_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("body");
    QVERIFY(m_refusing.port());
    const QByteArray dead = m_refusing.url(QStringLiteral("/gone")).toUtf8();
    const QByteArray live = m_station.url(QStringLiteral("/channel.mp3")).toUtf8();
    // The first address refuses the connection, so the channel plays only if it goes on to the
    // second entry.
    QTest::newRow("pls, first entry dead")
        << QByteArray("/radio.pls") << QByteArray("audio/x-scpls")
        << "[playlist]\r\nNumberOfEntries=2\r\nFile1=" + dead + "\r\nTitle1=Gone\r\nFile2=" + live +
               "\r\nTitle2=Sorvane\r\nVersion=2\r\n";
    // The server calls this plain text, so the type does not tell that it is a playlist.
    QTest::newRow("m3u, first entry dead")
        << QByteArray("/radio.m3u") << QByteArray("text/plain")
        << "#EXTM3U\n#EXTINF:-1,Gone\n" + dead + "\n#EXTINF:-1,Sorvane\n" + live + "\n";
    // The path has no ending here, so the type is what gives the playlist away.
    QTest::newRow("pls known by its type") << QByteArray("/listen") << QByteArray("audio/x-scpls")
                                           << "[playlist]\nFile1=" + live + "\n";
    // The entry has no host and leads to the page that the first row put on the same server, so
    // two lists have to be read before there is sound.
    QTest::newRow("playlist of a playlist")
        << QByteArray("/outer.m3u") << QByteArray("audio/x-mpegurl") << QByteArray("/radio.pls\n");
    QTest::newRow("chunked body") << QByteArray("/chunked.pls") << QByteArray("audio/x-scpls")
                                  << "[playlist]\r\nNumberOfEntries=2\r\nFile1=" + dead +
                                         "\r\nFile2=" + live + "\r\n";
    // Relative entries resolve against where the redirect led.
    QTest::newRow("redirected, relative entry")
        << QByteArray("/moved") << QByteArray("audio/x-mpegurl") << QByteArray("live.m3u\n");
}

void AudioChannelTest::playlistFollowed()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, body);
    m_web.pages.insert(path, {type, body});
    // m_web keeps its pages from row to row. This row needs the one the first row put there, so it
    // stops here when it is run on its own.
    if (path == "/outer.m3u")
        QVERIFY(m_web.pages.contains("/radio.pls"));
    if (path == "/chunked.pls")
        m_web.chunked.insert(path);
    if (path == "/moved") {
        m_web.pages.remove(path);
        // From /lists/index.m3u the entry live.m3u leads to /lists/live.m3u, which exists.
        // Resolved against /moved it would be /live.m3u, which gets a 404.
        m_web.redirects.insert(path, "/lists/index.m3u");
        m_web.pages.insert("/lists/index.m3u", {type, body});
        m_web.pages.insert("/lists/live.m3u",
                           {type, m_station.url(QStringLiteral("/channel.mp3")).toUtf8() + "\n"});
    }
    AudioChannel *channel = playAndWait(m_web.url(QString::fromLatin1(path)));
    QCOMPARE(channel->state(), AudioChannel::State::Playing);
    const qint64 from = m_recorder.frames();
    const qint64 to = waitForFrames(from + SoundRecorder::framesFor(500));
    QVERIFY(m_recorder.rms(from, to) > 0.02);
}

void AudioChannelTest::playlistEntries_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected");
    // The column carries the kind as an int, so the enum need not be known to Qt's meta-type
    // system. playlistEntries casts it back.
    const auto pls = int(Playlist::Kind::Pls);
    const auto m3u = int(Playlist::Kind::M3u);
    // The second entry comes first in the text and the key of the other is in lower case, so the
    // order has to come from the numbers and the case must not matter.
    QTest::newRow("pls in number order")
        << pls << QByteArray("[playlist]\nFile2=http://b/2\nfile1=http://a/1\n")
        << QStringList{"http://a/1", "http://b/2"};
    QTest::newRow("pls with BOM and CRLF")
        << pls << QByteArray("\xEF\xBB\xBF[playlist]\r\nFile1=http://a/x\r\n")
        << QStringList{"http://a/x"};
    // There is no [playlist] line either, and the entry that remains is the third: a dropped one
    // does not end the list.
    QTest::newRow("pls drops other schemes")
        << pls << QByteArray("File1=file:///etc/passwd\nFile2=pipe:0\nFile3=https://ok/s\n")
        << QStringList{"https://ok/s"};
    QTest::newRow("m3u relative resolved")
        << m3u << QByteArray("#EXTM3U\n\nstream.mp3\n/abs\n")
        << QStringList{"http://host/dir/stream.mp3", "http://host/abs"};
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    // One line has a control byte in the middle and the other a zero, so neither is used.
    QTest::newRow("m3u with control bytes")
        << m3u << QByteArray("http://a/\x01x\nhttp://b/ok\0junk", 29) << QStringList{};
    // An "#EXT-X-" tag marks the list as HLS. Without that rule seg1.ts would resolve to a valid
    // http address and be taken for a station.
    QTest::newRow("HLS is not followed")
        << m3u << QByteArray("#EXTM3U\n#EXT-X-VERSION:3\nseg1.ts\n") << QStringList{};
    QTest::newRow("nothing usable")
        << m3u << QByteArray("#EXTM3U\n#EXTINF:-1,x\n\n  \nmailto:a@b\njavascript:x\n")
        << QStringList{};
    QByteArray many;
    for (int i = 0; i < 1000; ++i)
        many += "http://h/" + QByteArray::number(i) + "\n";
    QStringList first;
    // Expects the first kMaxEntries addresses, not merely that many, so the list is cut at its
    // end. The limit has to stay at or below the 1000 lines made above.
    for (int i = 0; i < Playlist::kMaxEntries; ++i)
        first << QStringLiteral("http://h/%1").arg(i);
    QTest::newRow("bounded count") << m3u << many << first;
    // The 5000 letters would otherwise count as a relative address. Only that line is dropped, and
    // reading goes on with the next one.
    QTest::newRow("overlong line skipped") << m3u << QByteArray(5000, 'a') + "\nhttp://h/ok\n"
                                           << QStringList{"http://h/ok"};
}

void AudioChannelTest::playlistEntries()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);
    QStringList got;
    for (const QUrl &url : Playlist::entries(Playlist::Kind(kind), text,
                                             QUrl(QStringLiteral("http://host/dir/list"))))
        got << url.toString();
    QCOMPARE(got, expected);
}

void AudioChannelTest::stopSilencesAtOnce()
{
    AudioChannel *channel = playAndWait(m_station.url(QStringLiteral("/channel-tone.mp3")));
    QCOMPARE(channel->state(), AudioChannel::State::Playing);
    // Let it play long enough for the server's buffer to be full.
    const qint64 before = waitForFrames(m_recorder.frames() + SoundRecorder::framesFor(1500));
    // Makes sure that the tone was there just before the stop. Without it the silence measured
    // afterwards would prove nothing.
    QVERIFY(m_recorder.rms(before - SoundRecorder::framesFor(300), before) > 0.05);
    // Noted before stop() is called, so the time the call itself takes counts against the 60 ms
    // allowed below.
    const qint64 stopped = m_recorder.frames();
    channel->stop();
    QCOMPARE(channel->state(), AudioChannel::State::Stopped);
    const qint64 end = waitForFrames(stopped + SoundRecorder::framesFor(1000));
    // Nothing of the two buffered seconds may follow; the margin covers the
    // recorder's own delay.
    const qint64 sound = m_recorder.firstSound(stopped + SoundRecorder::framesFor(60), 0.003);
    QVERIFY2(
        sound < 0,
        qPrintable(
            QStringLiteral("sound %1 ms after stop()").arg(SoundRecorder::ms(sound - stopped))));
    QVERIFY(m_recorder.peak(stopped + SoundRecorder::framesFor(60), end) < 0.003);
}

void AudioChannelTest::volumeHeardAtOnce()
{
    AudioChannel *channel = playAndWait(m_station.url(QStringLiteral("/channel-tone.mp3")));
    QCOMPARE(channel->state(), AudioChannel::State::Playing);
    const qint64 full = waitForFrames(m_recorder.frames() + SoundRecorder::framesFor(1500));
    // Only the last 500 ms of the 1500 are measured, which leaves the start of playback out of the
    // reference level.
    const double fullLevel = m_recorder.rms(full - SoundRecorder::framesFor(500), full);
    // The level is the divisor of the ratio below, so it has to be clearly above zero.
    QVERIFY(fullLevel > 0.05);

    const qint64 halved = m_recorder.frames();
    channel->setVolume(0.5f);
    const qint64 afterHalf = waitForFrames(halved + SoundRecorder::framesFor(700));
    // Linear amplitude, as the slider means it; heard within 150 ms although
    // two seconds are buffered.
    const double halfLevel = m_recorder.rms(halved + SoundRecorder::framesFor(150), afterHalf);
    // The ratio has to lie between 0.45 and 0.55. If the value reached the server as a step of its
    // cubic scale, 0.5 would be heard as 0.5 * 0.5 * 0.5 = 0.125.
    QVERIFY2(qAbs(halfLevel / fullLevel - 0.5) < 0.05,
             qPrintable(QStringLiteral("level ratio %1").arg(halfLevel / fullLevel)));

    const qint64 muted = m_recorder.frames();
    channel->setVolume(0.0f);
    const qint64 afterMute = waitForFrames(muted + SoundRecorder::framesFor(600));
    // Takes the peak and not the rms, so that a short burst is not averaged away.
    QVERIFY(m_recorder.peak(muted + SoundRecorder::framesFor(150), afterMute) < 0.002);
    QCOMPARE(channel->volume(), 0.0f);
}

void AudioChannelTest::volumeReadsBack_data()
{
    QTest::addColumn<float>("set");
    QTest::addColumn<float>("expected");
    QTest::newRow("half") << 0.5f << 0.5f;
    QTest::newRow("odd step") << 0.37f << 0.37f;
    // Values outside the range are brought to its nearer end, 1.7 to 1 and -0.2 to 0. A NaN
    // compares false with both ends and would slip through a plain clamp, so it has a row of its
    // own.
    QTest::newRow("above full") << 1.7f << 1.0f;
    QTest::newRow("below silent") << -0.2f << 0.0f;
    QTest::newRow("not a number") << float(qQNaN()) << 0.0f;
}

void AudioChannelTest::volumeReadsBack()
{
    QFETCH(float, set);
    QFETCH(float, expected);
    AudioChannel *channel = m_factory->create(nullptr);
    m_channels.append(channel);
    // Set once before open() and once after it. Neither time is there playback, so volume() has to
    // answer without a stream on the sound server.
    channel->setVolume(set);
    QCOMPARE(channel->volume(), expected);
    channel->open(m_station.url(QStringLiteral("/channel.mp3")));
    channel->setVolume(set);
    QCOMPARE(channel->volume(), expected);
}

namespace {

// This process's playback stream on the sound server, as pactl reports it;
// empty when there is none.
QJsonObject ownSinkInput()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("--format=json"), QStringLiteral("list"),
                                          QStringLiteral("sink-inputs")});
    if (!pactl.waitForFinished(10000))
        return {};
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    // Returns the first stream that carries this process's id, so the answer is clear only while a
    // single channel plays. A pactl that fails to start or gives no valid JSON leads to the same
    // empty object as having no stream.
    for (const QJsonValue input : QJsonDocument::fromJson(pactl.readAllStandardOutput()).array()) {
        const QJsonObject properties = input[QLatin1String("properties")].toObject();
        if (properties[QLatin1String("application.process.id")].toString().toLatin1() == pid)
            return input.toObject();
    }
    return {};
}

// The loudest channel's volume on the server's linear scale.
double serverVolume(const QJsonObject &input)
{
    // Stays at -1 when the object holds no channels, so a missing stream is never taken for one
    // that is silent.
    double loudest = -1;
    const QJsonObject channels = input[QLatin1String("volume")].toObject();
    for (const QJsonValue channel : channels) {
        // The server counts 65536 as full volume on a cubic scale. A value of 32768 is 0.5 there,
        // and 0.5 cubed gives 0.125 of the full amplitude.
        const double cubic = channel[QLatin1String("value")].toDouble() / 65536.0;
        loudest = std::max(loudest, cubic * cubic * cubic);
    }
    return loudest;
}

} // namespace

void AudioChannelTest::volumeFollowsTheServer_data()
{
    QTest::addColumn<QString>("mixer");
    QTest::addColumn<float>("expected");
    // pactl's percentages are of the server's cubic scale.
    QTest::newRow("turned down") << QStringLiteral("50%") << 0.125f;
    QTest::newRow("turned off") << QStringLiteral("0%") << 0.0f;
    QTest::newRow("above full") << QStringLiteral("150%") << 1.0f;
}

void AudioChannelTest::volumeFollowsTheServer()
{
    QFETCH(QString, mixer);
    QFETCH(float, expected);
    AudioChannel *channel = playAndWait(m_station.url(QStringLiteral("/channel-tone.mp3")));
    QCOMPARE(channel->state(), AudioChannel::State::Playing);
    channel->setVolume(0.37f);
    QCOMPARE(channel->volume(), 0.37f);
    QJsonObject input;
    // The stream may show up on the server a little after the channel reports Playing. The
    // assignment inside the condition keeps the object found for its index below.
    QTRY_VERIFY_WITH_TIMEOUT(!(input = ownSinkInput()).isEmpty(), 5000);
    // Asks the server again on each try, because the volume reaches it some time after setVolume()
    // has returned. The tolerance covers the whole steps in which the server counts.
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(serverVolume(ownSinkInput()) - 0.37) < 0.001, 5000);

    // The user's mixer changes the stream: the channel reports what it has.
    const QString index = QString::number(input[QLatin1String("index")].toInt());
    QCOMPARE(QProcess::execute(QStringLiteral("pactl"),
                               {QStringLiteral("set-sink-input-volume"), index, mixer}),
             0);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(channel->volume() - expected) < 0.001f, 5000);

    // A volume set again holds on the server and reads back as set.
    channel->setVolume(0.8f);
    QCOMPARE(channel->volume(), 0.8f);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(serverVolume(ownSinkInput()) - 0.8) < 0.001, 5000);
    // Read again once the server has the volume: its report must not replace the value that was
    // set with a rounded one.
    QCOMPARE(channel->volume(), 0.8f);
}

// Mixers name the stream after the program, show the icon installed with
// it and group it with its desktop entry.
void AudioChannelTest::streamNamesTheProgram()
{
    QFile entry(qEnvironmentVariable("SORVANE_SOURCE_DIR") +
                QStringLiteral("/dist/example.sorvane.Player.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QString icon;
    // Takes the name from the installed entry, so that the entry and the stream are compared with
    // each other. Cutting 5 characters removes "Icon=".
    for (const QByteArray &line : entry.readAll().split('\n'))
        if (line.startsWith("Icon="))
            icon = QString::fromUtf8(line.mid(5).trimmed());
    // Checked before the comparison with the stream, because an entry without an icon line leaves
    // the string empty.
    QCOMPARE(icon, QStringLiteral("example.sorvane.Player"));

    AudioChannel *channel = playAndWait(m_station.url(QStringLiteral("/channel-tone.mp3")));
    QCOMPARE(channel->state(), AudioChannel::State::Playing);
    QJsonObject input;
    QTRY_VERIFY_WITH_TIMEOUT(!(input = ownSinkInput()).isEmpty(), 5000);
    const QJsonObject properties = input[QLatin1String("properties")].toObject();
    QCOMPARE(properties[QLatin1String("application.name")].toString(),
             QStringLiteral("Sorvane Player"));
    QCOMPARE(properties[QLatin1String("application.id")].toString(),
             QStringLiteral("example.sorvane.Player"));
    QCOMPARE(properties[QLatin1String("application.icon_name")].toString(), icon);
    QCOMPARE(properties[QLatin1String("media.role")].toString(), QStringLiteral("music"));
}

// Runs the tests with a QCoreApplication, which gives the event loop that signals and waits need
// without asking for a display.
QTEST_GUILESS_MAIN(AudioChannelTest)
#include "audiochannel_test.moc"
