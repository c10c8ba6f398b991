/*
 * Builds whole Ogg pages in memory and changes the sequence number of ones already built. Both
 * paths end in the same checksum step, which has to come last because the checksum covers the rest
 * of the page.
 */
#include "platform/audio/oggpage.h"

#include <ogg/ogg.h>

#include <cstring>

namespace {

constexpr qsizetype kSequenceAt = 18;

void putLe32(uint8_t *p, uint32_t value)
{
    // Least significant byte first, whatever the machine's own order: 0x01020304 is stored as 04
    // 03 02 01.
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

// libogg computes the checksum over the header and the body it points at.
void setChecksum(QByteArray &page)
{
    auto *p = reinterpret_cast<unsigned char *>(page.data());
    ogg_page og;
    og.header = p;
    og.header_len = long(OggPage::kHeaderSize + p[26]);
    og.body = p + og.header_len;
    og.body_len = long(page.size()) - og.header_len;
    ogg_page_checksum_set(&og);
}

} // namespace

QByteArray OggPage::make(uint8_t flags, int64_t granule, uint32_t serial, uint32_t sequence,
                         QByteArrayView lacing, QByteArrayView body)
{
    // Nothing needs clearing: the writes below cover every byte but 22 to 25, the checksum, which
    // libogg zeroes and then fills.
    QByteArray page(kHeaderSize + lacing.size() + body.size(), Qt::Uninitialized);
    auto *p = reinterpret_cast<uint8_t *>(page.data());
    std::memcpy(p, "OggS", 4);
    p[4] = 0;
    p[5] = flags;
    putLe32(p + 6, uint32_t(uint64_t(granule)));
    putLe32(p + 10, uint32_t(uint64_t(granule) >> 32));
    putLe32(p + 14, serial);
    putLe32(p + kSequenceAt, sequence);
    // The count has one byte, so lacing must hold at most 255 values.
    p[26] = uint8_t(lacing.size());
    if (!lacing.isEmpty())
        std::memcpy(p + kHeaderSize, lacing.data(), size_t(lacing.size()));
    if (!body.isEmpty())
        std::memcpy(p + kHeaderSize + lacing.size(), body.data(), size_t(body.size()));
    setChecksum(page);
    return page;
}

void OggPage::renumber(QByteArray &page, uint32_t sequence)
{
    putLe32(reinterpret_cast<uint8_t *>(page.data()) + kSequenceAt, sequence);
    setChecksum(page);
}
