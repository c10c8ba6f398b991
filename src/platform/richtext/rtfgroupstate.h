#pragma once

#include <QtGlobal>

#include <array>

class QTextBlockFormat;
class QTextCharFormat;

// Where the text of a group goes.
enum class RtfDestination : quint8 { Text, FontTable, ColourTable, Skip };

// Everything an RTF group saves at its opening brace and restores at its
// closing one.  Kept small: it is copied on every opening brace.
struct RtfGroupState
{
    static constexpr int kDefaultFontSize = 24; // half points
    // Tab stops a paragraph keeps; more are ignored.
    static constexpr int kMaxTabStops = 16;

    RtfDestination destination = RtfDestination::Text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool hidden = false;
    qint8 vertical = 0; // -1 subscript, 1 superscript
    int font = -1;      // -1: the document's default font
    int fontSize = kDefaultFontSize;
    int colour = -1;
    int background = -1;
    int unicodeSkip = 1;

    quint8 alignment = 0; // 0 left, 1 right, 2 centre, 3 justified
    int leftIndent = 0;
    int rightIndent = 0;
    int firstIndent = 0;
    int spaceBefore = 0;
    int spaceAfter = 0;
    quint8 tabCount = 0;
    std::array<int, kMaxTabStops> tabs{};

    // The formats this state gives text, fonts and colours of the document's
    // tables aside.
    QTextCharFormat characterFormat() const;
    QTextBlockFormat blockFormat() const;

    void resetCharacter()
    {
        bold = italic = underline = strike = hidden = false;
        vertical = 0;
        font = -1;
        fontSize = kDefaultFontSize;
        colour = background = -1;
    }
    void resetParagraph()
    {
        alignment = 0;
        leftIndent = rightIndent = firstIndent = spaceBefore = spaceAfter = 0;
        tabCount = 0;
    }
};
