#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <functional>
#include <optional>

// How many steps a title turns through: one for each character as a reader
// counts them, not for each UTF-16 unit.
inline int characterCount(const QString &text)
{
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (characters.toNextBoundary() > 0)
        ++count;
    return count;
}

// A line of text as a plain label of that size, font and colours draws it
// (aligned to the left and centred, or to the right when the text runs
// right to left), placed shift pixels further right, at a device pixel
// ratio.  In place, a label draws its text from a layout as this does.
inline QImage drawnLine(const QSize &size, const QFont &font, const QColor &text,
                        const QColor &background, qreal ratio, const QString &line, qreal shift)
{
    QImage image(size * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(background);
    QPainter painter(&image);
    painter.setPen(text);
    painter.setClipRect(QRect(QPoint(), size));
    QTextLayout layout(line, font, &image);
    QTextOption option;
    option.setWrapMode(QTextOption::ManualWrap);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    const bool rightToLeft = line.isRightToLeft();
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    layout.endLayout();
    if (!textLine.isValid())
        return image;
    const qreal x = rightToLeft ? size.width() - textLine.naturalTextWidth() : 0;
    const QPointF origin(x + shift, (size.height() - textLine.height()) / 2);
    for (const QGlyphRun &run : layout.glyphRuns())
        painter.drawGlyphRun(origin, run);
    return image;
}

// The shift of at most half a pixel either way at which a drawing shows,
// pixel for pixel, what an image shows; the smallest first, so a drawing
// in place is found as such.  Text is placed in 64ths of a pixel.
inline std::optional<qreal> shiftShowing(const QImage &shown,
                                         const std::function<QImage(qreal)> &draw)
{
    for (int k = 0; k <= 32; ++k) {
        for (const int sign : {1, -1}) {
            const qreal shift = sign * k / 64.0;
            if (draw(shift) == shown)
                return shift;
            if (k == 0)
                break;
        }
    }
    return std::nullopt;
}
