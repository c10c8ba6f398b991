#include "platform/oggchain.h"

#include "platform/oggpage.h"
#include "platform/textcodec.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cstring>

namespace {

constexpr char kCapture[] = "OggS";
constexpr qsizetype kCaptureSize = 4;
constexpr int kReadSize = 16 * 1024;
constexpr uint8_t kFullSegment = 255;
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

OggChain::OggChain(Source source)
    : m_source(std::move(source))
{
    m_streams.reserve(kMaxStreams);
    reset();
}

void OggChain::reset()
{
    m_mode = Mode::Unknown;
    m_buffer.clear();
    m_pos = 0;
    m_sourceRead = 0;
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
        const qsizetype buffered = m_buffer.size() - m_pos;
        if (m_mode == Mode::Unknown) {
            if (buffered >= kCaptureSize) {
                const bool ogg =
                    std::memcmp(m_buffer.constData() + m_pos, kCapture, kCaptureSize) == 0;
                m_mode = ogg ? Mode::Ogg : Mode::Plain;
                continue;
            }
            const int got = fill();
            if (got < 0)
                return got;
            if (got == 0)
                m_mode = Mode::Plain;
            continue;
        }
        if (m_mode == Mode::Plain) {
            if (buffered == 0)
                return m_source(data, size);
            const int piece = int(std::min<qsizetype>(buffered, size));
            std::memcpy(data, m_buffer.constData() + m_pos, size_t(piece));
            m_pos += piece;
            return piece;
        }

        qsizetype length = 0;
        switch (examinePage(&length)) {
        case Page::Partial: {
            // A page cut off by the end of the body is not handed out.
            const int got = fill();
            if (got <= 0)
                return got;
            break;
        }
        case Page::Invalid:
            skipToNextCapture();
            break;
        case Page::Whole: {
            const auto *page = reinterpret_cast<const uint8_t *>(m_buffer.constData()) + m_pos;
            // The first pages of all logical streams of a link come before
            // any other page: a first page after others begins a new link.
            if ((OggPage::flags(page) & OggPage::kBeginsStream) && m_linkHasData) {
                m_linkEnded = true;
                return 0;
            }
            takePage(page, length);
            m_pos += length;
            break;
        }
        }
    }
}

int OggChain::fill()
{
    compact();
    const qsizetype had = m_buffer.size();
    m_buffer.resize(had + kReadSize);
    const int got = m_source(reinterpret_cast<uint8_t *>(m_buffer.data()) + had, kReadSize);
    m_buffer.resize(had + std::max(got, 0));
    if (got > 0)
        m_sourceRead += got;
    return got;
}

void OggChain::compact()
{
    if (m_pos == 0)
        return;
    m_buffer.remove(0, m_pos);
    m_pos = 0;
}

OggChain::Page OggChain::examinePage(qsizetype *length) const
{
    const auto *page = reinterpret_cast<const uint8_t *>(m_buffer.constData()) + m_pos;
    const qsizetype available = m_buffer.size() - m_pos;
    if (std::memcmp(page, kCapture, size_t(std::min(available, kCaptureSize))) != 0)
        return Page::Invalid;
    if (available < OggPage::kHeaderSize)
        return Page::Partial;
    // Version 0 is the only one there is.
    if (page[4] != 0)
        return Page::Invalid;
    const int segments = OggPage::segments(page);
    if (available < OggPage::kHeaderSize + segments)
        return Page::Partial;
    qsizetype body = 0;
    for (int i = 0; i < segments; ++i)
        body += page[OggPage::kHeaderSize + i];
    *length = OggPage::kHeaderSize + segments + body;
    if (available < *length)
        return Page::Partial;
    if (OggPage::checksum(page, *length) != OggPage::storedChecksum(page))
        return Page::Invalid;
    return Page::Whole;
}

// Bytes that are no page are dropped up to the next capture pattern, as the
// demuxer would drop them.
void OggChain::skipToNextCapture()
{
    // The search starts one byte on, or it would find the rejected pattern again.
    const qsizetype next = m_buffer.indexOf(kCapture, m_pos + 1);
    // Without a match the last three bytes stay, as they may begin a pattern: a 100-byte buffer
    // leaves m_pos at 97. When fewer remain, m_pos + 1 still ensures progress.
    m_pos = next >= 0 ? next : std::max(m_pos + 1, m_buffer.size() - (kCaptureSize - 1));
}

// Where the page at m_pos began in the body.
qint64 OggChain::pagePosition() const
{
    return m_sourceRead - (m_buffer.size() - m_pos);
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
OggChain::Stream *OggChain::beginStream(const uint8_t *page, qsizetype length)
{
    const uint32_t serial = OggPage::serial(page);
    if (findStream(serial) || m_streams.size() >= std::size_t(kMaxStreams))
        return nullptr;
    const qsizetype headSize = OggPage::kHeaderSize + OggPage::segments(page);
    const uint8_t *body = page + headSize;
    const qsizetype size = length - headSize;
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
void OggChain::takePage(const uint8_t *page, qsizetype length)
{
    const uint8_t flags = OggPage::flags(page);
    Stream *stream = nullptr;
    if (flags & OggPage::kBeginsStream) {
        stream = beginStream(page, length);
    } else {
        // A page of a stream that the link did not begin (or one too many)
        // would only confuse the demuxer.
        stream = findStream(OggPage::serial(page));
        if (stream)
            m_linkHasData = true;
    }
    if (!stream)
        return;

    // A page that does not go on with the packet under way abandons it, as
    // the demuxer does; one that goes on with a packet whose start never
    // came is handed on as it is.
    const bool continued = (flags & OggPage::kContinued) != 0;
    if (continued != stream->packetOpen) {
        stream->packetOpen = continued;
        stream->packetBytes = 0;
        stream->inComment = false;
    }

    const int segments = OggPage::segments(page);
    const uint8_t *lacing = page + OggPage::kHeaderSize;
    const uint8_t *segment = lacing + segments;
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
        QByteArray same(reinterpret_cast<const char *>(page), length);
        if (stream->sequenceShift != 0)
            OggPage::renumber(reinterpret_cast<uint8_t *>(same.data()), length,
                              OggPage::sequence(page) + stream->sequenceShift);
        queue(same, pagePosition());
        return;
    }
    rewritePage(*stream, page, outLacing, outBody, outContinues);
}

// The segments that go on in place of a page, on as many pages as they
// need (none, one, or more when a rebuilt packet added segments).  Each
// page on which a packet ends carries the granule position of the page it
// replaces, where the last of its packets ends; the stream's later pages
// are numbered on from the last one.
void OggChain::rewritePage(Stream &stream, const uint8_t *page, const QByteArray &lacing,
                           const QByteArray &body, bool startsContinued)
{
    const uint8_t flags = OggPage::flags(page);
    const uint32_t serial = OggPage::serial(page);
    const uint32_t sequence = OggPage::sequence(page) + stream.sequenceShift;
    const int64_t granule = OggPage::granule(page);
    const qint64 source = pagePosition();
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
        if (pages == 0)
            pieceFlags |= flags & OggPage::kBeginsStream;
        if (last)
            pieceFlags |= flags & OggPage::kEndsStream;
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
    const qint64 end = after == m_anchors.cend() ? pagePosition() : after->source;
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
