#include "platform/richtext/rtfgroupstate.h"

#include <QList>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextOption>

namespace {

// Twips to pixels at 96 dpi.
qreal pixels(int twips)
{
    return twips / 15.0;
}

} // namespace

QTextCharFormat RtfGroupState::characterFormat() const
{
    QTextCharFormat format;
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(italic);
    format.setFontUnderline(underline);
    format.setFontStrikeOut(strike);
    format.setFontPointSize(fontSize / 2.0);
    if (vertical != 0)
        format.setVerticalAlignment(vertical > 0 ? QTextCharFormat::AlignSuperScript
                                                 : QTextCharFormat::AlignSubScript);
    return format;
}

QTextBlockFormat RtfGroupState::blockFormat() const
{
    QTextBlockFormat format;
    switch (alignment) {
    case 1:
        format.setAlignment(Qt::AlignRight);
        break;
    case 2:
        format.setAlignment(Qt::AlignHCenter);
        break;
    case 3:
        format.setAlignment(Qt::AlignJustify);
        break;
    default:
        format.setAlignment(Qt::AlignLeft);
        break;
    }
    format.setLeftMargin(pixels(leftIndent));
    format.setRightMargin(pixels(rightIndent));
    format.setTextIndent(pixels(firstIndent));
    format.setTopMargin(pixels(spaceBefore));
    format.setBottomMargin(pixels(spaceAfter));
    if (tabCount > 0) {
        QList<QTextOption::Tab> stops;
        for (int i = 0; i < tabCount; ++i)
            stops.append(QTextOption::Tab(pixels(tabs[size_t(i)]), QTextOption::LeftTab));
        format.setTabPositions(stops);
    }
    return format;
}
