#include "player/nowplaying.h"

#include <cstddef>
#include <cstdint>

// Stream metadata comes from any server the listener's address reaches.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray metadata(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QByteArray title = NowPlaying::streamTitle(metadata);
    if (!title.isEmpty() && !metadata.contains(title))
        __builtin_trap();
    const QString text = NowPlaying::printable(NowPlaying::decodeTitle(title));
    if (!QStringView(text).isValidUtf16())
        __builtin_trap();
    // One line, no control character.
    for (QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            __builtin_trap();
    }
    const QString band = QLatin1Char('"') + text + QLatin1String("\" ") +
                         NowPlaying::titleFill(
                             text, [](const QString &s) { return int(s.size()) * 7; }, 384);
    // The band turns through whole characters only, never losing any.
    QString turned = band;
    for (qsizetype step = 0; step <= band.size(); ++step) {
        turned = NowPlaying::rotated(turned);
        if (!QStringView(turned).isValidUtf16() || turned.size() != band.size())
            __builtin_trap();
    }
    return 0;
}
