#include "platform/oggchain.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
        // Only whole pages go out, and a link has at least one.
        if (got < 0 || (chain.isOgg() && !link.isEmpty() && !link.startsWith("OggS")))
            __builtin_trap();
        if (!chain.atLinkEnd())
            break;
        if (link.isEmpty())
            __builtin_trap();
        chain.startNextLink();
    }
    // Nothing is made up; a body that is not Ogg passes whole.
    if (total > size || (!chain.isOgg() && total != size) || at != size)
        __builtin_trap();
    return 0;
}
