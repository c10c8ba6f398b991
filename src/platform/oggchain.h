#pragma once

#include "platform/channelfailure.h"
#include "platform/oggcomments.h"

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

struct AVDictionary;

// The pages of an Ogg stream body, one link of a chained stream at a time.
// A station that relays a playlist of Ogg files starts a new logical stream,
// headers and all, at every track, and the tracks may differ in codec, rate
// and channels.  Each link is handed out as a file of its own: read() ends
// where the next link's first page begins, so the demuxer and the decoder
// are made anew for it on the same connection.  Only whole pages with a
// good checksum are handed out, only of streams that the link began.  A
// body that does not begin with an Ogg page passes through as it is.
//
// The comment packets of Vorbis, Opus, FLAC and Speex streams are read here,
// as they arrive, however long: the demuxer would take every field into a
// dictionary that it searches anew for each (100,000 fields cost it some
// 20 s of a core), and hand on a title of any length.  A comment packet on
// one page with a few fields goes on as it is; any other is handed on
// rebuilt with only the vendor, the artist and the title, each within its
// bound, and the stream's pages around it are laced and numbered anew.  A
// packet of any other kind that grows beyond kMaxPacketBytes ends the body
// with a reason.
class OggChain
{
public:
    // Bytes of the body: >0, 0 at its end, <0 an AVERROR.
    using Source = std::function<int(uint8_t *data, int size)>;

    // The largest packet (but a comment packet) that is handed on: more than
    // any sound packet or codec header of a radio stream.
    static constexpr qint64 kMaxPacketBytes = 1024 * 1024;
    // Logical streams of one link that are handed on; the pages of any more
    // are dropped.
    static constexpr int kMaxStreams = 16;
    // A comment packet with more fields than this is rebuilt.
    static constexpr qint64 kMaxPlainFields = 64;

    explicit OggChain(Source source);

    // A new body begins.
    void reset();

    // >0 bytes of the current link, 0 at the end of the link or of the
    // body, <0 an AVERROR of the source, or AVERROR_INVALIDDATA with
    // failure() saying why.
    int read(uint8_t *data, int size);
    // Whether read() ended because the next link begins.
    bool atLinkEnd() const { return m_linkEnded; }
    // read() goes on with the next link, from its first page.
    void startNextLink();
    // The body is Ogg; false before the first read.
    bool isOgg() const { return m_mode == Mode::Ogg; }
    // Why read() gave up on the body; empty while it has not.
    const ChannelFailure &failure() const { return m_failure; }

    // The title in the comments of the current link's first stream whose
    // comments have been read, as titleMetadata() makes it; empty when
    // there is none yet.
    QByteArray linkTitle() const;
    // Where in the body the byte at position of what read() has handed out
    // since reset() came from: the two differ once pages are dropped or
    // rebuilt.  A byte of a rebuilt page maps into the page it stands for.
    qint64 sourceOffset(qint64 position) const;

    // A link's comments as libavformat read them, as in-band metadata text:
    // StreamTitle='Artist - Title'; with the artist or the title alone when
    // the other is missing, StreamTitle=''; when both are.  The text stays
    // as the comments have it, cut to OggComments::kMaxTitleBytes.
    static QByteArray titleMetadata(const AVDictionary *comments);

private:
    enum class Mode { Unknown, Ogg, Plain };
    enum class Page { Whole, Partial, Invalid };
    enum class Codec { Other, Vorbis, Opus, Flac, Speex };

    // A logical stream of the current link, and where its packets stand.
    struct Stream
    {
        uint32_t serial = 0;
        Codec codec = Codec::Other;
        // Packets begun, and the bytes of the one under way.
        qint64 packets = 0;
        qint64 packetBytes = 0;
        // The last segment was a full one: the packet goes on.
        bool packetOpen = false;
        // Added to the sequence number of each page handed on from here.
        uint32_t sequenceShift = 0;
        // The packet under way is a comment packet, with its first byte and
        // the length of the codec's own mark before the comments.
        bool inComment = false;
        uint8_t commentHead = 0;
        qsizetype commentMark = 0;
        OggComments comments;
        // Its first comments, as metadata text, once they are read.
        QByteArray title;
        bool titled = false;
    };
    // Where a run of handed-out bytes came from in the body.
    struct Anchor
    {
        qint64 handed;
        qint64 source;
    };

    int fill();
    int handOut(uint8_t *data, int size, const QByteArray &from, qsizetype &pos);
    Page examinePage(qsizetype *length) const;
    void skipToNextCapture();
    void compact();
    void takePage(const uint8_t *page, qsizetype length);
    Stream *beginStream(const uint8_t *page, qsizetype length);
    Stream *findStream(uint32_t serial);
    void rewritePage(Stream &stream, const uint8_t *page, const QByteArray &lacing,
                     const QByteArray &body, bool startsContinued);
    QByteArray rebuiltComment(const Stream &stream) const;
    qsizetype commentMark(const Stream &stream, const uint8_t *segment, int length) const;
    void queue(const QByteArray &bytes, qint64 source);
    qint64 pagePosition() const;

    Source m_source;
    Mode m_mode = Mode::Unknown;
    // Body bytes read and not yet taken, from m_pos on, and how many the
    // source has given since reset().
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    qint64 m_sourceRead = 0;
    // Pages ready to hand out, from m_outPos on, and how many bytes have
    // been queued since reset().
    QByteArray m_out;
    qsizetype m_outPos = 0;
    qint64 m_queued = 0;
    // Where the handed-out bytes came from, at each change of the distance
    // between the two; a bounded record.
    std::deque<Anchor> m_anchors;
    std::vector<Stream> m_streams;
    // A page that is not a stream's first has gone out in this link.
    bool m_linkHasData = false;
    bool m_linkEnded = false;
    ChannelFailure m_failure;
};
