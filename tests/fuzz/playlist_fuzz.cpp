/*
 * Feeds arbitrary bytes to the playlist parser, once as PLS and once as M3U, and traps unless the
 * result keeps to kMaxEntries and holds only http or https addresses after resolving against the
 * base.
 */
#include "platform/audio/playlist.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QUrl base(QStringLiteral("http://127.0.0.1:8000/radio/list"));
    for (const auto kind : {Playlist::Kind::Pls, Playlist::Kind::M3u}) {
        const QList<QUrl> found = Playlist::entries(kind, text, base);
        if (found.size() > Playlist::kMaxEntries)
            __builtin_trap();
        for (const QUrl &url : found) {
            if (url.scheme() != u"http" && url.scheme() != u"https")
                __builtin_trap();
        }
    }
    return 0;
}
