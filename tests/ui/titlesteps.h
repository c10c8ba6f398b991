#pragma once

#include <QString>
#include <QTextBoundaryFinder>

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
