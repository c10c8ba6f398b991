#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

// Pages that the chain makes anew (RFC 3533): a 27-byte header, the lacing
// values (one per segment, 255 meaning that the packet goes on in the next
// one), then the segments' bytes.  libogg reads and checks the pages that
// come; these are only the ones it writes.
namespace OggPage {

constexpr qsizetype kHeaderSize = 27;
constexpr int kMaxSegments = 255;
constexpr uint8_t kContinued = 0x01;
constexpr uint8_t kBeginsStream = 0x02;
constexpr uint8_t kEndsStream = 0x04;
// The granule position of a page on which no packet ends.
constexpr int64_t kNoGranule = -1;

// A whole page of these fields, its checksum set.
QByteArray make(uint8_t flags, int64_t granule, uint32_t serial, uint32_t sequence,
                QByteArrayView lacing, QByteArrayView body);
// Gives a whole page another sequence number and the checksum that goes
// with it.
void renumber(QByteArray &page, uint32_t sequence);

} // namespace OggPage
