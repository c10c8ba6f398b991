#include "platform/richtext/rtfparser.h"

#include "platform/common/textcodec.h"
#include "platform/richtext/rtfcodepages.h"
#include "platform/richtext/rtfreader.h"

#include <QTextCharFormat>

#include <algorithm>

using RtfControlWords::Group;
using RtfControlWords::Word;
using RtfControlWords::WordInfo;

namespace {

// Longer words are read in full but compared by this prefix only; no known
// word is that long, so they never match.
constexpr int kMaxWordLength = 32;
// Parameters saturate instead of overflowing; real ones fit easily.
constexpr qint64 kMaxParameter = 0x7fffffff;
// Indents and spacing beyond 22 inches are clamped (twips).
constexpr int kMaxTwips = 31680;

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int clampTwips(int value, int low)
{
    return std::clamp(value, low, kMaxTwips);
}

} // namespace

RtfParser::RtfParser(const QByteArray &rtf, QTextDocument *document)
    : m_data(rtf)
    , m_writer(document)
{}

RtfParser::~RtfParser() = default;

void RtfParser::run()
{
    const qsizetype n = m_data.size();
    qsizetype i = 0;
    while (i < n && !m_done) {
        const char c = m_data.at(i);
        if (c == '{') {
            m_skip = 0;
            openGroup();
            ++i;
        } else if (c == '}') {
            m_skip = 0;
            m_done = closeGroup();
            ++i;
        } else if (c == '\\') {
            i = controlWord(i);
        } else {
            if (c != '\r' && c != '\n' && !skipFallback())
                textByte(c);
            ++i;
        }
    }
    // Whatever is open when the input ends is closed as if its braces came.
    flushText();
    if (!m_writer.paragraphPending())
        m_writer.setBlockFormat(m_state.blockFormat());
}

void RtfParser::openGroup()
{
    flushText();
    if (m_stack.size() >= size_t(RtfReader::kMaxGroupDepth)) {
        ++m_overflow;
        return;
    }
    m_stack.push_back(m_state);
}

bool RtfParser::closeGroup()
{
    flushText();
    if (m_state.destination == RtfDestination::FontTable && !m_fontName.isEmpty())
        finishFont();
    if (m_overflow > 0) {
        --m_overflow;
        return false;
    }
    // The outermost group closing ends the document; its state stays for
    // the last paragraph.
    if (m_stack.size() <= 1)
        return true;
    m_state = m_stack.back();
    m_stack.pop_back();
    return false;
}

qsizetype RtfParser::controlWord(qsizetype i)
{
    const qsizetype n = m_data.size();
    ++i; // backslash
    if (i >= n)
        return i;
    if (!isLetter(m_data.at(i)))
        return controlSymbol(i);

    const qsizetype start = i;
    while (i < n && isLetter(m_data.at(i)))
        ++i;
    const std::string_view word(m_data.constData() + start,
                                size_t(std::min<qsizetype>(i - start, kMaxWordLength)));
    bool hasParameter = false;
    int parameter = 0;
    i = readParameter(i, &hasParameter, &parameter);

    if (word == "bin") {
        // Binary data is never text; its length is bounded by the input.
        const qsizetype length = hasParameter && parameter > 0 ? parameter : 0;
        skipFallback();
        return i + std::min(length, n - i);
    }
    if (!skipFallback())
        applyWord(word, hasParameter, parameter);
    return i;
}

// An optional signed number after a control word, and the one space that
// ends it.
qsizetype RtfParser::readParameter(qsizetype i, bool *hasParameter, int *parameter) const
{
    const qsizetype n = m_data.size();
    bool negative = false;
    qint64 value = 0;
    if (i + 1 < n && m_data.at(i) == '-' && isDigit(m_data.at(i + 1))) {
        negative = true;
        ++i;
    }
    while (i < n && isDigit(m_data.at(i))) {
        *hasParameter = true;
        value = std::min(value * 10 + (m_data.at(i) - '0'), kMaxParameter);
        ++i;
    }
    if (i < n && m_data.at(i) == ' ')
        ++i;
    *parameter = int(negative ? -value : value);
    return i;
}

// After \uN the next characters are the fallback for readers without
// Unicode: each one read is skipped, not applied.
bool RtfParser::skipFallback()
{
    if (m_skip <= 0)
        return false;
    --m_skip;
    return true;
}

qsizetype RtfParser::controlSymbol(qsizetype i)
{
    const qsizetype n = m_data.size();
    const char symbol = m_data.at(i++);
    if (symbol == '\'') {
        int value = 0;
        int digits = 0;
        while (digits < 2 && i < n && TextCodec::hexDigitValue(m_data.at(i)) >= 0) {
            value = value * 16 + TextCodec::hexDigitValue(m_data.at(i));
            ++digits;
            ++i;
        }
        if (!skipFallback() && digits > 0)
            appendByte(char(value));
        return i;
    }
    if (skipFallback())
        return i;
    switch (symbol) {
    case '\\':
    case '{':
    case '}':
        appendByte(symbol);
        break;
    case '~':
        appendUnit(0x00a0);
        break;
    case '-':
        appendUnit(0x00ad);
        break;
    case '_':
        appendUnit(0x2011);
        break;
    case '*':
        flushText();
        m_state.destination = RtfDestination::Skip;
        break;
    case '\r':
    case '\n':
        paragraphBreak();
        break;
    case '\t':
        appendUnit(u'\t');
        break;
    default:
        break;
    }
    return i;
}

void RtfParser::applyWord(std::string_view word, bool hasParameter, int parameter)
{
    const WordInfo *info = RtfControlWords::find(word);
    if (!info) {
        flushText();
        return;
    }
    const Group group = RtfControlWords::groupOf(info->word);
    if (group == Group::Insertion) {
        insertCharacter(*info, hasParameter, parameter);
        return;
    }
    // Everything else changes state: text so far keeps the old format.
    flushText();
    switch (group) {
    case Group::Document:
        applyDocumentWord(info->word, hasParameter, parameter);
        break;
    case Group::TableEntry:
        applyTableEntryWord(info->word, parameter);
        break;
    case Group::Character:
        applyCharacterWord(info->word, hasParameter, parameter);
        break;
    case Group::Paragraph:
        applyParagraphWord(info->word, hasParameter, parameter);
        break;
    case Group::Insertion:
        break;
    }
}

void RtfParser::insertCharacter(const WordInfo &info, bool hasParameter, int parameter)
{
    switch (info.word) {
    case Word::Unicode: {
        if (!hasParameter)
            return;
        // Units above 32767 are written as negative numbers.
        int unit = parameter < 0 ? parameter + 65536 : parameter;
        if (unit < 0 || unit > 0xffff)
            unit = QChar::ReplacementCharacter;
        appendUnit(char16_t(unit));
        m_skip = m_state.unicodeSkip;
        return;
    }
    case Word::Tab:
    case Word::Cell:
        appendUnit(u'\t');
        return;
    case Word::LineBreak:
        appendUnit(QChar::LineSeparator);
        return;
    case Word::Character:
        appendUnit(info.character);
        return;
    default:
        return;
    }
}

void RtfParser::applyDocumentWord(Word word, bool hasParameter, int parameter)
{
    switch (word) {
    case Word::Ansi:
        m_codePage = RtfCodePages::kAnsi;
        break;
    case Word::Mac:
        m_codePage = RtfCodePages::kMac;
        break;
    case Word::Pc:
        m_codePage = RtfCodePages::kPc;
        break;
    case Word::Pca:
        m_codePage = RtfCodePages::kPca;
        break;
    case Word::AnsiCodePage:
        m_codePage = RtfCodePages::decoderName(parameter) ? parameter : RtfCodePages::kAnsi;
        break;
    case Word::DefaultFont:
        m_defaultFont = parameter;
        break;
    case Word::FontTable:
        m_state.destination = RtfDestination::FontTable;
        m_fontNumber = -1;
        m_fontName.clear();
        break;
    case Word::ColourTable:
        m_state.destination = RtfDestination::ColourTable;
        m_colourSet = false;
        m_red = m_green = m_blue = 0;
        break;
    case Word::Skipped:
        m_state.destination = RtfDestination::Skip;
        break;
    case Word::UnicodeSkip:
        m_state.unicodeSkip = std::clamp(hasParameter ? parameter : 1, 0, 16);
        break;
    default:
        break;
    }
}

void RtfParser::applyTableEntryWord(Word word, int parameter)
{
    switch (word) {
    case Word::Charset:
        if (m_state.destination == RtfDestination::FontTable)
            m_fontCodePage = RtfCodePages::forCharset(parameter);
        break;
    case Word::CodePage:
        if (m_state.destination == RtfDestination::FontTable &&
            RtfCodePages::decoderName(parameter))
            m_fontCodePage = parameter;
        break;
    case Word::Red:
        m_red = std::clamp(parameter, 0, 255);
        m_colourSet = true;
        break;
    case Word::Green:
        m_green = std::clamp(parameter, 0, 255);
        m_colourSet = true;
        break;
    case Word::Blue:
        m_blue = std::clamp(parameter, 0, 255);
        m_colourSet = true;
        break;
    default:
        break;
    }
}

void RtfParser::applyCharacterWord(Word word, bool hasParameter, int parameter)
{
    // A toggle without a parameter, or with one other than 0, turns on.
    const bool on = !hasParameter || parameter != 0;
    switch (word) {
    case Word::Plain:
        m_state.resetCharacter();
        break;
    case Word::Bold:
        m_state.bold = on;
        break;
    case Word::Italic:
        m_state.italic = on;
        break;
    case Word::Underline:
        m_state.underline = on;
        break;
    case Word::UnderlineNone:
        m_state.underline = false;
        break;
    case Word::Strike:
        m_state.strike = on;
        break;
    case Word::Hidden:
        m_state.hidden = on;
        break;
    case Word::Super:
    case Word::Sub:
    case Word::NoSuperSub:
        m_state.vertical = word == Word::Super ? 1 : word == Word::Sub ? -1 : 0;
        break;
    case Word::Font:
        applyFontWord(parameter);
        break;
    case Word::FontSize:
        // Word processors allow 1 to 1638 points.
        m_state.fontSize =
            hasParameter ? std::clamp(parameter, 2, 3276) : RtfGroupState::kDefaultFontSize;
        break;
    case Word::Colour:
        m_state.colour = parameter;
        break;
    case Word::Background:
        m_state.background = parameter;
        break;
    default:
        break;
    }
}

// \fN selects a font in the text, and starts an entry in the font table.
void RtfParser::applyFontWord(int parameter)
{
    if (m_state.destination != RtfDestination::FontTable) {
        m_state.font = parameter;
        return;
    }
    if (!m_fontName.isEmpty())
        finishFont();
    m_fontNumber = parameter;
    m_fontCodePage = 0;
}

void RtfParser::applyParagraphWord(Word word, bool hasParameter, int parameter)
{
    switch (word) {
    case Word::Pard:
        m_state.resetParagraph();
        break;
    case Word::Left:
    case Word::Right:
    case Word::Centre:
    case Word::Justify:
        // In the order of RtfGroupState::alignment.
        static_assert(int(Word::Justify) - int(Word::Left) == 3);
        m_state.alignment = quint8(int(word) - int(Word::Left));
        break;
    case Word::LeftIndent:
        m_state.leftIndent = clampTwips(parameter, 0);
        break;
    case Word::RightIndent:
        m_state.rightIndent = clampTwips(parameter, 0);
        break;
    case Word::FirstIndent:
        m_state.firstIndent = clampTwips(parameter, -kMaxTwips);
        break;
    case Word::SpaceBefore:
        m_state.spaceBefore = clampTwips(parameter, 0);
        break;
    case Word::SpaceAfter:
        m_state.spaceAfter = clampTwips(parameter, 0);
        break;
    case Word::TabStop:
        if (hasParameter && m_state.tabCount < RtfGroupState::kMaxTabStops)
            m_state.tabs[m_state.tabCount++] = clampTwips(parameter, 0);
        break;
    case Word::Paragraph:
        paragraphBreak();
        break;
    default:
        break;
    }
}

void RtfParser::textByte(char c)
{
    if (m_state.destination == RtfDestination::ColourTable) {
        if (c == ';')
            finishColour();
        return;
    }
    if (m_state.destination == RtfDestination::FontTable && c == ';') {
        finishFont();
        return;
    }
    appendByte(c);
}

void RtfParser::appendByte(char c)
{
    if (m_state.destination == RtfDestination::FontTable) {
        if (uchar(c) >= 0x20)
            m_fontName.append(c);
        return;
    }
    if (m_state.destination != RtfDestination::Text || m_state.hidden)
        return;
    // Control bytes are never text, nor trail bytes of a supported code page.
    if (uchar(c) < 0x20) {
        if (c == '\t')
            appendUnit(u'\t');
        return;
    }
    m_writer.appendByte(c, currentCodePage());
}

void RtfParser::appendUnit(char16_t unit)
{
    if (unit < 0x20 && unit != u'\t')
        return;
    if (m_state.destination != RtfDestination::Text || m_state.hidden)
        return;
    const QChar c(unit);
    m_writer.appendText(QStringView(&c, 1));
}

void RtfParser::flushText()
{
    if (!m_writer.hasText())
        return;
    ensureBlock();
    m_writer.insertText(charFormat());
}

void RtfParser::ensureBlock()
{
    if (m_writer.paragraphPending())
        m_writer.openParagraph(m_state.blockFormat(), charFormat());
}

void RtfParser::paragraphBreak()
{
    if (m_state.destination != RtfDestination::Text)
        return;
    flushText();
    ensureBlock();
    m_writer.closeParagraph(m_state.blockFormat(), charFormat());
}

void RtfParser::finishFont()
{
    const QString family =
        m_writer.decode(m_fontName, m_fontCodePage > 0 ? m_fontCodePage : m_codePage).trimmed();
    if (m_fontNumber >= 0 && !family.isEmpty() && !m_fonts.contains(m_fontNumber))
        m_fonts.insert(m_fontNumber, FontEntry{family, m_fontCodePage});
    m_fontName.clear();
    m_fontNumber = -1;
    m_fontCodePage = 0;
}

void RtfParser::finishColour()
{
    m_colours.push_back(m_colourSet ? QColor(m_red, m_green, m_blue) : QColor());
    m_colourSet = false;
    m_red = m_green = m_blue = 0;
}

int RtfParser::currentCodePage() const
{
    const int font = m_state.font >= 0 ? m_state.font : m_defaultFont;
    const auto entry = m_fonts.constFind(font);
    if (entry != m_fonts.constEnd() && entry->codePage > 0)
        return entry->codePage;
    return m_codePage;
}

QColor RtfParser::tableColour(int index) const
{
    if (index < 0 || size_t(index) >= m_colours.size())
        return {};
    return m_colours[size_t(index)];
}

QTextCharFormat RtfParser::charFormat() const
{
    QTextCharFormat format = m_state.characterFormat();
    const int font = m_state.font >= 0 ? m_state.font : m_defaultFont;
    const auto entry = m_fonts.constFind(font);
    if (entry != m_fonts.constEnd())
        format.setFontFamilies(QStringList{entry->family});
    if (const QColor colour = tableColour(m_state.colour); colour.isValid())
        format.setForeground(colour);
    if (const QColor colour = tableColour(m_state.background); colour.isValid())
        format.setBackground(colour);
    return format;
}
