/*
 * Feeds OggChain bodies held in memory and checks what it hands back: a body made of several Ogg
 * files must come out one file at a time, and one that is not Ogg must come out unchanged. The
 * tracks are encoded once with ffmpeg and shared through m_tracks. bodyOf() plays the network and
 * readLink() the consumer, so the sizes going in and coming out vary independently. A separate
 * table checks the StreamTitle text built from an FFmpeg dictionary.
 */
#include "oggchainserver.h"
#include "platform/oggchain.h"

#include <QtTest>

extern "C" {
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cstring>

class OggChainTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void linksComeOutWhole_data();
    void linksComeOutWhole();
    void otherBodiesPassThrough();
    void titleMetadata_data();
    void titleMetadata();

private:
    QList<QByteArray> m_tracks;
};

namespace {

// Everything of the current link, in reads of at most size bytes.
QByteArray readLink(OggChain &chain, int size)
{
    // Stops at the first read that gives nothing, which happens at the end of a link and of the
    // body alike; atLinkEnd() tells the two apart.
    QByteArray link;
    QByteArray piece(size, Qt::Uninitialized);
    int got = 0;
    while ((got = chain.read(reinterpret_cast<uint8_t *>(piece.data()), size)) > 0)
        link.append(piece.constData(), got);
    return link;
}

// A body handed out in pieces of at most size bytes, as a network gives it.
OggChain::Source bodyOf(const QByteArray &body, int size, qsizetype *at)
{
    // The body is captured by reference and the position by pointer, so both must outlive the
    // chain that holds this source.
    return [&body, size, at](uint8_t *data, int room) {
        // Once the body is used up this is 0, which is how the source reports its end.
        const int piece = int(std::min<qsizetype>({body.size() - *at, size, room}));
        std::memcpy(data, body.constData() + *at, size_t(piece));
        *at += piece;
        return piece;
    };
}

} // namespace

void OggChainTest::initTestCase()
{
    m_tracks = {OggChainServer::makeTrack(QStringLiteral("libvorbis"), 440, 44100, 2, 1.5,
                                          {QStringLiteral("TITLE=One")}),
                OggChainServer::makeTrack(QStringLiteral("libopus"), 660, 48000, 1, 1,
                                          {QStringLiteral("TITLE=Two")}),
                OggChainServer::makeTrack(QStringLiteral("libvorbis"), 550, 22050, 1, 1, {})};
    // makeTrack() returns an empty array when ffmpeg fails, so a missing encoder shows up here and
    // not as a puzzling mismatch later.
    for (const QByteArray &track : m_tracks)
        QVERIFY2(track.startsWith("OggS"), "ffmpeg made no Ogg file");
}

void OggChainTest::linksComeOutWhole_data()
{
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("reads");
    QTest::addColumn<QByteArray>("junk");
    // With one byte at a time, even the four-byte capture pattern is split over several source
    // calls.
    QTest::newRow("byte by byte") << 1 << 1 << QByteArray();
    QTest::newRow("odd pieces") << 7 << 4093 << QByteArray();
    QTest::newRow("large pieces") << 65536 << 32768 << QByteArray();
    // Bytes between the files that are no page, a false capture pattern
    // among them: dropped, and the links still come out whole.
    QTest::newRow("junk between files") << 1000 << 500 << QByteArray("xxOggSjunk\0\0\0OggS", 18);
}

// A chained body comes out link by link, each exactly one of the files.
void OggChainTest::linksComeOutWhole()
{
    QFETCH(int, pieces);
    QFETCH(int, reads);
    QFETCH(QByteArray, junk);
    const QByteArray body = m_tracks.join(junk);
    qsizetype at = 0;
    OggChain chain(bodyOf(body, pieces, &at));
    for (qsizetype i = 0; i < m_tracks.size(); ++i) {
        const QByteArray link = readLink(chain, reads);
        QVERIFY(chain.isOgg());
        QCOMPARE(link.size(), m_tracks[i].size());
        QVERIFY(link == m_tracks[i]);
        const bool last = i + 1 == m_tracks.size();
        // The last link is followed by the end of the body, not by another link, so only the
        // earlier ones report a link end.
        QCOMPARE(chain.atLinkEnd(), !last);
        chain.startNextLink();
    }
    QCOMPARE(at, body.size());
}

void OggChainTest::otherBodiesPassThrough()
{
    // The capture pattern stands at offset 4 here, and only one at the very start may make a body
    // Ogg.
    const QByteArray mp3("\xff\xfb\x90\x64OggS plus the rest of a body", 32);
    qsizetype at = 0;
    OggChain chain(bodyOf(mp3, 3, &at));
    QCOMPARE(readLink(chain, 5), mp3);
    QVERIFY(!chain.isOgg());
    QVERIFY(!chain.atLinkEnd());

    // Shorter than the capture pattern: the bytes held back while deciding must still come out.
    const QByteArray tiny("Og", 2);
    at = 0;
    OggChain shortBody(bodyOf(tiny, 1, &at));
    QCOMPARE(readLink(shortBody, 16), tiny);
}

void OggChainTest::titleMetadata_data()
{
    QTest::addColumn<QStringList>("comments");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("artist and title")
        << QStringList{"ARTIST", "A", "TITLE", "Song"} << QByteArray("StreamTitle='A - Song';");
    QTest::newRow("title alone") << QStringList{"TITLE", "Song"}
                                 << QByteArray("StreamTitle='Song';");
    QTest::newRow("artist alone") << QStringList{"ARTIST", "A", "TITLE", ""}
                                  << QByteArray("StreamTitle='A';");
    QTest::newRow("neither") << QStringList{"ALBUM", "X"} << QByteArray("StreamTitle='';");
    QTest::newRow("names in any case")
        << QStringList{"artist", "a", "Title", "t"} << QByteArray("StreamTitle='a - t';");
    QTest::newRow("quotes and semicolons stay")
        << QStringList{"ARTIST", "Guns 'n' Roses", "TITLE", "It's so easy; live"}
        << QByteArray("StreamTitle='Guns 'n' Roses - It's so easy; live';");
}

void OggChainTest::titleMetadata()
{
    QFETCH(QStringList, comments);
    QFETCH(QByteArray, expected);
    AVDictionary *dictionary = nullptr;
    // The list holds names and values in turn. With flags 0 av_dict_set() copies both strings, so
    // the temporaries may go.
    for (qsizetype i = 0; i + 1 < comments.size(); i += 2)
        av_dict_set(&dictionary, comments[i].toUtf8().constData(),
                    comments[i + 1].toUtf8().constData(), 0);
    QCOMPARE(OggChain::titleMetadata(dictionary), expected);
    av_dict_free(&dictionary);
}

QTEST_GUILESS_MAIN(OggChainTest)
#include "oggchain_test.moc"
