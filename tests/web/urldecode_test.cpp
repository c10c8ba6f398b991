/*
 * Runs UrlDecode over a table of inputs, where each row holds the text, whether decoding should
 * succeed and the expected string. QTest calls decode() once per row of decode_data(), pairing the
 * two by the _data suffix.
 */
#include "web/urldecode.h"

#include <QTest>

class UrlDecodeTest : public QObject
{
    Q_OBJECT
private slots:
    void decode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("plain") << "http://example.org/a" << true << "http://example.org/a";
        QTest::newRow("empty") << "" << true << "";
        QTest::newRow("space and plus") << "page%20two+x" << true << "page two x";
        QTest::newRow("double percent") << "100%%" << true << "100%";
        // The first two characters become one literal percent, so 41 stays as digits instead of
        // turning into "A".
        QTest::newRow("double percent then digits") << "%%41" << true << "%41";
        QTest::newRow("lower and upper hex") << "%2f%2F%3a" << true << "//:";
        QTest::newRow("escaped plus stays plus") << "a%2Bb" << true << "a+b";
        // C3 and A9 together encode one character, so decoding each escape separately would give
        // two wrong ones.
        QTest::newRow("utf-8 bytes") << "caf%C3%A9" << true << QStringLiteral("caf\u00e9");
        QTest::newRow("unescaped non-ASCII kept")
            << QStringLiteral("\u00e9t\u00e9") << true << QStringLiteral("\u00e9t\u00e9");
        // In failing rows the last column is only a filler, as decode() doesn't compare it.
        QTest::newRow("bad digits") << "%zz" << false << "";
        QTest::newRow("one bad digit") << "%4g" << false << "";
        QTest::newRow("percent at end") << "abc%" << false << "";
        QTest::newRow("one digit at end") << "abc%4" << false << "";
        QTest::newRow("bad escape after good ones") << "%41%41%x1" << false << "";
        QTest::newRow("percent before non-ASCII") << QStringLiteral("%\u00e9") << false << "";
    }
    void decode()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, decoded);
        const std::optional<QString> result = UrlDecode(text);
        // QCOMPARE returns from the function on a mismatch, so the dereference below is reached
        // only when a value exists.
        QCOMPARE(result.has_value(), ok);
        if (ok)
            QCOMPARE(*result, decoded);
    }
};

QTEST_APPLESS_MAIN(UrlDecodeTest)
#include "urldecode_test.moc"
