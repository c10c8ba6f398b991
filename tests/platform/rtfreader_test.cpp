/*
 * Checks that RTF or plain text input is turned into the right QTextDocument content by the
 * reader. Each table-driven case loads one byte string into a fresh document, then reduces the
 * document to a short string that is compared with the expected one. One table judges paragraphs
 * and characters, the other judges the formatting found at a probe text. Two further tests cover
 * extreme brace depth and reloading a document that already has content. No state is shared
 * between cases, so a new case is normally just one more row.
 */
#include "platform/richtext/rtfreader.h"

#include <QGuiApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// The document's paragraphs, one a line; line breaks inside a paragraph
// stay U+2028.
QString blocks(const QTextDocument &document)
{
    QStringList lines;
    // Even an empty document has one block, so it gives an empty string. An empty paragraph adds
    // an empty line, which means a surplus block at the end would show up as a trailing newline.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines.join(u'\n');
}

// Four significant digits without trailing zeros: 10 gives "10", 10.5 gives "10.5" and 2112 stays
// "2112". A value of five digits before the point would turn into exponent form.
QString number(double value)
{
    return QString::number(value, 'g', 4);
}

// The formatting of the first character of `probe` in a short readable form:
// only what differs from plain 12-point left-aligned text is listed.
QString describe(const QTextDocument &document, const QString &probe)
{
    // Only the first match counts, so a probe should be text that does not occur earlier in the
    // document. Matching case lets one sample use B and b as different probes.
    const QTextCursor found = document.find(probe, 0, QTextDocument::FindCaseSensitively);
    if (found.isNull())
        return QStringLiteral("<not found>");
    // QTextCursor takes a non-const document, but this one is only moved and read.
    QTextCursor at(const_cast<QTextDocument *>(&document));
    // A cursor reports the format of the character before it, so it has to stand just after the
    // first character of the match.
    at.setPosition(found.selectionStart() + 1);
    const QTextCharFormat c = at.charFormat();
    const QTextBlockFormat p = at.blockFormat();
    QStringList parts;
    if (c.fontWeight() >= QFont::Bold)
        parts << QStringLiteral("b");
    if (c.fontItalic())
        parts << QStringLiteral("i");
    if (c.fontUnderline())
        parts << QStringLiteral("u");
    if (c.fontStrikeOut())
        parts << QStringLiteral("s");
    if (c.verticalAlignment() == QTextCharFormat::AlignSuperScript)
        parts << QStringLiteral("sup");
    if (c.verticalAlignment() == QTextCharFormat::AlignSubScript)
        parts << QStringLiteral("sub");
    // Tests whether a family was set at all, so that text without a font lists nothing rather than
    // a default family.
    if (c.hasProperty(QTextFormat::FontFamilies))
        parts << QStringLiteral("f=") + c.fontFamilies().toStringList().join(u',');
    // A format with no size reports 0 and would be listed as "pt=0". Rows expecting an empty
    // description therefore also require an explicit 12-point size.
    if (c.fontPointSize() != 12)
        parts << QStringLiteral("pt=") + number(c.fontPointSize());
    if (c.foreground().style() != Qt::NoBrush)
        parts << QStringLiteral("c=") + c.foreground().color().name();
    if (c.background().style() != Qt::NoBrush)
        parts << QStringLiteral("bg=") + c.background().color().name();
    if (p.alignment() & Qt::AlignRight)
        parts << QStringLiteral("right");
    if (p.alignment() & Qt::AlignHCenter)
        parts << QStringLiteral("centre");
    if (p.alignment() & Qt::AlignJustify)
        parts << QStringLiteral("justify");
    if (p.leftMargin() != 0)
        parts << QStringLiteral("li=") + number(p.leftMargin());
    if (p.rightMargin() != 0)
        parts << QStringLiteral("ri=") + number(p.rightMargin());
    if (p.textIndent() != 0)
        parts << QStringLiteral("fi=") + number(p.textIndent());
    if (p.topMargin() != 0)
        parts << QStringLiteral("sb=") + number(p.topMargin());
    if (p.bottomMargin() != 0)
        parts << QStringLiteral("sa=") + number(p.bottomMargin());
    for (const QTextOption::Tab &tab : p.tabPositions())
        parts << QStringLiteral("tx=") + number(tab.position);
    return parts.join(u' ');
}

} // namespace

// Qt Test runs each private slot as a test and pairs it by name with the slot ending in _data,
// which fills its table first. Renaming one of a pair without the other breaks that link.
class RtfReaderTest : public QObject
{
    Q_OBJECT
private slots:
    void text_data();
    void text();
    void formats_data();
    void formats();
    void deepNestingKeepsBalance();
    void readingReplacesContent();
};

void RtfReaderTest::text_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("expected");
    // The typed parameters turn literals into QByteArray and QString, because the streamed types
    // must match the columns declared above. A literal converted this way ends at its first NUL
    // byte.
    auto row = [](const char *name, const QByteArray &rtf, const QString &expected) {
        QTest::newRow(name) << rtf << expected;
    };

    // Structure.
    row("paragraphs", "{\\rtf1\\ansi Hello\\par World}", "Hello\nWorld");
    row("closing par adds no empty line", "{\\rtf1 a\\par}", "a");
    row("empty paragraph", "{\\rtf1 a\\par\\par b\\par}", "a\n\nb");
    row("line break", "{\\rtf1 a\\line b}", u"a\u2028b"_qs);
    row("backslash newline is par", "{\\rtf1 a\\\nb}", "a\nb");
    row("page and section breaks", "{\\rtf1 a\\page b\\sect c}", "a\nb\nc");
    row("literal newlines ignored", "{\\rtf1 a\r\nb\nc}", "abc");
    // The first space ends the control word and is swallowed; the second is text.
    row("space ends a control word", "{\\rtf1\\b  two}", " two");
    row("text after the document", "{\\rtf1 a}b{c}", "a");
    row("empty document", "{\\rtf1}", "");

    // Special characters.
    row("tab", "{\\rtf1 a\\tab b}", "a\tb");
    row("escaped symbols", "{\\rtf1 \\{x\\} \\\\}", "{x} \\");
    row("nbsp soft and hard hyphen", "{\\rtf1 a\\~b\\-c\\_d}", u"a\u00a0b\u00adc\u2011d"_qs);
    row("named punctuation",
        "{\\rtf1 \\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}",
        u"\u2014\u2013\u2022\u2018\u2019\u201c\u201d"_qs);

    // Code pages.
    row("hex in 1252", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\'80\\'93}", u"café €“"_qs);
    row("default code page is 1252", "{\\rtf1 \\'e9\\'99}", u"é™"_qs);
    row("hex in 1251", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", u"При"_qs);
    row("raw high bytes in the code page", "{\\rtf1\\ansicpg1251 \xcf}", u"П"_qs);
    // Each escape carries one byte, and only the pair 82 A0 decodes to the expected letter, so
    // adjacent escapes must be decoded together.
    row("double-byte code page", "{\\rtf1\\ansicpg932 \\'82\\'a0}", u"あ"_qs);
    row("unknown code page reads 1252", "{\\rtf1\\ansicpg4242 \\'e9}", u"é"_qs);
    // Byte C0 is À in 1252 and the Cyrillic А in 1251. The middle expected letter is the Cyrillic
    // one, although it looks Latin, and going back to \f0 brings back the document's code page.
    row("font charset picks the code page",
        "{\\rtf1\\ansicpg1252{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Arial Cyr;}}"
        "\\'c0\\f1\\'c0\\f0\\'c0}",
        u"ÀАÀ"_qs);
    row("uppercase hex", "{\\rtf1 \\'C9}", u"É"_qs);

    // Unicode.
    row("unicode with fallback", "{\\rtf1 caf\\u233\\'e9!}", u"café!"_qs);
    row("unicode fallback letter", "{\\rtf1 \\u8364?5}", u"€5"_qs);
    // The space after 8364 ends the control word and does not count as fallback, so X and Y are
    // the two characters skipped.
    row("uc2 skips two", "{\\rtf1\\uc2\\u8364 XYz}", u"€z"_qs);
    row("uc0 skips nothing", "{\\rtf1\\uc0\\u8364 z}", u"€z"_qs);
    // Closing the group brings the skip count back to 1, so only X is dropped.
    row("uc restored by group", "{\\rtf1{\\uc2 a}\\u8364 XY}", u"a€Y"_qs);
    // Parameters are signed 16-bit values: -3972 + 65536 = 61564, which is U+F07C.
    row("negative unicode", "{\\rtf1\\u-3972?}", u"\uf07c"_qs);
    // The halves are -10179 + 65536 = D83D and -8704 + 65536 = DE00 in hex. They must be joined
    // even though a fallback character stands between them.
    row("surrogate pair", "{\\rtf1\\u-10179?\\u-8704?}", u"\U0001F600"_qs);
    row("fallback control word counts as one", "{\\rtf1\\u233\\b x}", u"éx"_qs);
    // Three characters are due to be skipped, but the opening brace cancels the rest of the skip,
    // so a and b both survive.
    row("fallback ends at a group", "{\\rtf1\\uc3\\u233{a}b}", u"éab"_qs);

    // Destinations that are not text.
    row("font and colour tables",
        "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red1\\green2\\blue3;}a}", "a");
    row("ignorable destination", "{\\rtf1 a{\\*\\generator Writer 1.0;}b{\\*\\unknown x{y}z}c}",
        "abc");
    row("picture", "{\\rtf1 a{\\pict\\pngblip 89504e47{\\*\\blipuid 1}}b}", "ab");
    row("stylesheet info header footer",
        "{\\rtf1{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}{\\author A}}"
        "{\\header H}{\\footer F}a}",
        "a");
    row("footnote", "{\\rtf1 a{\\footnote note}b}", "ab");
    row("field shows its result",
        "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}}", "link");
    // The three bytes after the delimiting space are data, so these braces must not close any
    // group.
    row("binary data skipped", "{\\rtf1 a\\bin3 }}}b}", "ab");
    row("binary data inside a picture", "{\\rtf1 a{\\pict\\bin4 {{{{}b}", "ab");
    row("hidden text", "{\\rtf1 a{\\v hidden}b\\v c\\v0 d}", "abd");
    row("table cells and rows", "{\\rtf1\\trowd a\\cell b\\cell\\row c}", "a\tb\t\nc");

    // Not RTF at all.
    row("plain text", "Hello\r\nWorld", "Hello\nWorld");
    row("plain text in 1252", "caf\xe9", u"café"_qs);
    row("empty input", "", "");

    // Malformed input.
    row("missing closing braces", "{\\rtf1{\\b a{\\i b", "ab");
    row("extra closing braces", "{\\rtf1 a}}}}", "a");
    row("truncated after backslash", "{\\rtf1 a\\", "a");
    row("truncated hex", "{\\rtf1 a\\'", "a");
    row("one hex digit", "{\\rtf1 a\\'4", "a");
    row("bad hex digits", "{\\rtf1 a\\'zz}", "azz");
    row("truncated control word", "{\\rtf1 a\\fs", "a");
    row("truncated unicode", "{\\rtf1 a\\u", "a");
    // A minus with no digit after it is not a parameter. It ends the control word and stays as
    // text, along with the space behind it.
    row("dangling minus", "{\\rtf1 \\fs- a}", "- a");
    row("huge unicode", "{\\rtf1\\u99999999999999999999 x}", u"\ufffd"_qs);
    // The length exceeds the input, so everything left is consumed as data.
    row("huge binary length", "{\\rtf1 a\\bin99999999999999999999 bcd}", "a");
    row("negative binary length", "{\\rtf1 a\\bin-5 b}", "ab");
    row("huge font size", "{\\rtf1\\fs99999999999999999999 a}", "a");
    // Sixteen letters, a to p, are skipped and the text resumes at q, which pins the cap on the
    // skip count at 16.
    row("huge uc", "{\\rtf1\\uc99999999999\\u233 abcdefghijklmnopqrstuvwxyz}", u"éqrstuvwxyz"_qs);
    row("lone surrogate", "{\\rtf1\\u-10179?x}", u"\ufffdx"_qs);
    row("nul and control characters", "{\\rtf1 a\\'00\\'0d\\u0?\\u13?b}", "ab");
    // 8233 is U+2029. It becomes a line break inside the paragraph, so it must not start a new
    // block.
    row("paragraph separator as unicode", "{\\rtf1 a\\u8233?b}", u"a\u2028b"_qs);
    // -560 and -559 are U+FDD0 and U+FDD1, which QTextDocument uses internally to mark frame
    // boundaries, so they must not reach it as text.
    row("frame marks as unicode", "{\\rtf1 a\\u-560?\\u-559?b}", u"a\ufffd\ufffdb"_qs);
    row("very long control word", "{\\rtf1\\" + QByteArray(5000, 'x') + " a}", "a");
    row("very long parameter", "{\\rtf1\\fs" + QByteArray(5000, '9') + " a}", "a");
    row("lone star", "{\\rtf1 a\\*", "a");
    row("unterminated font table", "{\\rtf1{\\fonttbl{\\f0 Arial", "");
    row("unknown colour index", "{\\rtf1\\cf9 a\\cf-1 b}", "ab");
}

void RtfReaderTest::text()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, expected);
    QTextDocument document;
    RtfReader::read(rtf, &document);
    QCOMPARE(blocks(document), expected);
}

void RtfReaderTest::formats_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("expected");
    auto row = [](const char *name, const QByteArray &rtf, const char *probe,
                  const char *expected) {
        QTest::newRow(name) << rtf << QString::fromUtf8(probe) << QString::fromUtf8(expected);
    };
    // One sample serves several rows. Capital letters mark the formatted spots, and the first n is
    // the one right after \b0.
    const QByteArray toggles = "{\\rtf1 \\b B\\b0 n\\i I\\i0 n\\ul U\\ulnone n\\ul W\\ul0 n"
                               "\\b1 T\\b0 \\strike S\\strike0 \\super P\\nosupersub \\sub Q}";
    row("bold", toggles, "B", "b");
    row("italic", toggles, "I", "i");
    row("underline", toggles, "U", "u");
    row("ul0 ends underline", toggles, "W", "u");
    row("toggled off", toggles, "n", "");
    row("b1 is bold", toggles, "T", "b");
    row("strike", toggles, "S", "s");
    row("superscript", toggles, "P", "sup");
    row("subscript", toggles, "Q", "sub");
    row("group restores", "{\\rtf1 {\\b\\i x}y}", "y", "");
    row("group inherits", "{\\rtf1 \\b{\\i x}y}", "x", "b i");
    row("plain resets", "{\\rtf1\\b\\i\\ul\\fs40 a\\plain z}", "z", "");
    row("double underline", "{\\rtf1\\uldb x}", "x", "u");

    // \deff1 names the default font before the table defines it. The nested groups inside the \f1
    // entry must not leak into the name Arial, and \f7 has no entry.
    const QByteArray fonts =
        "{\\rtf1\\deff1{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}"
        "{\\f1\\fswiss{\\*\\panose 020b0604020202020204}Arial{\\*\\falt Helv};}}"
        "d\\f0 t\\f7 u\\plain p}";
    row("default font", fonts, "d", "f=Arial");
    row("chosen font", fonts, "t", "f=Times New Roman");
    row("unknown font keeps none", fonts, "u", "");
    row("plain returns to default font", fonts, "p", "f=Arial");
    row("font table without groups", "{\\rtf1{\\fonttbl\\f0 Arial;\\f1 Courier New;}\\f1 x}", "x",
        "f=Courier New");
    row("font name with hex", "{\\rtf1{\\fonttbl{\\f0 Caf\\'e9 Sans;}}\\f0 x}", "x", "f=Café Sans");
    row("font name without semicolon", "{\\rtf1{\\fonttbl{\\f0 Roboto}}\\f0 x}", "x", "f=Roboto");

    // Sizes count half points, so 20 is 10 points and 21 in the next row is 10.5.
    row("font size half points", "{\\rtf1\\fs20 x}", "x", "pt=10");
    row("odd half points", "{\\rtf1\\fs21 x}", "x", "pt=10.5");
    row("fs without value is default", "{\\rtf1\\fs40\\fs x}", "x", "");
    row("huge font size clamps", "{\\rtf1\\fs999999 x}", "x", "pt=1638");
    row("zero font size clamps", "{\\rtf1\\fs0 x}", "x", "pt=1");

    // The empty entry before the first semicolon is index 0, the automatic colour, so \cf1 is
    // 51,51,51 or #333333. \cf7 lies beyond the table and leaves no foreground, while \cb2
    // replaces the earlier highlight.
    const QByteArray colours =
        "{\\rtf1{\\colortbl;\\red51\\green51\\blue51;\\red255\\green0\\blue0;}"
        "\\cf1 g\\cf2 r\\cf0 a\\cf2\\highlight1 h\\cb2\\cf7 k}";
    row("colour from table", colours, "g", "c=#333333");
    row("second colour", colours, "r", "c=#ff0000");
    row("auto colour", colours, "a", "");
    row("highlight", colours, "h", "c=#ff0000 bg=#333333");
    row("background and unknown colour", colours, "k", "bg=#ff0000");
    // 999 is limited to 255 and -4 to 0, giving ff, 00 and 07.
    row("colour components clamp", "{\\rtf1{\\colortbl;\\red999\\green-4\\blue7;}\\cf1 x}", "x",
        "c=#ff0007");

    const QByteArray aligned =
        "{\\rtf1\\qc c\\par\\qr r\\par\\qj j\\par\\ql l\\par\\qc\\pard p\\par}";
    row("centred", aligned, "c", "centre");
    row("right", aligned, "r", "right");
    row("justified", aligned, "j", "justify");
    row("left", aligned, "l", "");
    row("pard resets", aligned, "p", "");
    // Paragraph properties are taken when the paragraph ends, so \qc still centres the text before
    // it.
    row("alignment set before par applies", "{\\rtf1 x\\qc\\par y}", "x", "centre");
    row("last paragraph keeps its format", "{\\rtf1 a\\par\\qr z}", "z", "right");
    // Measures are in twips, 1440 to the inch, and the document uses 96 units to the inch, so 15
    // twips make one unit: 720 / 15 = 48 and 150 / 15 = 10.
    row("indents and spacing", "{\\rtf1\\li720\\ri360\\fi-360\\sb150\\sa300 x\\par}", "x",
        "li=48 ri=24 fi=-24 sb=10 sa=20");
    row("huge indents clamp", "{\\rtf1\\li99999999\\fi-99999999 x}", "x", "li=2112 fi=-2112");
    row("tab stops", "{\\rtf1\\tx1440\\tx2880 a\\tab b\\par\\pard c}", "a", "tx=96 tx=192");
    row("pard clears tab stops", "{\\rtf1\\tx1440 a\\par\\pard c}", "c", "");
    row("negative indent clamps", "{\\rtf1\\li-720 x}", "x", "");

    QByteArray deep = "{\\rtf1 ";
    // If too few groups were unwound, b would still be bold; if too many, the document would end
    // before b and the probe would not be found.
    deep += QByteArray(1000, '{') + "\\b a" + QByteArray(1000, '}') + " b}";
    row("over-deep group formatting", deep, "a", "b");
    row("over-deep groups unwind", deep, "b", "");
}

void RtfReaderTest::formats()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, probe);
    QFETCH(QString, expected);
    QTextDocument document;
    RtfReader::read(rtf, &document);
    QCOMPARE(describe(document, probe), expected);
}

void RtfReaderTest::deepNestingKeepsBalance()
{
    // Far deeper than any group stack; the reader must neither recurse nor
    // lose count of the braces.
    const int depth = 500000;
    QByteArray rtf = "{\\rtf1 a";
    // The letters c and d catch a miscount in either direction: closing too early loses c, and
    // closing too late lets d in.
    rtf += QByteArray(depth, '{') + "\\b b" + QByteArray(depth, '}') + "c}" + "d";
    QTextDocument document;
    RtfReader::read(rtf, &document);
    QCOMPARE(blocks(document), QStringLiteral("abc"));

    // Here the input ends with every group still open. The document is reused, so the text of the
    // first load must be gone as well.
    QByteArray open = "{\\rtf1 a" + QByteArray(depth, '{') + "b";
    RtfReader::read(open, &document);
    QCOMPARE(blocks(document), QStringLiteral("ab"));
}

void RtfReaderTest::readingReplacesContent()
{
    QTextDocument document;
    document.setPlainText(QStringLiteral("old\ntext"));
    RtfReader::read("{\\rtf1 new}", &document);
    QCOMPARE(blocks(document), QStringLiteral("new"));
    // Loading is no edit to undo.
    QVERIFY(document.isUndoRedoEnabled());
    // This would also hold if undo were switched off, which is why the check before it is needed.
    QVERIFY(!document.isUndoAvailable());
}

// Supplies main() with the application object that the document's fonts need. The class is
// declared in a source file, so its moc output has to be included after it.
QTEST_MAIN(RtfReaderTest)
#include "rtfreader_test.moc"
