#include "player/nowplaying.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace {

// The bytes 0x80..0x9F of Windows-1252; the five it leaves undefined map to
// the control character of the same value, as Windows itself reads them.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QByteArray asciiLower(QByteArray text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

QByteArray NowPlaying::GetStreamTitle(const QByteArray &block)
{
    // The metadata is a zero-terminated text: padding and anything after a
    // NUL are not part of it.
    QByteArray metadata = block.left(block.indexOf('\0') < 0 ? block.size() : block.indexOf('\0'));
    if (metadata.isEmpty())
        return {};
    const QByteArray low = asciiLower(metadata);
    // Positions below count from 1, with 0 for "not found".
    const qsizetype p = low.indexOf("streamtitle=") + 1;
    if (p == 0)
        return {};
    const qsizetype q = low.indexOf("streamurl=") + 1;
    if (q > 0)
        metadata.truncate(q - 1);
    const qsizetype e = metadata.lastIndexOf(';') + 1;
    const qsizetype length = e - p - 14;
    const qsizetype start = p + 12;
    if (length <= 0 || start >= metadata.size())
        return {};
    return metadata.mid(start, length);
}

QString NowPlaying::DecodeTitle(const QByteArray &title)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(title);
    if (!utf8.hasError())
        return text;
    text.clear();
    text.reserve(title.size());
    for (const char byte : title) {
        const auto value = static_cast<unsigned char>(byte);
        text.append(value >= 0x80 && value < 0xA0 ? QChar(kWindows1252High[value - 0x80])
                                                  : QChar(value));
    }
    return text;
}

QString NowPlaying::GetTitleFill(const QString &currentTitle, const MeasureText &measure, int width)
{
    QString fill;
    // Bounded so that a font whose space has no width cannot hang the window.
    while (fill.size() < width && measure(currentTitle + fill) < width)
        fill.append(QLatin1Char(' '));
    return fill;
}

QString NowPlaying::RotateText(const QString &text)
{
    if (text.isEmpty())
        return text;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype first = characters.toNextBoundary();
    if (first <= 0)
        first = text.size();
    return text.mid(first) + text.left(first);
}
