/*
 * Checks that OggChain splits a chained Ogg body into its links and cuts oversized comments down
 * while the sound stays as it was. Tracks encoded once in initTestCase() are joined or given other
 * comments, then served through bodyOf(), which counts in a shared position how much the chain has
 * taken. readLink() drains one link, and startNextLink() must be called before the next can be
 * read. demux() parses what was sent and what came out independently of OggChain, so the two can
 * be compared. Two tests also sample the heap whenever the chain asks for more bytes.
 */
#include "oggchainserver.h"
#include "platform/oggchain.h"
#include "support/heapuse.h"

#include <QtTest>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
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
    void commentsWithinBounds_data();
    void commentsWithinBounds();
    void titleCut_data();
    void titleCut();
    void oversizedPacketEndsTheBody();

private:
    // Order matters: 0 is Vorbis with a title, 1 is Opus, and 2 is the untagged Vorbis file that
    // commentsWithinBounds() uses as the following link.
    QList<QByteArray> m_tracks;
    // Keyed by the names that the rows of commentsWithinBounds_data() use; value() gives an empty
    // track for any other name.
    QMap<QString, QByteArray> m_byCodec;
};

namespace {

// Everything of the current link, in reads of at most size bytes.
QByteArray readLink(OggChain &chain, int size)
{
    QByteArray link;
    QByteArray piece(size, Qt::Uninitialized);
    int got = 0;
    // The end of a link, the end of the body and an error all stop the loop alike. Callers tell
    // them apart with atLinkEnd() and failure().
    while ((got = chain.read(reinterpret_cast<uint8_t *>(piece.data()), size)) > 0)
        link.append(piece.constData(), got);
    return link;
}

// A body handed out in pieces of at most size bytes, as a network gives it.
OggChain::Source bodyOf(const QByteArray &body, int size, qsizetype *at)
{
    // The body is held by reference and the position by pointer, so both must outlive the chain
    // that reads from this source.
    return [&body, size, at](uint8_t *data, int room) {
        // The smallest of what is left, the piece size and the room. With 3 bytes left, pieces of
        // 7 and room for 4093 it gives 3; once nothing is left it gives 0, the end of the body.
        const int piece = int(std::min<qsizetype>({body.size() - *at, size, room}));
        std::memcpy(data, body.constData() + *at, size_t(piece));
        *at += piece;
        return piece;
    };
}

// What a demuxer makes of an Ogg file: each page's granule position, where
// it starts, and the packets, whole, in order.
struct Demuxed
{
    // One entry for each page, at the same index as in starts.
    QList<qint64> granules;
    QList<qsizetype> starts;
    QList<QByteArray> packets;
    // Empty if the file kept to the format. Parsing goes on after a fault, so with several the
    // last one stands.
    QString error;
};

// Reads a file of one logical stream as strictly as the format allows: the
// capture patterns, checksums, one serial, its first page alone marked as
// such, page numbers from 0 on, and continued packets marked as continued.
Demuxed demux(const QByteArray &file)
{
    Demuxed out;
    QByteArray packet;
    // Whether the page before broke off inside a packet, which is what the next page's continued
    // flag has to say.
    bool open = false;
    qsizetype at = 0;
    const QList<QByteArray> pages = OggChainServer::pagesOf(file);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const QByteArray &page = pages[i];
        const auto *p = reinterpret_cast<const uchar *>(page.constData());
        // The checksum is set again on a copy, so the two differ only if the page carried a wrong
        // one.
        QByteArray check = page;
        OggChainServer::setChecksum(check);
        if (check != page)
            out.error = QStringLiteral("page %1: bad checksum").arg(i);
        // In an Ogg page header the serial is at byte 14, the page number at 18, the flags at 5
        // and the count of lacing values at 26.
        quint32 serial = 0, sequence = 0;
        std::memcpy(&serial, p + 14, 4);
        std::memcpy(&sequence, p + 18, 4);
        quint32 firstSerial = 0;
        std::memcpy(&firstSerial, pages.first().constData() + 14, 4);
        if (serial != firstSerial || sequence != quint32(i))
            out.error =
                QStringLiteral("page %1: serial %2, number %3").arg(i).arg(serial).arg(sequence);
        // 0x02 marks the first page of a stream and 0x01 a page that begins with the rest of a
        // packet.
        if (bool(p[5] & 0x02) != (i == 0) || bool(p[5] & 0x01) != open)
            out.error = QStringLiteral("page %1: flags %2").arg(i).arg(p[5]);
        // The packet bytes follow the fixed header of 27 bytes and one lacing byte per segment.
        qsizetype body = 27 + p[26];
        bool ends = false;
        for (int s = 0; s < p[26]; ++s) {
            packet.append(page.constData() + body, p[27 + s]);
            body += p[27 + s];
            // A lacing value of 255 means that the packet goes on; a smaller one ends it. 600
            // bytes are laced as 255, 255, 90, and 510 bytes as 255, 255, 0. After the last
            // segment this tells whether the packet runs on into the next page.
            open = p[27 + s] == 255;
            if (!open) {
                out.packets.append(std::exchange(packet, QByteArray()));
                ends = true;
            }
        }
        // A page on which no packet ends has no position to give and must carry -1.
        const qint64 granule = OggChainServer::granuleOf(page);
        if (!ends && granule != -1)
            out.error =
                QStringLiteral("page %1: granule %2 where no packet ends").arg(i).arg(granule);
        out.granules.append(granule);
        out.starts.append(at);
        at += page.size();
    }
    if (at != file.size())
        out.error = QStringLiteral("%1 bytes that are no page").arg(file.size() - at);
    return out;
}

// The fields of a comment packet after the codec's mark.
QList<QByteArray> commentFields(const QByteArray &packet, qsizetype mark)
{
    QList<QByteArray> fields;
    // A length past the end of the packet reads as 0, so a packet cut short yields fewer or
    // shorter fields and no read outside it.
    const auto number = [&packet](qsizetype at) {
        quint32 value = 0;
        if (at + 4 <= packet.size())
            std::memcpy(&value, packet.constData() + at, 4);
        return qsizetype(value);
    };
    // After the mark come the vendor's length, the vendor, the field count, and then each field
    // behind its own length. With a mark of 7 and a vendor of 10 bytes, the count is at 21.
    qsizetype at = mark + 4 + number(mark);
    const qsizetype count = number(at);
    at += 4;
    for (qsizetype i = 0; i < count && at + 4 <= packet.size(); ++i) {
        fields.append(packet.mid(at + 4, number(at)));
        at += 4 + number(at);
    }
    return fields;
}

} // namespace

void OggChainTest::initTestCase()
{
    m_tracks = {OggChainServer::makeTrack(QStringLiteral("libvorbis"), 440, 44100, 2, 1.5,
                                          {QStringLiteral("TITLE=One")}),
                OggChainServer::makeTrack(QStringLiteral("libopus"), 660, 48000, 1, 1,
                                          {QStringLiteral("TITLE=Two")}),
                OggChainServer::makeTrack(QStringLiteral("libvorbis"), 550, 22050, 1, 1, {})};
    for (const QByteArray &track : m_tracks)
        QVERIFY2(track.startsWith("OggS"), "ffmpeg made no Ogg file");
    m_byCodec = {{QStringLiteral("Vorbis"), m_tracks[0]},
                 {QStringLiteral("Opus"), m_tracks[1]},
                 {QStringLiteral("FLAC"),
                  OggChainServer::makeTrack(QStringLiteral("flac"), 440, 44100, 2, 1, {})},
                 {QStringLiteral("Speex"),
                  OggChainServer::makeTrack(QStringLiteral("libspeex"), 440, 16000, 1, 1, {})}};
    for (const QByteArray &track : std::as_const(m_byCodec))
        QVERIFY2(track.startsWith("OggS"), "ffmpeg made no Ogg file");
}

void OggChainTest::linksComeOutWhole_data()
{
    // The most bytes the source gives at once, against the most asked of the chain in one read.
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("reads");
    QTest::addColumn<QByteArray>("junk");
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
    // The junk goes between the tracks only, not before the first or after the last.
    const QByteArray body = m_tracks.join(junk);
    qsizetype at = 0;
    OggChain chain(bodyOf(body, pieces, &at));
    for (qsizetype i = 0; i < m_tracks.size(); ++i) {
        const QByteArray link = readLink(chain, reads);
        QVERIFY(chain.isOgg());
        QCOMPARE(link.size(), m_tracks[i].size());
        QVERIFY(link == m_tracks[i]);
        const bool last = i + 1 == m_tracks.size();
        // True only where another link follows; the end of the body is no link end.
        QCOMPARE(chain.atLinkEnd(), !last);
        chain.startNextLink();
    }
    // The chain has taken the source to its last byte, junk included.
    QCOMPARE(at, body.size());
}

void OggChainTest::otherBodiesPassThrough()
{
    // A capture pattern further in does not make the body Ogg; this one begins with other bytes.
    const QByteArray mp3("\xff\xfb\x90\x64OggS plus the rest of a body", 32);
    qsizetype at = 0;
    OggChain chain(bodyOf(mp3, 3, &at));
    QCOMPARE(readLink(chain, 5), mp3);
    QVERIFY(!chain.isOgg());
    QVERIFY(!chain.atLinkEnd());

    // Shorter than the capture pattern, so the chain cannot decide before the body ends and must
    // still hand out what it has.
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
    // Without artist and title there is still a StreamTitle, with nothing in it.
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
    // The list alternates names and values. With flags of 0 av_dict_set() copies both, so the
    // temporary byte arrays may go at once.
    for (qsizetype i = 0; i + 1 < comments.size(); i += 2)
        av_dict_set(&dictionary, comments[i].toUtf8().constData(),
                    comments[i + 1].toUtf8().constData(), 0);
    QCOMPARE(OggChain::titleMetadata(dictionary), expected);
    av_dict_free(&dictionary);
}

void OggChainTest::commentsWithinBounds_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("comments");
    QTest::addColumn<QByteArray>("title");
    // Whether the link must come out byte for byte as it was sent.
    QTest::addColumn<bool>("asItCame");
    // The limit covers artist and title together: "Big - " takes 6 bytes of it and leaves the rest
    // to the title.
    const QByteArray longTitle =
        "StreamTitle='Big - " + QByteArray(OggComments::kMaxTitleBytes - 6, 't') + "';";
    for (const QString codec : {"Vorbis", "Opus", "FLAC", "Speex"}) {
        const auto row = [&codec](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(codec + QStringLiteral(", ") + QLatin1String(name)))
                   << codec;
        };
        row("a title of 10 MiB") << "huge title" << longTitle << false;
        row("100,000 fields") << "many fields" << QByteArray("StreamTitle='Many';") << false;
        // A picture in the comments, as taggers put one there.
        row("a field of 100 KiB") << "long field" << QByteArray("StreamTitle='A - Song';") << false;
        row("a few short fields") << "few fields" << QByteArray("StreamTitle='A - Song';") << true;
    }
}

// Comments of any size and number reach the demuxer within bounds, read a
// piece at a time; the stream around them stays a stream, its sound as it
// was and where it was, and the next link follows whole.
void OggChainTest::commentsWithinBounds()
{
    QFETCH(QString, codec);
    QFETCH(QString, comments);
    QFETCH(QByteArray, title);
    QFETCH(bool, asItCame);
    QList<QByteArray> fields;
    if (comments == u"huge title") {
        fields = {"ARTIST=Big", "TITLE=" + QByteArray(10 * 1024 * 1024, 't')};
    } else if (comments == u"many fields") {
        fields = {"TITLE=Many"};
        for (int i = 0; i < 100000; ++i)
            fields.append("K" + QByteArray::number(i) + "=v");
    } else if (comments == u"long field") {
        // The picture stands between artist and title, so the title is found only if the long
        // field is skipped and reading goes on behind it.
        fields = {"ARTIST=A", "METADATA_BLOCK_PICTURE=" + QByteArray(100 * 1024, 'p'),
                  "TITLE=Song"};
    } else {
        fields = {"ARTIST=A", "TITLE=Song", "ENCODER=test"};
    }
    const QByteArray track = OggChainServer::withComments(m_byCodec.value(codec), fields);
    fields.clear();
    QVERIFY(!track.isEmpty());
    const Demuxed sent = demux(track);
    QVERIFY2(sent.error.isEmpty(), qPrintable(sent.error));
    const QByteArray body = track + m_tracks[2];

    qsizetype at = 0;
    // Taken when the body and the parsed original are already in memory, so the difference counts
    // just what reading adds: the chain's own buffers and the link as it is collected.
    const std::size_t base = heapInUse();
    std::size_t peak = base;
    const OggChain::Source network = bodyOf(body, 4093, &at);
    OggChain chain([&](uint8_t *data, int room) {
        peak = std::max(peak, heapInUse());
        return network(data, room);
    });
    const QByteArray link = readLink(chain, 4096);
    QVERIFY(chain.isOgg());
    QVERIFY(chain.failure().isEmpty());
    QCOMPARE(chain.linkTitle(), title);
    QVERIFY2(peak - base < 1024 * 1024,
             qPrintable(QStringLiteral("%1 KiB held").arg((peak - base) / 1024)));

    // demux() wants page numbers without a gap and right checksums. Where the comments now fill
    // fewer pages, the pages behind them have to be renumbered and summed again to pass.
    const Demuxed handed = demux(link);
    QVERIFY2(handed.error.isEmpty(), qPrintable(handed.error));
    // A comment packet is made shorter but never dropped, as decoders expect it in second place.
    QCOMPARE(handed.packets.size(), sent.packets.size());
    QCOMPARE(handed.packets.first(), sent.packets.first());
    if (asItCame) {
        QVERIFY(link == track);
    } else {
        const QByteArray comment = handed.packets[1];
        QVERIFY2(comment.size() < 2 * OggComments::kMaxTitleBytes + 512,
                 qPrintable(QString::number(comment.size())));
        // What stands before the vendor's length: 7 bytes for Vorbis (a type byte and "vorbis"), 8
        // for Opus ("OpusTags"), the 4-byte metadata block header for FLAC, and nothing for Speex.
        const qsizetype mark = codec == u"Vorbis" ? 7
                               : codec == u"Opus" ? 8
                               : codec == u"FLAC" ? 4
                                                  : 0;
        if (codec == u"FLAC") {
            // The block's type and last-block flag, then its own length.
            QCOMPARE(comment.at(0), sent.packets[1].at(0));
            // Three bytes, highest first, that leave out the 4 bytes of the block header: a packet
            // of 300 bytes says 296, or 00 01 28.
            QCOMPARE(qsizetype(uchar(comment[1])) << 16 | uchar(comment[2]) << 8 |
                         uchar(comment[3]),
                     comment.size() - 4);
        } else {
            QCOMPARE(comment.left(mark), sent.packets[1].left(mark));
        }
        // A Vorbis comment header ends with a framing bit, which must still be there after the
        // cut.
        if (codec == u"Vorbis")
            QVERIFY(comment.endsWith('\x01'));
        const QList<QByteArray> kept = commentFields(comment, mark);
        QVERIFY(kept.size() <= 2);
        for (const QByteArray &field : kept)
            QVERIFY(field.startsWith("ARTIST=") || field.startsWith("TITLE="));
    }
    // The sound, packet for packet, and each page of it from where it was
    // in the body.
    QVERIFY(handed.packets.mid(2) == sent.packets.mid(2));
    // Each search begins behind the last match, so pages with equal granule positions pair up in
    // order.
    qsizetype from = 0;
    for (qsizetype i = 0; i < handed.granules.size(); ++i) {
        // Header pages carry 0 and pages where no packet ends carry -1. Neither value identifies a
        // page, and the comment pages need not match those sent.
        if (handed.granules[i] <= 0)
            continue;
        const qsizetype same = sent.granules.indexOf(handed.granules[i], from);
        QVERIFY(same >= 0);
        // The track comes first in the body, so a page's start in it is also its offset in the
        // body, though it may sit earlier in the link handed out.
        QCOMPARE(chain.sourceOffset(handed.starts[i]), qint64(sent.starts[same]));
        from = same + 1;
    }

    QVERIFY(chain.atLinkEnd());
    chain.startNextLink();
    QVERIFY(readLink(chain, 4096) == m_tracks[2]);
    QCOMPARE(at, body.size());
}

void OggChainTest::titleCut_data()
{
    QTest::addColumn<QList<QByteArray>>("fields");
    QTest::addColumn<QByteArray>("title");
    const qsizetype most = OggComments::kMaxTitleBytes;
    const auto x = [](qsizetype n) { return QByteArray(n, 'x'); };
    QTest::newRow("short") << QList<QByteArray>{"ARTIST=A", "TITLE=Song"} << QByteArray("A - Song");
    QTest::newRow("as long as it may be") << QList<QByteArray>{"TITLE=" + x(most)} << x(most);
    // The character takes two bytes and one is left, so it goes whole and the title ends one byte
    // under the limit.
    QTest::newRow("UTF-8, a character across the cut")
        << QList<QByteArray>{"TITLE=" + x(most - 1) + "\xc3\xa9yy"} << x(most - 1);
    // The same character now ends exactly at the limit and stays; only "yy" goes.
    QTest::newRow("UTF-8, a character up to the cut")
        << QList<QByteArray>{"TITLE=" + x(most - 2) + "\xc3\xa9yy"} << x(most - 2) + "\xc3\xa9";
    // Four bytes are needed and two are left.
    QTest::newRow("UTF-8, four bytes across the cut")
        << QList<QByteArray>{"TITLE=" + x(most - 2) + "\xf0\x9f\x8e\xb5"} << x(most - 2);
    // 3000 bytes of artist and 3 of separator leave the title the limit less 3003.
    QTest::newRow("artist and title together")
        << QList<QByteArray>{"ARTIST=" + QByteArray(3000, 'a'), "TITLE=" + QByteArray(3000, 'b')}
        << QByteArray(3000, 'a') + " - " + QByteArray(most - 3003, 'b');
    // A lone 0xE9 is not valid UTF-8. Each byte is a character of its own here, and the bytes come
    // out unconverted.
    QTest::newRow("Windows-1252, cut at any byte")
        << QList<QByteArray>{"TITLE=" + QByteArray(5000, '\xe9')} << QByteArray(most, '\xe9');
    // What is kept of a Windows-1252 title would read as UTF-8 ("Ã©"): it
    // is kept as what it says.
    QTest::newRow("Windows-1252 that begins like UTF-8")
        << QList<QByteArray>{"TITLE=" + QByteArray("\xc3\xa9").repeated(most / 2) + "\xe9"}
        << QByteArray("\xc3\x83\xc2\xa9").repeated(most / 4);
    // Titles are joined in their own order, whatever the case of the name, and the artist goes in
    // front even when it comes last.
    QTest::newRow("several titles joined")
        << QList<QByteArray>{"TITLE=a", "Title=b", "ARTIST=c"} << QByteArray("c - a;b");
    // A field without an equals sign or without a name counts for nothing, like one without a
    // value.
    QTest::newRow("empty values left out")
        << QList<QByteArray>{"TITLE=", "ARTIST=A", "TITLE", "=x"} << QByteArray("A");
    QTest::newRow("other names") << QList<QByteArray>{"TITLES=x", "ARTISTS=y", "TITL=z"}
                                 << QByteArray();
}

// The title as the comments give it, cut where a character ends.
void OggChainTest::titleCut()
{
    QFETCH(QList<QByteArray>, fields);
    QFETCH(QByteArray, title);
    const QByteArray track = OggChainServer::withComments(m_tracks[0], fields);
    qsizetype at = 0;
    OggChain chain(bodyOf(track, 65536, &at));
    // The link itself is not needed, but its comments have to be read before linkTitle() can give
    // the title.
    readLink(chain, 65536);
    QCOMPARE(chain.linkTitle(), "StreamTitle='" + title + "';");
}

// A packet that grows past any sound packet or header of a radio stream
// ends the body with a reason, without being held.
void OggChainTest::oversizedPacketEndsTheBody()
{
    const QList<QByteArray> pages = OggChainServer::pagesOf(m_tracks[0]);
    quint32 serial = 0;
    std::memcpy(&serial, pages.first().constData() + 14, 4);
    QByteArray body = pages.first();
    // 255 lacing values of 255 fill a page with 65,025 bytes and end no packet.
    const QByteArray lacing(255, char(255));
    const QByteArray bytes(255 * 255, 's');
    // Page 0 is the track's own. Page 1 begins the packet, so it alone is not marked as continued.
    // 64 such pages make one packet of 4,161,600 bytes.
    for (quint32 i = 1; i <= 64; ++i)
        body += OggChainServer::page(i > 1 ? 0x01 : 0x00, -1, serial, i, lacing, bytes);
    qsizetype at = 0;
    const std::size_t base = heapInUse();
    std::size_t peak = base;
    const OggChain::Source network = bodyOf(body, 4093, &at);
    OggChain chain([&](uint8_t *data, int room) {
        peak = std::max(peak, heapInUse());
        return network(data, room);
    });
    QByteArray piece(4096, Qt::Uninitialized);
    // Kept after the loop, since the test needs the value that ended it, which readLink() does not
    // return.
    int got = 0;
    qint64 handed = 0;
    while ((got = chain.read(reinterpret_cast<uint8_t *>(piece.data()), int(piece.size()))) > 0)
        handed += got;
    QCOMPARE(got, AVERROR_INVALIDDATA);
    QCOMPARE(chain.failure().reason, QStringLiteral("a packet of the stream is too large"));
    // No more than the limit may get out, besides the first page, which came before the packet.
    QVERIFY(handed <= OggChain::kMaxPacketBytes + pages.first().size());
    // The chain gave up before it had taken the whole body.
    QVERIFY(at < body.size());
    QVERIFY(peak - base < 1024 * 1024);
}

QTEST_GUILESS_MAIN(OggChainTest)
#include "oggchain_test.moc"
