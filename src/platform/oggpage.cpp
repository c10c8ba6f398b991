/*
 * Reads and writes the header fields of a page at fixed offsets, one byte at a time, so neither
 * alignment nor the byte order of the machine matters. make() and renumber() set the checksum
 * last, because it covers every other byte. Lengths are not checked here: the caller must pass a
 * page that holds at least its full header.
 */
#include "platform/oggpage.h"

#include <array>
#include <cstring>

namespace {

// CRC-32 with the polynomial 0x04c11db7, most significant bit first, no
// reflection, starting at zero.
constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        // The index starts in the top byte and is shifted out in eight steps. For 1, seven shifts
        // give 0x80000000 and the eighth leaves the polynomial, 0x04c11db7.
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
        table[i] = r;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();
constexpr qsizetype kChecksumAt = 22;

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLe32(uint8_t *p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

void setChecksum(uint8_t *page, qsizetype length)
{
    putLe32(page + kChecksumAt, OggPage::checksum(page, length));
}

} // namespace

uint32_t OggPage::checksum(const uint8_t *page, qsizetype length)
{
    uint32_t crc = 0;
    for (qsizetype i = 0; i < length; ++i) {
        // Bytes 22 to 25 count as zero without being changed, so the result can be compared with
        // storedChecksum() on the same page.
        const uint8_t byte = (i >= kChecksumAt && i < kChecksumAt + 4) ? 0 : page[i];
        crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ byte) & 0xff];
    }
    return crc;
}

int64_t OggPage::granule(const uint8_t *page)
{
    // The halves are joined unsigned, so the low one cannot spread its sign; all bits set gives
    // -1, which is kNoGranule.
    return int64_t(uint64_t(le32(page + 6)) | uint64_t(le32(page + 10)) << 32);
}

uint32_t OggPage::serial(const uint8_t *page)
{
    return le32(page + 14);
}

uint32_t OggPage::sequence(const uint8_t *page)
{
    return le32(page + 18);
}

uint32_t OggPage::storedChecksum(const uint8_t *page)
{
    return le32(page + kChecksumAt);
}

QByteArray OggPage::make(uint8_t flags, int64_t granule, uint32_t serial, uint32_t sequence,
                         QByteArrayView lacing, QByteArrayView body)
{
    // The memory is not cleared, so every header byte has to be written below.
    QByteArray page(kHeaderSize + lacing.size() + body.size(), Qt::Uninitialized);
    auto *p = reinterpret_cast<uint8_t *>(page.data());
    std::memcpy(p, "OggS", 4);
    p[4] = 0;
    p[5] = flags;
    putLe32(p + 6, uint32_t(uint64_t(granule)));
    putLe32(p + 10, uint32_t(uint64_t(granule) >> 32));
    putLe32(p + 14, serial);
    putLe32(p + 18, sequence);
    putLe32(p + kChecksumAt, 0);
    // The count has one byte: more than kMaxSegments lacing values would not fit, and 256 would be
    // stored as 0.
    p[26] = uint8_t(lacing.size());
    if (!lacing.isEmpty())
        std::memcpy(p + kHeaderSize, lacing.data(), size_t(lacing.size()));
    if (!body.isEmpty())
        std::memcpy(p + kHeaderSize + lacing.size(), body.data(), size_t(body.size()));
    setChecksum(p, page.size());
    return page;
}

void OggPage::renumber(uint8_t *page, qsizetype length, uint32_t sequence)
{
    putLe32(page + 18, sequence);
    setChecksum(page, length);
}
