#include "platform/audio/oggchain.h"

#include "platform/audio/oggpage.h"
#include "platform/common/textcodec.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr char kCapture[] = "OggS";
constexpr qsizetype kCaptureSize = 4;
constexpr int kReadSize = 16 * 1024;
constexpr uint8_t kFullSegment = 255;
// The largest page there can be: its header, 255 lacing values and 255 full
// segments.
constexpr long kMaxPageBytes = OggPage::kHeaderSize + 255 + 255 * 255;
// libogg keeps what it has not yet found a page in.  It drops the bytes
// before a capture pattern as it looks for a page, so this is never more
// than a page and a read; should it ever hold more, that is dropped.
constexpr long kMaxSyncBytes = kMaxPageBytes + kReadSize;
// Enough to place every title a link's demuxer reads ahead; an older one
// is placed by the oldest kept.
constexpr std::size_t kMaxAnchors = 256;

QByteArray comment(const AVDictionary *comments, const char *name)
{
    const AVDictionaryEntry *entry = av_dict_get(comments, name, nullptr, 0);
    return entry && entry->value ? QByteArray(entry->value) : QByteArray();
}

bool startsWith(const uint8_t *bytes, qsizetype size, const char *mark, qsizetype markSize)
{
    return size >= markSize && std::memcmp(bytes, mark, size_t(markSize)) == 0;
}

// The lacing of one packet: full segments, then one short one (perhaps
// empty) that ends it.
void appendLacing(QByteArray &lacing, qsizetype size)
{
    for (; size >= kFullSegment; size -= kFullSegment)
        lacing.append(char(kFullSegment));
    lacing.append(char(size));
}

} // namespace

struct OggChain::Sync
{
    Sync() { ogg_sync_init(&state); }
    ~Sync() { ogg_sync_clear(&state); }
    Sync(const Sync &) = delete;
    Sync &operator=(const Sync &) = delete;

    ogg_sync_state state;
};

// A checked page as libogg found it (or the held page), and where it began
// in the body.
struct OggChain::PageView
{
    ogg_page page;
    qint64 at = 0;

    int segments() const { return page.header[26]; }
    const unsigned char *lacing() const { return page.header + OggPage::kHeaderSize; }
    QByteArray bytes() const
    {
        return QByteArray(reinterpret_cast<const char *>(page.header), page.header_len) +
               QByteArray(reinterpret_cast<const char *>(page.body), page.body_len);
    }
};

OggChain::OggChain(Source source)
    : m_source(std::move(source))
    , m_sync(std::make_unique<Sync>())
{
    m_streams.reserve(kMaxStreams);
    reset();
}

OggChain::~OggChain() = default;

void OggChain::reset()
{
    m_mode = Mode::Unknown;
    ogg_sync_reset(&m_sync->state);
    m_head.clear();
    m_headPos = 0;
    m_syncTaken = 0;
    m_heldPage.clear();
    m_heldAt = -1;
    m_out.clear();
    m_outPos = 0;
    m_queued = 0;
    m_anchors.assign(1, Anchor{0, 0});
    m_streams.clear();
    m_linkHasData = false;
    m_linkEnded = false;
    m_failure = {};
}

void OggChain::startNextLink()
{
    m_linkEnded = false;
    m_linkHasData = false;
    m_streams.clear();
}

int OggChain::read(uint8_t *data, int size)
{
    if (size <= 0)
        return 0;
    for (;;) {
        if (m_outPos < m_out.size()) {
            const int piece = int(std::min<qsizetype>(m_out.size() - m_outPos, size));
            std::memcpy(data, m_out.constData() + m_outPos, size_t(piece));
            m_outPos += piece;
            if (m_outPos == m_out.size()) {
                m_out.clear();
                m_outPos = 0;
            }
            return piece;
        }
        if (!m_failure.isEmpty())
            return AVERROR_INVALIDDATA;
        if (m_linkEnded)
            return 0;
        if (m_mode == Mode::Unknown) {
            if (m_head.size() >= kCaptureSize) {
                const bool ogg = std::memcmp(m_head.constData(), kCapture, kCaptureSize) == 0;
                m_mode = ogg ? Mode::Ogg : Mode::Plain;
                if (ogg) {
                    char *into = ogg_sync_buffer(&m_sync->state, long(m_head.size()));
                    if (!into)
                        return AVERROR(ENOMEM);
                    std::memcpy(into, m_head.constData(), size_t(m_head.size()));
                    ogg_sync_wrote(&m_sync->state, long(m_head.size()));
                    m_head.clear();
                }
                continue;
            }
            const int got = fillHead();
            if (got < 0)
                return got;
            if (got == 0)
                m_mode = Mode::Plain;
            continue;
        }
        if (m_mode == Mode::Plain) {
            const qsizetype buffered = m_head.size() - m_headPos;
            if (buffered == 0)
                return m_source(data, size);
            const int piece = int(std::min<qsizetype>(buffered, size));
            std::memcpy(data, m_head.constData() + m_headPos, size_t(piece));
            m_headPos += piece;
            return piece;
        }

        // A page cut off by the end of the body is not handed out.
        PageView page;
        const int got = nextPage(page);
        if (got <= 0)
            return got;
        // The first pages of all logical streams of a link come before any
        // other page: a first page after others begins a new link.
        if (ogg_page_bos(&page.page) && m_linkHasData) {
            m_heldPage = page.bytes();
            m_heldAt = page.at;
            m_linkEnded = true;
            return 0;
        }
        takePage(page);
    }
}

int OggChain::fillHead()
{
    const qsizetype had = m_head.size();
    m_head.resize(had + kReadSize);
    const int got = m_source(reinterpret_cast<uint8_t *>(m_head.data()) + had, kReadSize);
    m_head.resize(had + std::max(got, 0));
    return got;
}

int OggChain::fillSync()
{
    ogg_sync_state &sync = m_sync->state;
    const long kept = long(sync.fill) - long(sync.returned);
    if (kept > kMaxSyncBytes) {
        m_syncTaken += kept;
        ogg_sync_reset(&sync);
    }
    char *into = ogg_sync_buffer(&sync, kReadSize);
    if (!into)
        return AVERROR(ENOMEM);
    const int got = m_source(reinterpret_cast<uint8_t *>(into), kReadSize);
    if (got > 0)
        ogg_sync_wrote(&sync, got);
    return got;
}

// The next whole page with a good checksum: 1, or 0 at the end of the body,
// or the source's error.  Bytes that are no page are dropped up to the next
// capture pattern, as the demuxer would drop them.
int OggChain::nextPage(PageView &page)
{
    if (m_heldAt >= 0) {
        auto *bytes = reinterpret_cast<unsigned char *>(m_heldPage.data());
        page.page.header = bytes;
        page.page.header_len = long(OggPage::kHeaderSize + bytes[26]);
        page.page.body = bytes + page.page.header_len;
        page.page.body_len = long(m_heldPage.size()) - page.page.header_len;
        page.at = m_heldAt;
        m_heldAt = -1;
        return 1;
    }
    // The held page's bytes were used up with it.
    m_heldPage.clear();
    for (;;) {
        const long taken = ogg_sync_pageseek(&m_sync->state, &page.page);
        if (taken > 0) {
            page.at = m_syncTaken;
            m_syncTaken += taken;
            // Version 0 is the only one there is.
            if (ogg_page_version(&page.page) == 0)
                return 1;
        } else if (taken < 0) {
            m_syncTaken -= taken;
        } else {
            const int got = fillSync();
            if (got <= 0)
                return got;
        }
    }
}

// Where the next page that read() takes begins in the body.
qint64 OggChain::nextPagePosition() const
{
    return m_heldAt >= 0 ? m_heldAt : m_syncTaken;
}

OggChain::Stream *OggChain::findStream(uint32_t serial)
{
    for (Stream &stream : m_streams) {
        if (stream.serial == serial)
            return &stream;
    }
    return nullptr;
}

// A stream's first page names its codec by the mark its first packet
// begins with.
OggChain::Stream *OggChain::beginStream(const PageView &page)
{
    const uint32_t serial = uint32_t(ogg_page_serialno(&page.page));
    if (findStream(serial) || m_streams.size() >= std::size_t(kMaxStreams))
        return nullptr;
    const uint8_t *body = page.page.body;
    const qsizetype size = page.page.body_len;
    Stream stream;
    stream.serial = serial;
    if (startsWith(body, size, "\x01vorbis", 7))
        stream.codec = Codec::Vorbis;
    else if (startsWith(body, size, "OpusHead", 8))
        stream.codec = Codec::Opus;
    else if (startsWith(body, size,
                        "\x7f"
                        "FLAC",
                        5))
        stream.codec = Codec::Flac;
    else if (startsWith(body, size, "Speex   ", 8))
        stream.codec = Codec::Speex;
    m_streams.push_back(std::move(stream));
    return &m_streams.back();
}

// Whether the packet that begins with this segment holds comments: the
// length of the codec's mark before them, -1 when it does not.  Vorbis may
// send comments again later on; the others have them as their second
// packet (FLAC: as a metadata block among its headers).
qsizetype OggChain::commentMark(const Stream &stream, const uint8_t *segment, int length) const
{
    const qint64 index = stream.packets - 1;
    if (index < 1)
        return -1;
    switch (stream.codec) {
    case Codec::Vorbis:
        return startsWith(segment, length, "\x03vorbis", 7) ? 7 : -1;
    case Codec::Opus:
        return index == 1 && startsWith(segment, length, "OpusTags", 8) ? 8 : -1;
    case Codec::Flac:
        return length >= 4 && (segment[0] & 0x7f) == 4 ? 4 : -1;
    case Codec::Speex:
        return index == 1 ? 0 : -1;
    case Codec::Other:
        break;
    }
    return -1;
}

QByteArray OggChain::rebuiltComment(const Stream &stream) const
{
    const QByteArray comments = stream.comments.stripped();
    switch (stream.codec) {
    case Codec::Vorbis:
        // The framing bit ends the packet.
        return QByteArray("\x03vorbis", 7) + comments + '\x01';
    case Codec::Opus:
        return "OpusTags" + comments;
    case Codec::Flac: {
        // The block's header: its type (and whether it is the last block),
        // then its length in 24 bits.
        QByteArray block(4, Qt::Uninitialized);
        block[0] = char(stream.commentHead);
        block[1] = char(uint8_t(comments.size() >> 16));
        block[2] = char(uint8_t(comments.size() >> 8));
        block[3] = char(uint8_t(comments.size()));
        return block + comments;
    }
    case Codec::Speex:
    case Codec::Other:
        break;
    }
    return comments;
}

// A checked page: handed on as it is, renumbered, rebuilt, or dropped.
void OggChain::takePage(const PageView &page)
{
    Stream *stream = nullptr;
    if (ogg_page_bos(&page.page)) {
        stream = beginStream(page);
    } else {
        // A page of a stream that the link did not begin (or one too many)
        // would only confuse the demuxer.
        stream = findStream(uint32_t(ogg_page_serialno(&page.page)));
        if (stream)
            m_linkHasData = true;
    }
    if (!stream)
        return;

    // A page that does not go on with the packet under way abandons it, as
    // the demuxer does; one that goes on with a packet whose start never
    // came is handed on as it is.
    const bool continued = ogg_page_continued(&page.page) != 0;
    if (continued != stream->packetOpen) {
        stream->packetOpen = continued;
        stream->packetBytes = 0;
        stream->inComment = false;
    }

    const int segments = page.segments();
    const uint8_t *lacing = page.lacing();
    const uint8_t *segment = page.page.body;
    // What goes on, segment by segment: everything but comment packets,
    // which go on as they came when they are small and on this page alone,
    // else rebuilt where they end.
    QByteArray outLacing;
    QByteArray outBody;
    bool outContinues = false;
    QByteArray commentLacing;
    QByteArray commentBody;
    bool commentBegunHere = false;
    bool changed = false;
    for (int i = 0; i < segments; segment += lacing[i], ++i) {
        const int size = lacing[i];
        const bool begins = !stream->packetOpen;
        if (begins) {
            ++stream->packets;
            stream->packetBytes = 0;
            const qsizetype mark = commentMark(*stream, segment, size);
            stream->inComment = mark >= 0;
            if (stream->inComment) {
                stream->commentMark = mark;
                stream->commentHead = size > 0 ? segment[0] : 0;
                stream->comments.reset();
                commentBegunHere = true;
                commentLacing.clear();
                commentBody.clear();
            }
        }
        stream->packetOpen = size == kFullSegment;
        stream->packetBytes += size;
        if (!stream->inComment) {
            if (stream->packetBytes > kMaxPacketBytes) {
                m_failure = {QStringLiteral("a packet of the stream is too large"),
                             QStringLiteral("over %1 KiB").arg(kMaxPacketBytes / 1024)};
                return;
            }
            if (outLacing.isEmpty())
                outContinues = !begins;
            outLacing.append(char(size));
            outBody.append(reinterpret_cast<const char *>(segment), size);
            continue;
        }
        const qsizetype skip = begins ? stream->commentMark : 0;
        stream->comments.read(
            QByteArrayView(reinterpret_cast<const char *>(segment) + skip, size - skip));
        if (commentBegunHere) {
            commentLacing.append(char(size));
            commentBody.append(reinterpret_cast<const char *>(segment), size);
        }
        if (stream->packetOpen)
            continue;
        stream->inComment = false;
        if (!stream->titled) {
            stream->title = stream->comments.titleMetadata();
            stream->titled = true;
        }
        if (outLacing.isEmpty())
            outContinues = false;
        if (commentBegunHere && stream->comments.fieldCount() <= kMaxPlainFields) {
            outLacing += commentLacing;
            outBody += commentBody;
        } else {
            const QByteArray packet = rebuiltComment(*stream);
            appendLacing(outLacing, packet.size());
            outBody += packet;
            changed = true;
        }
        commentBegunHere = false;
    }
    // A comment packet that goes on beyond this page is rebuilt where it
    // ends: what of it came here stays behind.
    if (stream->inComment)
        changed = true;

    if (!changed) {
        QByteArray same = page.bytes();
        if (stream->sequenceShift != 0)
            OggPage::renumber(same, uint32_t(ogg_page_pageno(&page.page)) + stream->sequenceShift);
        queue(same, page.at);
        return;
    }
    rewritePage(*stream, page, outLacing, outBody, outContinues);
}

// The segments that go on in place of a page, on as many pages as they
// need (none, one, or more when a rebuilt packet added segments).  Each
// page on which a packet ends carries the granule position of the page it
// replaces, where the last of its packets ends; the stream's later pages
// are numbered on from the last one.
void OggChain::rewritePage(Stream &stream, const PageView &page, const QByteArray &lacing,
                           const QByteArray &body, bool startsContinued)
{
    const bool beginsStream = ogg_page_bos(&page.page) != 0;
    const bool endsStream = ogg_page_eos(&page.page) != 0;
    const uint32_t serial = uint32_t(ogg_page_serialno(&page.page));
    const uint32_t sequence = uint32_t(ogg_page_pageno(&page.page)) + stream.sequenceShift;
    const int64_t granule = ogg_page_granulepos(&page.page);
    const qint64 source = page.at;
    uint32_t pages = 0;
    bool continues = startsContinued;
    qsizetype offset = 0;
    for (qsizetype first = 0; first < lacing.size(); first += OggPage::kMaxSegments) {
        const QByteArrayView pieceLacing = QByteArrayView(lacing).sliced(
            first, std::min<qsizetype>(lacing.size() - first, OggPage::kMaxSegments));
        qsizetype bytes = 0;
        bool endsPacket = false;
        for (const char value : pieceLacing) {
            bytes += uint8_t(value);
            endsPacket = endsPacket || uint8_t(value) != kFullSegment;
        }
        const bool last = first + pieceLacing.size() == lacing.size();
        uint8_t pieceFlags = continues ? OggPage::kContinued : 0;
        if (pages == 0 && beginsStream)
            pieceFlags |= OggPage::kBeginsStream;
        if (last && endsStream)
            pieceFlags |= OggPage::kEndsStream;
        queue(OggPage::make(pieceFlags, endsPacket ? granule : OggPage::kNoGranule, serial,
                            sequence + pages, pieceLacing,
                            QByteArrayView(body).sliced(offset, bytes)),
              source);
        continues = uint8_t(pieceLacing.back()) == kFullSegment;
        offset += bytes;
        ++pages;
    }
    stream.sequenceShift += pages - 1;
}

void OggChain::queue(const QByteArray &bytes, qint64 source)
{
    const Anchor &last = m_anchors.back();
    if (source - m_queued != last.source - last.handed) {
        m_anchors.push_back({m_queued, source});
        if (m_anchors.size() > kMaxAnchors)
            m_anchors.pop_front();
    }
    m_out.append(bytes);
    m_queued += bytes.size();
}

qint64 OggChain::sourceOffset(qint64 position) const
{
    if (m_mode != Mode::Ogg)
        return position;
    // The last anchor at or before the position.
    auto after = std::upper_bound(
        m_anchors.cbegin(), m_anchors.cend(), position,
        [](qint64 handed, const Anchor &anchor) { return handed < anchor.handed; });
    const Anchor &anchor = after == m_anchors.cbegin() ? m_anchors.front() : *(after - 1);
    // A rebuilt page may come out longer than what it stands for: its bytes
    // stay within that, before where the next run came from.
    const qint64 end = after == m_anchors.cend() ? nextPagePosition() : after->source;
    return std::clamp(anchor.source + (position - anchor.handed), anchor.source,
                      std::max(anchor.source, end - 1));
}

QByteArray OggChain::linkTitle() const
{
    for (const Stream &stream : m_streams) {
        if (stream.titled)
            return stream.title;
    }
    return {};
}

QByteArray OggChain::titleMetadata(const AVDictionary *comments)
{
    const QByteArray artist = comment(comments, "ARTIST");
    const QByteArray title = comment(comments, "TITLE");
    return OggComments::titleMetadata(artist, title,
                                      TextCodec::isUtf8(artist) && TextCodec::isUtf8(title));
}
