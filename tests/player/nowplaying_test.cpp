/*
 * Checks the path a station's metadata takes to the moving title: streamTitle cuts the title's
 * bytes out of the block, decodeTitle turns them into text, and printable puts spaces in place of
 * control characters. After that titleFill works out the spaces that bring the title up to the
 * label's width, and rotated moves the text on by one character. Most slots read their cases from
 * a table built by the matching _data slot, and the shown slot runs the first three functions as
 * one chain. The measuring function is passed in, so the fill is checked both with made-up widths
 * and with a real font.
 */
#include "player/nowplaying.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QTest>

using namespace NowPlaying;

namespace {

// Every UTF-16 unit counts as ten pixels, spaces included, so the expected fills can be worked out
// by hand: a width of 384 takes 39 units.
int tenPerCharacter(const QString &text)
{
    return int(text.size()) * 10;
}

} // namespace

class NowPlayingTest : public QObject
{
    Q_OBJECT
private slots:
    void title_data()
    {
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<QByteArray>("title");
        auto row = [](const char *name, const QByteArray &metadata, const QByteArray &title) {
            QTest::newRow(name) << metadata << title;
        };
        row("title and url", "StreamTitle='Artist - Song';StreamUrl='';", "Artist - Song");
        row("lower case", "streamtitle='x';", "x");
        row("upper case", "STREAMTITLE='Loud';STREAMURL='http://a/';", "Loud");
        row("empty title", "StreamTitle='';", "");
        row("no title field", "StreamUrl='http://station/';", "");
        row("no metadata", "", "");
        row("semicolon inside", "StreamTitle='A;B';", "A;B");
        // A field other than StreamUrl does not end the title. The end is the last semicolon, and
        // the byte before it goes as the closing quote, so everything up to y is kept.
        row("other field kept", "StreamTitle='x';Genre='y';", "x';Genre='y");
        row("url first", "StreamUrl='';StreamTitle='x';", "");
        row("no semicolon", "StreamTitle='x'", "");
        row("name only", "StreamTitle=", "");
        row("quote only", "StreamTitle=';", "");
        row("field before", "Foo='1';StreamTitle='x';", "x");
        // The byte before the last semicolon is dropped whatever it is. Here that is the first
        // semicolon, which leaves the real closing quote in the title.
        row("double semicolon", "StreamTitle='x';;", "x'");
        row("url without equals", "StreamTitle='x';StreamUrl", "x");
        // The url's name is found inside the title, in lower case too. What stands before it has
        // no semicolon, so the result is empty and not "About ".
        row("url text in title", "StreamTitle='About streamurl=x';", "");
        // The length is given because a QByteArray made from a plain literal ends at the first
        // NUL: 16 bytes of text and 4 of padding.
        row("nul padding", QByteArray("StreamTitle='x';\0\0\0\0", 20), "x");
        // The block ends at the NUL, which leaves a title without its closing semicolon.
        row("nul inside", QByteArray("StreamTitle='a\0b';", 18), "");
        row("leading nul", QByteArray("\0StreamTitle='x';", 17), "");
        row("latin-1", "StreamTitle='Caf\xe9 \xc9t\xe9';", "Caf\xe9 \xc9t\xe9");
        row("utf-8", "StreamTitle='Caf\xc3\xa9 \xe2\x99\xaa';", "Caf\xc3\xa9 \xe2\x99\xaa");
        row("high bytes in name", "Stream\xc9itle='x';", "");
        const QByteArray huge(1 << 20, 'h');
        row("huge", "StreamTitle='" + huge + "';StreamUrl='';", huge);
    }
    void title()
    {
        QFETCH(QByteArray, metadata);
        QFETCH(QByteArray, title);
        QCOMPARE(NowPlaying::streamTitle(metadata), title);
    }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        auto row = [](const char *name, const QByteArray &bytes, const QString &text) {
            QTest::newRow(name) << bytes << text;
        };
        row("ascii", "Artist - Song", QStringLiteral("Artist - Song"));
        row("utf-8", "Caf\xc3\xa9", QStringLiteral("Caf\u00e9"));
        row("utf-8 beyond the BMP", "\xf0\x9f\x8e\xb5 x", QStringLiteral("\U0001F3B5 x"));
        row("latin-1", "Caf\xe9 \xc9t\xe9", QStringLiteral("Caf\u00e9 \u00c9t\u00e9"));
        row("windows-1252 range", "\x80\x85\x93\x94\x99\x9f",
            QStringLiteral("\u20ac\u2026\u201c\u201d\u2122\u0178"));
        // Windows-1252 has no character for these five bytes, so each becomes the code point of
        // the same number and not a replacement character.
        row("undefined in 1252", "a\x81\x8d\x8f\x90\x9d",
            QStringLiteral("a\u0081\u008d\u008f\u0090\u009d"));
        row("utf-8 broken by a latin byte", "\xc3\xa9\xe9", QStringLiteral("\u00c3\u00a9\u00e9"));
        row("overlong utf-8", "\xc0\xaf", QStringLiteral("\u00c0\u00af"));
        // These bytes would be U+D800, half of a surrogate pair, which UTF-8 does not allow. Read
        // as Windows-1252 the last one, 0x80, is the euro sign.
        row("encoded surrogate", "\xed\xa0\x80", QStringLiteral("\u00ed\u00a0\u20ac"));
        row("cut utf-8 sequence", "ab\xe2\x99", QStringLiteral("ab\u00e2\u2122"));
    }
    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(decodeTitle(bytes), text);
    }

    // What the label is given for a metadata block: the quoting rules hold,
    // and the title stays one line of visible characters.
    void shown_data()
    {
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<QString>("shown");
        auto row = [](const char *name, const QByteArray &metadata, const QString &shown) {
            QTest::newRow(name) << metadata << shown;
        };
        QByteArray c0;
        for (char c = 1; c < 32; ++c)
            c0 += c;
        row("CR LF", "StreamTitle='Artist\r\nSong';StreamUrl='';", "Artist  Song");
        row("LF alone", "StreamTitle='a\nb';", "a b");
        row("tab", "StreamTitle='a\tb';", "a b");
        // The escape byte alone becomes a space; the rest of the sequence is ordinary text and
        // stays.
        row("escape sequence", "StreamTitle='\x1b[31mRed\x1b[0m';", " [31mRed [0m");
        row("every C0 but NUL", "StreamTitle='" + c0 + "';", QString(31, QLatin1Char(' ')));
        // The literal is split because b is a hex digit and would otherwise be taken into the
        // escape before it.
        row("DEL",
            "StreamTitle='a\x7f"
            "b';",
            "a b");
        row("C1 next line, UTF-8",
            "StreamTitle='a\xc2\x85"
            "b';",
            "a b");
        // The byte E9 makes the title invalid as UTF-8, so 0x81 becomes the control U+0081 in
        // decoding. Controls therefore have to be replaced in the decoded text, not in the bytes.
        row("C1 from Windows-1252",
            "StreamTitle='a\x81"
            "b\xe9';",
            QStringLiteral("a b\u00e9"));
        row("line separator",
            "StreamTitle='a\xe2\x80\xa8"
            "b';",
            "a b");
        row("paragraph separator",
            "StreamTitle='a\xe2\x80\xa9"
            "b';",
            "a b");
        // Embeddings, overrides and isolates would turn the band's text
        // around as it moves.
        const QList<QPair<const char *, char16_t>> directional{
            {"left-to-right embedding", 0x202A},    {"right-to-left embedding", 0x202B},
            {"pop directional formatting", 0x202C}, {"left-to-right override", 0x202D},
            {"right-to-left override", 0x202E},     {"left-to-right isolate", 0x2066},
            {"right-to-left isolate", 0x2067},      {"first strong isolate", 0x2068},
            {"pop directional isolate", 0x2069}};
        for (const auto &[name, control] : directional)
            row(name, "StreamTitle='a" + QString(QChar(control)).toUtf8() + "b';", "a b");
        row("right-to-left mark kept",
            "StreamTitle='a\xe2\x80\x8f"
            "b';",
            QStringLiteral("a\u200fb"));
        row("control after the closing quote", "StreamTitle='x\n';\r\n", "x ");
        row("control in the field name", "Stream\tTitle='x';", "");
        row("quotes and ampersand kept", "StreamTitle='say \"hi\" & go';", "say \"hi\" & go");
        row("no-break space kept",
            "StreamTitle='a\xc2\xa0"
            "b';",
            QStringLiteral("a\u00a0b"));
    }
    void shown()
    {
        QFETCH(QByteArray, metadata);
        QFETCH(QString, shown);
        QCOMPARE(printable(decodeTitle(streamTitle(metadata))), shown);
    }

    void fill_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("spaces");
        // Three characters are 30 wide and 354 are missing, so 36 spaces are needed: 35 would
        // reach only 380.
        QTest::newRow("short") << QStringLiteral("\"x\"") << 36;
        QTest::newRow("one short of the width") << QString(38, QLatin1Char('w')) << 1;
        QTest::newRow("as wide as the label") << QString(39, QLatin1Char('w')) << 0;
        QTest::newRow("wider") << QString(120, QLatin1Char('w')) << 0;
        QTest::newRow("empty") << QString() << 39;
    }
    void fill()
    {
        QFETCH(QString, title);
        QFETCH(int, spaces);
        QCOMPARE(titleFill(title, tenPerCharacter, 384), QString(spaces, QLatin1Char(' ')));
    }

    // In the label's own font: the fill is the shortest that reaches the width.
    void fillInLabelFont_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("short") << QStringLiteral("\"Song\"");
        QTest::newRow("long") << QStringLiteral("\"Artist - A rather long song title\"");
        QTest::newRow("wide") << QStringLiteral("\"%1\"").arg(QString(60, QLatin1Char('M')));
    }
    void fillInLabelFont()
    {
        QFETCH(QString, title);
        // Where Roboto is not installed Qt picks another font. The checks still hold, since they
        // compare against the same measure that titleFill is given.
        QFont font(QStringLiteral("Roboto"));
        font.setPixelSize(21);
        font.setBold(true);
        const QFontMetrics metrics(font);
        auto measure = [&metrics](const QString &text) { return metrics.horizontalAdvance(text); };
        const QString fill = titleFill(title, measure, 384);
        if (measure(title) >= 384) {
            QVERIFY(fill.isEmpty());
            return;
        }
        QVERIFY(!fill.isEmpty());
        QVERIFY(measure(title + fill) >= 384);
        QVERIFY(measure(title + fill.left(fill.size() - 1)) < 384);
    }

    // With a measure that stays at 0 no number of spaces reaches the width, so the fill needs a
    // limit of its own: at most one space for each pixel.
    void fillEndsForWidthlessSpaces()
    {
        const QString fill = titleFill(
            QStringLiteral("\"x\""), [](const QString &) { return 0; }, 384);
        QVERIFY(fill.size() <= 384);
    }

    void rotate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("turned");
        QTest::newRow("ascii") << QStringLiteral("\"ab\" ") << QStringLiteral("ab\" \"");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("one") << QStringLiteral("x") << QStringLiteral("x");
        QTest::newRow("latin") << QStringLiteral("\u00e9t\u00e9")
                               << QStringLiteral("t\u00e9\u00e9");
        // The note is a surrogate pair, and both its units have to move together.
        QTest::newRow("beyond the BMP")
            << QStringLiteral("\U0001F3B5ab") << QStringLiteral("ab\U0001F3B5");
        // The accent is a code point of its own but belongs to the e, so one step moves both.
        QTest::newRow("combining mark") << QStringLiteral("e\u0301x") << QStringLiteral("xe\u0301");
    }
    void rotate()
    {
        QFETCH(QString, text);
        QFETCH(QString, turned);
        QCOMPARE(rotated(text), turned);
    }

    // A whole turn passes through whole characters only and ends where it began.
    void fullTurn()
    {
        const QString start = QStringLiteral("\"Caf\u00e9 \U0001F3B5\U0001F3B6 \u00c9t\u00e9\" ") +
                              QString(8, QLatin1Char(' '));
        QString text = start;
        int steps = 0;
        // The text equals the start before the first step, hence the check at the end. The limit
        // of 100 ends the loop if the start never comes round again.
        do {
            text = rotated(text);
            QVERIFY2(QStringView(text).isValidUtf16(), qPrintable(QString::number(steps)));
            QCOMPARE(text.size(), start.size());
            ++steps;
        } while (text != start && steps < 100);
        QCOMPARE(text, start);
        // The two notes take two units each but one step each: 24 units make 22 steps.
        QCOMPARE(steps, start.size() - 2);
    }
};

// Font metrics need a QGuiApplication, which the guiless variant of this macro would not create.
QTEST_MAIN(NowPlayingTest)
#include "nowplaying_test.moc"
