/*
 * Turns RTF bytes into the contents of a QTextDocument, or inserts input without the RTF opening
 * as plain text. The parser walks the bytes once: braces save and restore a group state, control
 * words change that state or add a character, and other bytes become text. Text passes through two
 * buffers, raw bytes of one code page and then decoded characters, and is inserted with the format
 * the state gives at that moment. Pending text must therefore be flushed before the state changes.
 * Font and colour tables fill up on the way and are looked up when a format is built.
 */
#include "platform/rtfreader.h"

#include "platform/textcodec.h"

#include <QColor>
#include <QHash>
#include <QStringDecoder>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Longer words are read in full but compared by this prefix only; no known
// word is that long, so they never match.
constexpr int kMaxWordLength = 32;
// Parameters saturate instead of overflowing; real ones fit easily.
constexpr qint64 kMaxParameter = 0x7fffffff;
// Indents and spacing beyond 22 inches are clamped (twips).
constexpr int kMaxTwips = 31680;
constexpr int kDefaultFontSize = 24; // half points
// Tab stops a paragraph keeps; more are ignored.
constexpr int kMaxTabStops = 16;
// Also the fallback page. TextCodec reads it directly, so decode() makes no QStringDecoder for it.
constexpr int kAnsiCodePage = 1252;

// Code pages a document may name, with the decoder that reads them.  Any
// other number falls back to Windows-1252.
struct CodePageName
{
    int codePage;
    const char *name;
};
constexpr CodePageName kCodePages[] = {
    {437, "IBM437"},        {708, "ISO-8859-6"},    {737, "IBM737"},        {775, "IBM775"},
    {850, "IBM850"},        {852, "IBM852"},        {855, "IBM855"},        {857, "IBM857"},
    {860, "IBM860"},        {861, "IBM861"},        {862, "IBM862"},        {863, "IBM863"},
    {864, "IBM864"},        {865, "IBM865"},        {866, "IBM866"},        {869, "IBM869"},
    {874, "windows-874"},   {932, "Shift_JIS"},     {936, "GBK"},           {949, "windows-949"},
    {950, "Big5"},          {1250, "windows-1250"}, {1251, "windows-1251"}, {1252, "windows-1252"},
    {1253, "windows-1253"}, {1254, "windows-1254"}, {1255, "windows-1255"}, {1256, "windows-1256"},
    {1257, "windows-1257"}, {1258, "windows-1258"}, {10000, "macintosh"},   {20127, "US-ASCII"},
    {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},  {28595, "ISO-8859-5"},  {28597, "ISO-8859-7"},
    {28605, "ISO-8859-15"}, {65001, "UTF-8"},
};

// Doubles as the test for a supported code page: \ansicpg and \cpg accept a number only if it has
// a name here. 0 is not in the table, so a missing parameter, which reads as 0, is refused too.
const char *codePageName(int codePage)
{
    for (const CodePageName &entry : kCodePages) {
        if (entry.codePage == codePage)
            return entry.name;
    }
    return nullptr;
}

// The code page of a font's \fcharset; 0 means "the document's".
int charsetCodePage(int charset)
{
    // Each code page here must also be in kCodePages, because decode() hands the name found there
    // straight to QStringDecoder. A charset not listed leaves the choice to the document: 204
    // gives 1251, but 2 gives 0.
    static constexpr std::pair<int, int> kCharsets[] = {
        {0, 1252},   {77, 10000}, {128, 932},  {129, 949},  {134, 936},  {136, 950},
        {161, 1253}, {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257},
        {204, 1251}, {222, 874},  {238, 1250}, {254, 437},  {255, 850},
    };
    for (const auto &[set, codePage] : kCharsets) {
        if (set == charset)
            return codePage;
    }
    return 0;
}

// Decides what becomes of text in the current group. Being part of GroupState, it is inherited by
// inner groups and returns to its old value when the group closes, so one skipped destination
// hides everything nested in it that names no table of its own.
enum class Destination : quint8 { Text, FontTable, ColourTable, Skip };

// Everything a group saves and restores.  Kept small: it is copied on every
// opening brace.
struct GroupState
{
    Destination destination = Destination::Text;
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
    // Only the first tabCount entries are in use; resetParagraph() sets the count to 0 and leaves
    // the old values behind.
    std::array<int, kMaxTabStops> tabs{};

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

struct FontEntry
{
    QString family;
    int codePage = 0;
};

// Control words with the same effect share a value: \page, \sect and \row act like \par, \lin like
// \li, and \highlight like \cb.
enum class Word {
    // Document and tables.
    Rtf,
    Ansi,
    Mac,
    Pc,
    Pca,
    AnsiCodePage,
    DefaultFont,
    FontTable,
    ColourTable,
    Skipped,
    Charset,
    CodePage,
    Red,
    Green,
    Blue,
    Unicode,
    UnicodeSkip,
    Binary,
    // Characters.
    Plain,
    Bold,
    Italic,
    Underline,
    UnderlineNone,
    Strike,
    Hidden,
    Super,
    Sub,
    NoSuperSub,
    Font,
    FontSize,
    Colour,
    Background,
    // Paragraphs.
    Pard,
    Left,
    Right,
    Centre,
    Justify,
    LeftIndent,
    RightIndent,
    FirstIndent,
    SpaceBefore,
    SpaceAfter,
    TabStop,
    // Breaks and special characters.
    Paragraph,
    LineBreak,
    Tab,
    Cell,
    Character,
};

struct WordInfo
{
    Word word;
    char16_t character = 0; // for Word::Character
};

// The keys are views of string literals, so they stay valid as long as the table, which is built
// once on the first call. Matching is case-sensitive: \B is not \b.
const std::unordered_map<std::string_view, WordInfo> &wordTable()
{
    static const std::unordered_map<std::string_view, WordInfo> table = [] {
        std::unordered_map<std::string_view, WordInfo> t = {
            {"rtf", {Word::Rtf}},
            {"ansi", {Word::Ansi}},
            {"mac", {Word::Mac}},
            {"pc", {Word::Pc}},
            {"pca", {Word::Pca}},
            {"ansicpg", {Word::AnsiCodePage}},
            {"deff", {Word::DefaultFont}},
            {"fonttbl", {Word::FontTable}},
            {"colortbl", {Word::ColourTable}},
            {"fcharset", {Word::Charset}},
            {"cpg", {Word::CodePage}},
            {"red", {Word::Red}},
            {"green", {Word::Green}},
            {"blue", {Word::Blue}},
            {"u", {Word::Unicode}},
            {"uc", {Word::UnicodeSkip}},
            {"bin", {Word::Binary}},
            {"plain", {Word::Plain}},
            {"b", {Word::Bold}},
            {"i", {Word::Italic}},
            {"ulnone", {Word::UnderlineNone}},
            {"strike", {Word::Strike}},
            {"striked", {Word::Strike}},
            {"v", {Word::Hidden}},
            {"super", {Word::Super}},
            {"sub", {Word::Sub}},
            {"nosupersub", {Word::NoSuperSub}},
            {"f", {Word::Font}},
            {"fs", {Word::FontSize}},
            {"cf", {Word::Colour}},
            {"cb", {Word::Background}},
            {"highlight", {Word::Background}},
            {"pard", {Word::Pard}},
            {"ql", {Word::Left}},
            {"qr", {Word::Right}},
            {"qc", {Word::Centre}},
            {"qj", {Word::Justify}},
            {"li", {Word::LeftIndent}},
            {"lin", {Word::LeftIndent}},
            {"ri", {Word::RightIndent}},
            {"rin", {Word::RightIndent}},
            {"fi", {Word::FirstIndent}},
            {"sb", {Word::SpaceBefore}},
            {"sa", {Word::SpaceAfter}},
            {"tx", {Word::TabStop}},
            {"par", {Word::Paragraph}},
            {"page", {Word::Paragraph}},
            {"sect", {Word::Paragraph}},
            {"row", {Word::Paragraph}},
            {"line", {Word::LineBreak}},
            {"tab", {Word::Tab}},
            {"cell", {Word::Cell}},
            {"emdash", {Word::Character, 0x2014}},
            {"endash", {Word::Character, 0x2013}},
            {"emspace", {Word::Character, 0x2003}},
            {"enspace", {Word::Character, 0x2002}},
            {"qmspace", {Word::Character, 0x2005}},
            {"bullet", {Word::Character, 0x2022}},
            {"lquote", {Word::Character, 0x2018}},
            {"rquote", {Word::Character, 0x2019}},
            {"ldblquote", {Word::Character, 0x201c}},
            {"rdblquote", {Word::Character, 0x201d}},
            {"zwj", {Word::Character, 0x200d}},
            {"zwnj", {Word::Character, 0x200c}},
            {"ltrmark", {Word::Character, 0x200e}},
            {"rtlmark", {Word::Character, 0x200f}},
        };
        for (std::string_view underline :
             {"ul", "uld", "uldash", "uldashd", "uldashdd", "uldb", "ulhwave", "ulldash", "ulth",
              "ulthd", "ulthdash", "ulthdashd", "ulthdashdd", "ulthldash", "ululdbwave", "ulw",
              "ulwave"})
            t.emplace(underline, WordInfo{Word::Underline});
        // Destinations whose content is not part of the visible text.
        for (std::string_view skipped : {"pict",         "stylesheet",
                                         "info",         "header",
                                         "headerl",      "headerr",
                                         "headerf",      "footer",
                                         "footerl",      "footerr",
                                         "footerf",      "footnote",
                                         "annotation",   "object",
                                         "objdata",      "fldinst",
                                         "xe",           "tc",
                                         "txe",          "rxe",
                                         "themedata",    "colorschememapping",
                                         "latentstyles", "datastore",
                                         "listtable",    "listoverridetable",
                                         "rsidtbl",      "generator",
                                         "filetbl",      "revtbl",
                                         "pgdsctbl",     "xmlnstbl",
                                         "nonshppict",   "private",
                                         "userprops",    "docvar",
                                         "template",     "pn",
                                         "author",       "operator",
                                         "title",        "subject",
                                         "keywords",     "comment",
                                         "doccomm",      "buptim",
                                         "creatim",      "printim",
                                         "revtim",       "atnid",
                                         "atnauthor",    "atndate",
                                         "atnref",       "fchars",
                                         "lchars",       "ftnsep",
                                         "ftnsepc",      "aftnsep",
                                         "aftnsepc",     "upr",
                                         "mmathPr",      "wgrffmtfilter"})
            t.emplace(skipped, WordInfo{Word::Skipped});
        return t;
    }();
    return table;
}

// Compares ASCII ranges and does not depend on the locale: a byte such as 0xE9 has to end a
// control word, not extend it.
bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The lower bound differs by property: \li-100 becomes 0, while \fi-360 stays -360 because a first
// line may hang to the left. low must not exceed kMaxTwips, as std::clamp needs ordered bounds.
int clampTwips(int value, int low)
{
    return std::clamp(value, low, kMaxTwips);
}

// Text may hold nothing the document would take as structure: paragraph and
// frame marks would start blocks behind the reader's back, control characters
// other than tab break the layout, and unpaired surrogates from broken \u
// sequences are not text at all.
void sanitize(QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid pair is stepped over as a whole, or its low half would be met alone on the next
        // turn and replaced. Replacements swap one unit for one, so the length and the index stay
        // right.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate() || (c.unicode() < 0x20 && c != u'\t') ||
            c == QChar::ParagraphSeparator || c.unicode() == 0xfdd0 || c.unicode() == 0xfdd1)
            text[i] = c == QChar::ParagraphSeparator ? QChar(QChar::LineSeparator)
                                                     : QChar(QChar::ReplacementCharacter);
    }
}

// Holds the input by reference, so the byte array must outlive the parser. One object reads one
// text: run() does not reset the tables, the stack or m_done.
class Parser
{
public:
    Parser(const QByteArray &rtf, QTextDocument *document)
        : m_data(rtf)
        , m_cursor(document)
    {}

    void run();

private:
    void openGroup();
    bool closeGroup();
    qsizetype controlWord(qsizetype i);
    qsizetype controlSymbol(qsizetype i);
    void applyWord(std::string_view word, bool hasParameter, int parameter);
    void textByte(char c);
    void appendByte(char c);
    void appendText(QStringView text);
    void appendUnit(char16_t unit);
    void flushBytes();
    void flushText();
    void paragraphBreak();
    void ensureBlock();
    void finishFont();
    void finishColour();
    int currentCodePage() const;
    QString decode(const QByteArray &bytes, int codePage);
    QTextCharFormat charFormat() const;
    QTextBlockFormat blockFormat() const;
    QColor tableColour(int index) const;

    const QByteArray &m_data;
    QTextCursor m_cursor;
    GroupState m_state;
    // States of the enclosing groups, outermost first. The state in force is m_state and is not on
    // the stack.
    std::vector<GroupState> m_stack;
    // Groups nested deeper than kMaxGroupDepth: counted, not saved.
    int m_overflow = 0;
    bool m_done = false;

    // Used for bytes whose font names no code page of its own.
    int m_codePage = kAnsiCodePage;
    int m_defaultFont = -1;
    // Keyed by the number after \f. Negative numbers are never stored, so looking up -1 for "no
    // font" simply misses.
    QHash<int, FontEntry> m_fonts;
    // The position is the number \cf and \cb refer to, so an entry without components is kept as
    // an invalid colour and not left out.
    std::vector<QColor> m_colours;
    std::unordered_map<int, std::unique_ptr<QStringDecoder>> m_decoders;

    // Font table entry being read.
    int m_fontNumber = -1;
    int m_fontCodePage = 0;
    // Kept as raw bytes because the code page that decodes them is settled only when the entry
    // ends.
    QByteArray m_fontName;
    // Colour table entry being read.
    int m_red = 0, m_green = 0, m_blue = 0;
    bool m_colourSet = false;

    // Text not yet in the document: raw bytes in a code page, then decoded
    // text sharing one character format.
    QByteArray m_bytes;
    int m_bytesCodePage = kAnsiCodePage;
    QString m_text;
    // The last \par's new paragraph is opened only when content follows, so
    // a closing \par adds no empty line at the end.
    bool m_paragraphPending = false;
    // Fallback characters still to skip after a \u.
    int m_skip = 0;
};

void Parser::run()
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
            // Raw line ends only wrap the RTF source. They are not text and do not use up a
            // fallback character either.
            if (c != '\r' && c != '\n') {
                if (m_skip > 0)
                    --m_skip;
                else
                    textByte(c);
            }
            ++i;
        }
    }
    // Whatever is open when the input ends is closed as if its braces came.
    flushText();
    // With a paragraph pending, the cursor still stands in the one its \par has already formatted,
    // and a later \pard must not alter that. Otherwise the last paragraph had no \par and gets its
    // properties here.
    if (!m_paragraphPending)
        m_cursor.setBlockFormat(blockFormat());
}

// m_state itself goes on unchanged, which is how the inner group inherits all formatting and the
// destination.
void Parser::openGroup()
{
    flushText();
    if (m_stack.size() >= size_t(RtfReader::kMaxGroupDepth)) {
        // Groups past the limit change the shared m_state directly. closeGroup() uses up this
        // count before it pops anything, so each saved state still meets its own closing brace.
        ++m_overflow;
        return;
    }
    m_stack.push_back(m_state);
}

// Returns true when reading is over: at the brace that closes the outermost group, or at one with
// no group open. The flush comes before the state is restored, because the waiting text has the
// format from inside the group.
bool Parser::closeGroup()
{
    flushText();
    // A font entry may end at its brace without a semicolon. It has to be stored before the pop,
    // which can bring back another destination.
    if (m_state.destination == Destination::FontTable && !m_fontName.isEmpty())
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

// Takes the index of a backslash and returns the index after the whole control: word, parameter,
// one delimiting space and any binary data. For "\b0 x" that is the x. The result is past the
// given index in every case, so run() keeps moving forward.
qsizetype Parser::controlWord(qsizetype i)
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
    bool negative = false;
    qint64 value = 0;
    // A minus is a sign only with a digit behind it. In "\b-x" the word has no parameter and the
    // dash is left for run() to read as text.
    if (i + 1 < n && m_data.at(i) == '-' && isDigit(m_data.at(i + 1))) {
        negative = true;
        ++i;
    }
    while (i < n && isDigit(m_data.at(i))) {
        hasParameter = true;
        // The cap is applied at each digit, so value * 10 + 9 stays far inside 64 bits however
        // many digits follow, and the result fits an int with either sign.
        value = std::min(value * 10 + (m_data.at(i) - '0'), kMaxParameter);
        ++i;
    }
    // One space belongs to the word as its delimiter; a second one is text.
    if (i < n && m_data.at(i) == ' ')
        ++i;
    const int parameter = int(negative ? -value : value);

    // Comes before the fallback check because even a skipped \bin must take its data along;
    // otherwise run() would read those bytes as braces and control words. Word and data together
    // count as one fallback character.
    if (word == "bin") {
        // Binary data is never text; its length is bounded by the input.
        const qsizetype length = hasParameter && parameter > 0 ? parameter : 0;
        // With 20 bytes left, \bin500 moves on by 20 and ends exactly at the end of the input.
        i += std::min(length, n - i);
        if (m_skip > 0)
            --m_skip;
        return i;
    }
    // Inside a fallback a whole control word counts as one character and has no effect.
    if (m_skip > 0) {
        --m_skip;
        return i;
    }
    applyWord(word, hasParameter, parameter);
    return i;
}

// Expects the index of the byte after the backslash, which the caller has checked to be inside the
// input.
qsizetype Parser::controlSymbol(qsizetype i)
{
    const qsizetype n = m_data.size();
    const char symbol = m_data.at(i++);
    if (symbol == '\'') {
        int value = 0;
        int digits = 0;
        // Takes at most two hex digits: \'e9 gives 14 * 16 + 9 = 233. Without a digit nothing is
        // added, and reading goes on at the byte after the quote.
        while (digits < 2 && i < n && TextCodec::hexDigitValue(m_data.at(i)) >= 0) {
            value = value * 16 + TextCodec::hexDigitValue(m_data.at(i));
            ++digits;
            ++i;
        }
        // Checked only after the digits are read, since the whole escape is one fallback character
        // and its digits must not turn up as text.
        if (m_skip > 0) {
            --m_skip;
            return i;
        }
        if (digits > 0)
            appendByte(char(value));
        return i;
    }
    if (m_skip > 0) {
        --m_skip;
        return i;
    }
    switch (symbol) {
    // Added as bytes and not as characters, so they join the current byte run and can also be part
    // of a font name.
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
    // \* marks a destination that a reader may ignore, so the group is skipped from here on. A
    // \fonttbl or \colortbl that follows still replaces this.
    case '*':
        flushText();
        m_state.destination = Destination::Skip;
        break;
    // An escaped line end means the same as \par. Of a CR LF pair only the CR is consumed here;
    // run() then drops the LF, so there is one break and not two.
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

// Works in two stages. Words that stand for a character are handled first and return, so they join
// the current run; the others pass the flush in the middle and then change the state or end the
// paragraph.
void Parser::applyWord(std::string_view word, bool hasParameter, int parameter)
{
    const auto &table = wordTable();
    const auto found = table.find(word);
    if (found == table.end()) {
        flushText();
        return;
    }
    const WordInfo info = found->second;
    // A toggle is on without a parameter and off only at 0: \b and \b1 set bold, \b0 clears it.
    const bool on = !hasParameter || parameter != 0;

    switch (info.word) {
    case Word::Unicode: {
        if (!hasParameter)
            return;
        int unit = parameter < 0 ? parameter + 65536 : parameter;
        if (unit < 0 || unit > 0xffff)
            unit = QChar::ReplacementCharacter;
        appendUnit(char16_t(unit));
        // Set even if the character itself was dropped, as in a hidden group, because its fallback
        // follows all the same.
        m_skip = m_state.unicodeSkip;
        return;
    }
    case Word::Tab:
    // Tables become lines of text: \cell gives a tab, and \row, mapped to Word::Paragraph, ends
    // the line.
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
        break;
    }

    // Everything else changes state: text so far keeps the old format.
    flushText();
    switch (info.word) {
    case Word::Rtf:
        break;
    case Word::Ansi:
        m_codePage = kAnsiCodePage;
        break;
    case Word::Mac:
        m_codePage = 10000;
        break;
    case Word::Pc:
        m_codePage = 437;
        break;
    case Word::Pca:
        m_codePage = 850;
        break;
    case Word::AnsiCodePage:
        // An unsupported number selects Windows-1252 and does not keep what \mac or \pc may have
        // set before.
        m_codePage = codePageName(parameter) ? parameter : kAnsiCodePage;
        break;
    case Word::DefaultFont:
        m_defaultFont = parameter;
        break;
    case Word::FontTable:
        m_state.destination = Destination::FontTable;
        m_fontNumber = -1;
        m_fontName.clear();
        break;
    case Word::ColourTable:
        m_state.destination = Destination::ColourTable;
        m_colourSet = false;
        m_red = m_green = m_blue = 0;
        break;
    case Word::Skipped:
        m_state.destination = Destination::Skip;
        break;
    case Word::Charset:
        if (m_state.destination == Destination::FontTable)
            m_fontCodePage = charsetCodePage(parameter);
        break;
    case Word::CodePage:
        // An unsupported number leaves the choice of \fcharset in place; a supported one replaces
        // it if it comes later.
        if (m_state.destination == Destination::FontTable && codePageName(parameter))
            m_fontCodePage = parameter;
        break;
    case Word::Red:
        // Components not named stay 0, so "\red255;" is pure red. m_colourSet tells an entry that
        // names black from one that names nothing.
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
    case Word::UnicodeSkip:
        m_state.unicodeSkip = std::clamp(hasParameter ? parameter : 1, 0, 16);
        break;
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
        m_state.vertical = 1;
        break;
    case Word::Sub:
        m_state.vertical = -1;
        break;
    case Word::NoSuperSub:
        m_state.vertical = 0;
        break;
    case Word::Font:
        // In the font table \f begins an entry, so a name still waiting for its semicolon is
        // stored first under the old number. Elsewhere the word picks the font for the text that
        // follows.
        if (m_state.destination == Destination::FontTable) {
            if (!m_fontName.isEmpty())
                finishFont();
            m_fontNumber = parameter;
            m_fontCodePage = 0;
        } else {
            m_state.font = parameter;
        }
        break;
    case Word::FontSize:
        // Word processors allow 1 to 1638 points.
        m_state.fontSize = hasParameter ? std::clamp(parameter, 2, 3276) : kDefaultFontSize;
        break;
    case Word::Colour:
        m_state.colour = parameter;
        break;
    case Word::Background:
        m_state.background = parameter;
        break;
    case Word::Pard:
        m_state.resetParagraph();
        break;
    case Word::Left:
        m_state.alignment = 0;
        break;
    case Word::Right:
        m_state.alignment = 1;
        break;
    case Word::Centre:
        m_state.alignment = 2;
        break;
    case Word::Justify:
        m_state.alignment = 3;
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
        // The check against the limit also keeps tabCount a valid index into tabs.
        if (hasParameter && m_state.tabCount < kMaxTabStops)
            m_state.tabs[m_state.tabCount++] = clampTwips(parameter, 0);
        break;
    case Word::Paragraph:
        paragraphBreak();
        break;
    default:
        break;
    }
}

// Receives only unescaped bytes, so only these can end a table entry. A semicolon written as \'3b
// goes straight to appendByte() and stays in the font name.
void Parser::textByte(char c)
{
    if (m_state.destination == Destination::ColourTable) {
        if (c == ';')
            finishColour();
        return;
    }
    if (m_state.destination == Destination::FontTable && c == ';') {
        finishFont();
        return;
    }
    appendByte(c);
}

void Parser::appendByte(char c)
{
    if (m_state.destination == Destination::FontTable) {
        if (uchar(c) >= 0x20)
            m_fontName.append(c);
        return;
    }
    if (m_state.destination != Destination::Text || m_state.hidden)
        return;
    // Control bytes are never text, nor trail bytes of a supported code page.
    if (uchar(c) < 0x20) {
        if (c == '\t')
            appendUnit(u'\t');
        return;
    }
    const int codePage = currentCodePage();
    // A run is decoded as a whole so that both bytes of a double-byte character, such as \'82\'a0
    // in code page 932, reach the decoder together. A different code page has to end it.
    if (!m_bytes.isEmpty() && codePage != m_bytesCodePage)
        flushBytes();
    m_bytesCodePage = codePage;
    m_bytes.append(c);
}

void Parser::appendText(QStringView text)
{
    if (m_state.destination != Destination::Text || m_state.hidden)
        return;
    // The waiting bytes came earlier in the input and must enter m_text ahead of this text.
    flushBytes();
    m_text.append(text);
}

void Parser::appendUnit(char16_t unit)
{
    if (unit < 0x20 && unit != u'\t')
        return;
    const QChar c(unit);
    appendText(QStringView(&c, 1));
}

void Parser::flushBytes()
{
    if (m_bytes.isEmpty())
        return;
    m_text.append(decode(m_bytes, m_bytesCodePage));
    m_bytes.clear();
}

void Parser::flushText()
{
    flushBytes();
    // Stops before ensureBlock(): flushes happen at many control words with nothing to insert, and
    // those must not open the pending paragraph.
    if (m_text.isEmpty())
        return;
    sanitize(m_text);
    ensureBlock();
    m_cursor.insertText(m_text, charFormat());
    m_text.clear();
}

void Parser::ensureBlock()
{
    if (m_paragraphPending) {
        m_paragraphPending = false;
        m_cursor.insertBlock(blockFormat(), charFormat());
    }
}

void Parser::paragraphBreak()
{
    if (m_state.destination != Destination::Text)
        return;
    flushText();
    // Gives empty paragraphs their block. In "a\par\par b" the second \par finds the first one's
    // paragraph still pending, opens it here and closes it empty, and b then opens a third.
    ensureBlock();
    // Paragraph properties in force at its \par belong to the paragraph.
    m_cursor.setBlockFormat(blockFormat());
    m_cursor.setBlockCharFormat(charFormat());
    m_paragraphPending = true;
}

void Parser::finishFont()
{
    // Without a code page of its own, the name is read in the document's. The stored entry keeps
    // the 0, so currentCodePage() falls back in the same way for the text.
    const QString family =
        decode(m_fontName, m_fontCodePage > 0 ? m_fontCodePage : m_codePage).trimmed();
    // The first definition of a number wins. An entry without a number or with a blank name is
    // dropped, but the fields below are reset for the next one regardless.
    if (m_fontNumber >= 0 && !family.isEmpty() && !m_fonts.contains(m_fontNumber))
        m_fonts.insert(m_fontNumber, FontEntry{family, m_fontCodePage});
    m_fontName.clear();
    m_fontNumber = -1;
    m_fontCodePage = 0;
}

void Parser::finishColour()
{
    // A colour table usually starts with a bare semicolon for the automatic colour. With
    // ";\red255;" index 0 is an invalid colour and index 1 is red.
    m_colours.push_back(m_colourSet ? QColor(m_red, m_green, m_blue) : QColor());
    m_colourSet = false;
    m_red = m_green = m_blue = 0;
}

int Parser::currentCodePage() const
{
    // If neither the group nor \deff names a font, the lookup is for -1, finds nothing, and the
    // document's code page applies.
    const int font = m_state.font >= 0 ? m_state.font : m_defaultFont;
    const auto entry = m_fonts.constFind(font);
    if (entry != m_fonts.constEnd() && entry->codePage > 0)
        return entry->codePage;
    return m_codePage;
}

QString Parser::decode(const QByteArray &bytes, int codePage)
{
    if (codePage != kAnsiCodePage) {
        auto found = m_decoders.find(codePage);
        if (found == m_decoders.end()) {
            auto decoder = std::make_unique<QStringDecoder>(codePageName(codePage));
            if (!decoder->isValid())
                decoder.reset();
            // A decoder that could not be made is stored as null, so it is tried only once and
            // later runs in that code page go straight to Windows-1252.
            found = m_decoders.emplace(codePage, std::move(decoder)).first;
        }
        if (found->second) {
            // Each run stands alone: an incomplete character at the end of an earlier one must not
            // spill into this one.
            found->second->resetState();
            return found->second->decode(bytes);
        }
    }
    return TextCodec::fromWindows1252(bytes);
}

QColor Parser::tableColour(int index) const
{
    // Indexes come from the input and may point outside the table. They then give an invalid
    // colour, which charFormat() treats as not set.
    if (index < 0 || size_t(index) >= m_colours.size())
        return {};
    return m_colours[size_t(index)];
}

QTextCharFormat Parser::charFormat() const
{
    QTextCharFormat format;
    format.setFontWeight(m_state.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(m_state.italic);
    format.setFontUnderline(m_state.underline);
    format.setFontStrikeOut(m_state.strike);
    // RTF counts font sizes in half points: the default of 24 is 12 points, and \fs21 is 10.5.
    format.setFontPointSize(m_state.fontSize / 2.0);
    if (m_state.vertical != 0)
        format.setVerticalAlignment(m_state.vertical > 0 ? QTextCharFormat::AlignSuperScript
                                                         : QTextCharFormat::AlignSubScript);
    const int font = m_state.font >= 0 ? m_state.font : m_defaultFont;
    const auto entry = m_fonts.constFind(font);
    if (entry != m_fonts.constEnd())
        format.setFontFamilies(QStringList{entry->family});
    // Left unset for the automatic colour, so the text takes the view's own colour.
    if (const QColor colour = tableColour(m_state.colour); colour.isValid())
        format.setForeground(colour);
    if (const QColor colour = tableColour(m_state.background); colour.isValid())
        format.setBackground(colour);
    return format;
}

QTextBlockFormat Parser::blockFormat() const
{
    // Twips to pixels at 96 dpi.
    auto pixels = [](int twips) { return twips / 15.0; };
    QTextBlockFormat format;
    switch (m_state.alignment) {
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
    // An inch is 1440 twips or 96 pixels, hence 15 twips to a pixel: \li720 gives a left margin of
    // 48, and \fi-360 a text indent of -24.
    format.setLeftMargin(pixels(m_state.leftIndent));
    format.setRightMargin(pixels(m_state.rightIndent));
    format.setTextIndent(pixels(m_state.firstIndent));
    format.setTopMargin(pixels(m_state.spaceBefore));
    format.setBottomMargin(pixels(m_state.spaceAfter));
    if (m_state.tabCount > 0) {
        QList<QTextOption::Tab> tabs;
        for (int i = 0; i < m_state.tabCount; ++i)
            tabs.append(QTextOption::Tab(pixels(m_state.tabs[size_t(i)]), QTextOption::LeftTab));
        format.setTabPositions(tabs);
    }
    return format;
}

QString plainText(const QByteArray &bytes)
{
    QString text = TextCodec::fromUtf8OrWindows1252(bytes);
    // "a\r\nb" becomes "a\nb", and insertText() starts a new paragraph at the newline.
    text.remove(QChar(u'\r'));
    text.replace(QChar(0), QChar::ReplacementCharacter);
    return text;
}

} // namespace

void RtfReader::read(const QByteArray &rtf, QTextDocument *document)
{
    // Remembered because the setting belongs to the caller's document and is put back at the end.
    const bool undo = document->isUndoRedoEnabled();
    // Loading is not an edit the user could undo.
    document->setUndoRedoEnabled(false);
    document->clear();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    if (rtf.startsWith("{\\rtf")) {
        // The parser edits through a cursor of its own, but edit blocks belong to the document, so
        // its changes fall inside the block opened above and are laid out once at the end.
        Parser parser(rtf, document);
        parser.run();
    } else {
        cursor.insertText(plainText(rtf));
    }
    cursor.endEditBlock();
    document->setUndoRedoEnabled(undo);
}
