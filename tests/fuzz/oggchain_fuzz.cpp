#include "platform/oggchain.h"
#include "platform/oggpage.h"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Whether a link is whole pages with good checksums, one after another.
bool isWholePages(const QByteArray &link)
{
    const auto *data = reinterpret_cast<const uint8_t *>(link.constData());
    qsizetype at = 0;
    while (at < link.size()) {
        const uint8_t *page = data + at;
        const qsizetype left = link.size() - at;
        if (left < OggPage::kHeaderSize || std::memcmp(page, "OggS", 4) != 0 ||
            left < OggPage::kHeaderSize + OggPage::segments(page))
            return false;
        qsizetype length = OggPage::kHeaderSize + OggPage::segments(page);
        for (int i = 0; i < OggPage::segments(page); ++i)
            length += page[OggPage::kHeaderSize + i];
        if (left < length || OggPage::checksum(page, length) != OggPage::storedChecksum(page))
            return false;
        at += length;
    }
    return true;
}

} // namespace

// An Ogg body comes from any server the listener's address reaches, cut into
// pieces however the network cuts it (the first byte chooses the size).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = data[0] % 64 + 1;
    ++data;
    --size;
    size_t at = 0;
    OggChain chain([&](uint8_t *out, int room) {
        const size_t given = std::min({piece, size_t(room), size - at});
        std::memcpy(out, data + at, given);
        at += given;
        return int(given);
    });
    size_t total = 0;
    uint8_t buffer[4096];
    for (;;) {
        QByteArray link;
        int got = 0;
        while ((got = chain.read(buffer, sizeof buffer)) > 0)
            link.append(reinterpret_cast<const char *>(buffer), got);
        total += size_t(link.size());
        // Only whole, checked pages go out (rebuilt ones too), and a link
        // has at least one; the body ends early only with a reason.
        if (got < 0 && (got != AVERROR_INVALIDDATA || chain.failure().isEmpty()))
            __builtin_trap();
        if (chain.isOgg() && !isWholePages(link))
            __builtin_trap();
        // Every position handed out maps to one the body had.
        if (chain.isOgg() && !link.isEmpty() &&
            (chain.sourceOffset(qint64(total) - 1) < 0 ||
             chain.sourceOffset(qint64(total) - 1) >= qint64(size)))
            __builtin_trap();
        if (got < 0 || !chain.atLinkEnd())
            break;
        if (link.isEmpty())
            __builtin_trap();
        chain.startNextLink();
    }
    // Nothing is made up: comments go on as they came or shorter; a body
    // that is not Ogg passes whole.
    if (total > size || (!chain.isOgg() && total != size) ||
        (at != size && chain.failure().isEmpty()))
        __builtin_trap();
    return 0;
}
