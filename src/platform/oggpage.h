#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

// The fields of an Ogg page (RFC 3533): a 27-byte header, the lacing values
// (one per segment, 255 meaning that the packet goes on in the next one),
// then the segments' bytes.
namespace OggPage {

constexpr qsizetype kHeaderSize = 27;
constexpr int kMaxSegments = 255;
constexpr uint8_t kContinued = 0x01;
constexpr uint8_t kBeginsStream = 0x02;
constexpr uint8_t kEndsStream = 0x04;
// The granule position of a page on which no packet ends.
constexpr int64_t kNoGranule = -1;

// The page checksum, computed with the page's own checksum field as zeros.
uint32_t checksum(const uint8_t *page, qsizetype length);

inline uint8_t flags(const uint8_t *page)
{
    return page[5];
}
int64_t granule(const uint8_t *page);
uint32_t serial(const uint8_t *page);
uint32_t sequence(const uint8_t *page);
inline int segments(const uint8_t *page)
{
    return page[26];
}
uint32_t storedChecksum(const uint8_t *page);

// A whole page of these fields, its checksum set.
QByteArray make(uint8_t flags, int64_t granule, uint32_t serial, uint32_t sequence,
                QByteArrayView lacing, QByteArrayView body);
// Gives a page another sequence number and the checksum that goes with it.
void renumber(uint8_t *page, qsizetype length, uint32_t sequence);

} // namespace OggPage
