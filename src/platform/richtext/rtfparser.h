#pragma once

#include "platform/richtext/rtfcodepages.h"
#include "platform/richtext/rtfcontrolwords.h"
#include "platform/richtext/rtfgroupstate.h"
#include "platform/richtext/rtftextwriter.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QString>

#include <string_view>
#include <vector>

class QTextCharFormat;
class QTextDocument;

// One pass over an RTF text into a document: groups, control words and
// symbols, and text bytes in the code page in force.  Text is collected and
// inserted in runs of one format, not byte by byte.
class RtfParser
{
public:
    RtfParser(const QByteArray &rtf, QTextDocument *document);
    ~RtfParser();
    RtfParser(const RtfParser &) = delete;
    RtfParser &operator=(const RtfParser &) = delete;

    void run();

private:
    struct FontEntry
    {
        QString family;
        int codePage = 0;
    };

    void openGroup();
    bool closeGroup();
    qsizetype controlWord(qsizetype i);
    qsizetype readParameter(qsizetype i, bool *hasParameter, int *parameter) const;
    qsizetype controlSymbol(qsizetype i);
    bool skipFallback();

    void applyWord(std::string_view word, bool hasParameter, int parameter);
    void insertCharacter(const RtfControlWords::WordInfo &info, bool hasParameter, int parameter);
    void applyDocumentWord(RtfControlWords::Word word, bool hasParameter, int parameter);
    void applyTableEntryWord(RtfControlWords::Word word, int parameter);
    void applyCharacterWord(RtfControlWords::Word word, bool hasParameter, int parameter);
    void applyFontWord(int parameter);
    void applyParagraphWord(RtfControlWords::Word word, bool hasParameter, int parameter);

    void textByte(char c);
    void appendByte(char c);
    void appendUnit(char16_t unit);
    void flushText();
    void paragraphBreak();
    void ensureBlock();
    void finishFont();
    void finishColour();
    int currentCodePage() const;
    QTextCharFormat charFormat() const;
    QColor tableColour(int index) const;

    const QByteArray &m_data;
    RtfTextWriter m_writer;
    RtfGroupState m_state;
    std::vector<RtfGroupState> m_stack;
    // Groups nested deeper than the kept depth: counted, not saved.
    int m_overflow = 0;
    bool m_done = false;

    int m_codePage = RtfCodePages::kAnsi;
    int m_defaultFont = -1;
    QHash<int, FontEntry> m_fonts;
    std::vector<QColor> m_colours;

    // Font table entry being read.
    int m_fontNumber = -1;
    int m_fontCodePage = 0;
    QByteArray m_fontName;
    // Colour table entry being read.
    int m_red = 0, m_green = 0, m_blue = 0;
    bool m_colourSet = false;

    // Fallback characters still to skip after a \u.
    int m_skip = 0;
};
