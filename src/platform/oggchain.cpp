/*
 * Passes a stream body through read and, when it is Ogg, splits it into links, the end of each
 * shown by a return of 0. The first four bytes choose the mode: plain bodies pass unchanged, Ogg
 * bodies yield only whole pages whose checksum matches. Unread bytes start at m_pos in m_buffer,
 * and m_pageLeft counts what remains of a page already checked. After a link's end, read keeps
 * returning 0 until startNextLink or reset, which prepares for a new body.
 */
#include "platform/oggchain.h"

extern "C" {
#include <libavutil/dict.h>
}

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr char kCapture[] = "OggS";
constexpr qsizetype kCaptureSize = 4;
constexpr qsizetype kHeaderSize = 27;
constexpr int kReadSize = 16 * 1024;
// Header type flag of a logical stream's first page.
constexpr uint8_t kBeginsStream = 0x02;

// The page checksum: CRC-32 with the polynomial 0x04c11db7, most significant
// bit first, no reflection, starting at zero.
constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        // Entry 1 shows the steps: 0x01000000 reaches 0x80000000 in seven shifts, and the eighth
        // drops the top bit and leaves 0x04c11db7.
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
        table[i] = r;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

// The checksum of a page, computed with its own checksum field as zeros.
uint32_t pageCrc(const uint8_t *page, qsizetype length)
{
    uint32_t crc = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const uint8_t byte = (i >= 22 && i < 26) ? 0 : page[i];
        crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ byte) & 0xff];
    }
    return crc;
}

QByteArray comment(const AVDictionary *comments, const char *name)
{
    const AVDictionaryEntry *entry = av_dict_get(comments, name, nullptr, 0);
    return entry && entry->value ? QByteArray(entry->value) : QByteArray();
}

} // namespace

OggChain::OggChain(Source source)
    : m_source(std::move(source))
{}

void OggChain::reset()
{
    m_mode = Mode::Unknown;
    m_buffer.clear();
    m_pos = 0;
    m_pageLeft = 0;
    m_linkHasData = false;
    m_linkEnded = false;
}

// The buffer stays, because the page that ended the last link is still at m_pos and opens the new
// one.
void OggChain::startNextLink()
{
    m_linkEnded = false;
    m_linkHasData = false;
}

int OggChain::read(uint8_t *data, int size)
{
    if (size <= 0 || m_linkEnded)
        return 0;
    for (;;) {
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
            // A body shorter than four bytes cannot be Ogg; what is buffered goes out as plain.
            if (got == 0)
                m_mode = Mode::Plain;
            continue;
        }
        if (m_mode == Mode::Plain)
            return buffered > 0 ? handOut(data, size, buffered) : m_source(data, size);

        // A 5000-byte page read with size 4096 goes out as 4096 and then 904 bytes, without a
        // second check.
        if (m_pageLeft > 0) {
            const int given = handOut(data, size, m_pageLeft);
            m_pageLeft -= given;
            return given;
        }
        qsizetype length = 0;
        bool beginsStream = false;
        switch (examinePage(&length, &beginsStream)) {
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
        case Page::Whole:
            // The first pages of all logical streams of a link come before
            // any other page: a first page after others begins a new link.
            if (beginsStream && m_linkHasData) {
                m_linkEnded = true;
                return 0;
            }
            if (!beginsStream)
                m_linkHasData = true;
            m_pageLeft = length;
            break;
        }
    }
}

int OggChain::handOut(uint8_t *data, int size, qsizetype available)
{
    const int piece = int(std::min<qsizetype>(available, size));
    std::memcpy(data, m_buffer.constData() + m_pos, size_t(piece));
    m_pos += piece;
    return piece;
}

int OggChain::fill()
{
    compact();
    const qsizetype had = m_buffer.size();
    m_buffer.resize(had + kReadSize);
    const int got = m_source(reinterpret_cast<uint8_t *>(m_buffer.data()) + had, kReadSize);
    m_buffer.resize(had + std::max(got, 0));
    return got;
}

void OggChain::compact()
{
    if (m_pos == 0)
        return;
    m_buffer.remove(0, m_pos);
    m_pos = 0;
}

// Judges the bytes at m_pos without consuming them. Partial asks for more input; length and
// beginsStream count only with Whole.
OggChain::Page OggChain::examinePage(qsizetype *length, bool *beginsStream) const
{
    const auto *page = reinterpret_cast<const uint8_t *>(m_buffer.constData()) + m_pos;
    const qsizetype available = m_buffer.size() - m_pos;
    // With fewer than four bytes only those are compared, so Og waits for more while Ox is
    // rejected at once.
    if (std::memcmp(page, kCapture, size_t(std::min(available, kCaptureSize))) != 0)
        return Page::Invalid;
    if (available < kHeaderSize)
        return Page::Partial;
    // Version 0 is the only one there is.
    if (page[4] != 0)
        return Page::Invalid;
    const int segments = page[26];
    if (available < kHeaderSize + segments)
        return Page::Partial;
    qsizetype body = 0;
    // Two segments of 255 and 10 bytes give a page of 27 + 2 + 265 = 294. The largest is 27 + 255
    // + 255 * 255 = 65307, which bounds how much a false header can make read collect.
    for (int i = 0; i < segments; ++i)
        body += page[kHeaderSize + i];
    *length = kHeaderSize + segments + body;
    if (available < *length)
        return Page::Partial;
    const uint32_t stored = uint32_t(page[22]) | uint32_t(page[23]) << 8 |
                            uint32_t(page[24]) << 16 | uint32_t(page[25]) << 24;
    if (pageCrc(page, *length) != stored)
        return Page::Invalid;
    *beginsStream = (page[5] & kBeginsStream) != 0;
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

QByteArray OggChain::titleMetadata(const AVDictionary *comments)
{
    // Artist A and title B give StreamTitle='A - B'; and if either is missing, the dash is left
    // out too.
    const QByteArray artist = comment(comments, "ARTIST");
    const QByteArray title = comment(comments, "TITLE");
    QByteArray text = artist;
    if (!artist.isEmpty() && !title.isEmpty())
        text += " - ";
    text += title;
    return "StreamTitle='" + text + "';";
}
