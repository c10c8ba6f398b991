#include "player/nowplaying.h"

#include "platform/textcodec.h"

#include <QTextBoundaryFinder>

namespace {

QByteArray asciiLower(QByteArray text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The embeddings, overrides and isolates (and the marks that end them),
// which lay out the text after them in a direction of their own.
bool isDirectionalFormatting(QChar c)
{
    return (c.unicode() >= 0x202A && c.unicode() <= 0x202E) ||
           (c.unicode() >= 0x2066 && c.unicode() <= 0x2069);
}

} // namespace

QByteArray NowPlaying::streamTitle(const QByteArray &block)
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

QString NowPlaying::decodeTitle(const QByteArray &title)
{
    return TextCodec::fromUtf8OrWindows1252(title);
}

QString NowPlaying::printable(const QString &title)
{
    QString text = title;
    for (QChar &c : text) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph || isDirectionalFormatting(c))
            c = QLatin1Char(' ');
    }
    return text;
}

QString NowPlaying::titleFill(const QString &title, const MeasureText &measure, int width)
{
    QString fill;
    // Bounded so that a font whose space has no width cannot hang the window.
    while (fill.size() < width && measure(title + fill) < width)
        fill.append(QLatin1Char(' '));
    return fill;
}

QString NowPlaying::rotated(const QString &text)
{
    if (text.isEmpty())
        return text;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype first = characters.toNextBoundary();
    if (first <= 0)
        first = text.size();
    return text.mid(first) + text.left(first);
}
