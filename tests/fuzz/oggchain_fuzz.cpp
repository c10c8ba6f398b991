#include "platform/audio/oggchain.h"

extern "C" {
#include <libavutil/error.h>
}

#include <ogg/ogg.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Whether a link is whole pages with good checksums, one after another:
// libogg finds a page at every byte it takes, and skips nothing.
bool isWholePages(const QByteArray &link)
{
    if (link.isEmpty())
        return true;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char *into = ogg_sync_buffer(&sync, long(link.size()));
    std::memcpy(into, link.constData(), size_t(link.size()));
    ogg_sync_wrote(&sync, long(link.size()));
    qsizetype at = 0;
    ogg_page page;
    long taken = 0;
    while ((taken = ogg_sync_pageseek(&sync, &page)) > 0)
        at += taken;
    ogg_sync_clear(&sync);
    return taken == 0 && at == link.size();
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
