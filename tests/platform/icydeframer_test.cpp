/*
 * Checks that IcyDeframer separates sound from in-band metadata blocks identically however the
 * stream is cut. Each row holds an interval, a raw body, and the sound and title changes expected
 * from it. The test feeds that body in pieces of 1, 2 and 5 bytes and then whole, gathering the
 * kept sound and the reported changes, so blocks and their length bytes fall across calls in
 * different ways.
 */
#include "platform/audio/icydeframer.h"

#include <QTest>

// The framing parser of in-band metadata, fed in pieces of every size.
class IcyDeframerTest : public QObject
{
    Q_OBJECT

private slots:
    void split_data();
    void split();
};

namespace {

// The length byte counts units of 16 bytes, rounded up, and zeros fill the last unit: 33 bytes of
// text give 3 units and 15 zeros, while 16 bytes give 1 unit and none.
QByteArray block(const QByteArray &text)
{
    const int units = int((text.size() + 15) / 16);
    return char(units) + text + QByteArray(units * 16 - text.size(), '\0');
}

} // namespace

void IcyDeframerTest::split_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("sound");
    QTest::addColumn<QList<QByteArray>>("changes");
    // Where in the sound the last change came, and whether in the first block.
    QTest::addColumn<qsizetype>("lastAt");
    QTest::addColumn<bool>("lastIsFirst");
    const QByteArray a = "StreamTitle='A';";
    const QByteArray b = "StreamTitle='B; \xc3\xa9';StreamUrl='';";
    QTest::newRow("no metadata") << 0 << QByteArray("abcdef") << QByteArray("abcdef")
                                 << QList<QByteArray>{} << qsizetype(-1) << false;
    QTest::newRow("a block after every byte")
        << 1 << "a" + block(a) + "b" + QByteArray(1, '\0') + "c" + block(b) + "d" + block(b)
        << QByteArray("abcd") << QList<QByteArray>{a, b} << qsizetype(3) << false;
    // The padding-only block must not make the parser forget the title, or the repeated one at the
    // end would count as a change at 12 instead of 3.
    QTest::newRow("empty and padding-only blocks change nothing")
        << 3
        << "abc" + block(a) + "def" + QByteArray(1, '\0') + "ghi" + char(1) + QByteArray(16, '\0') +
               "jkl" + block(a)
        << QByteArray("abcdefghijkl") << QList<QByteArray>{a} << qsizetype(3) << true;
    QTest::newRow("back to an earlier title")
        << 2 << "ab" + block(a) + "cd" + block(b) + "ef" + block(a) << QByteArray("abcdef")
        << QList<QByteArray>{a, b, a} << qsizetype(6) << false;
    // 255 units is the most one length byte can hold, so it must be read as unsigned.
    QTest::newRow("longest block")
        << 4 << "abcd" + block(QByteArray(255 * 16, 'x')) + "efgh" << QByteArray("abcdefgh")
        << QList<QByteArray>{QByteArray(255 * 16, 'x')} << qsizetype(4) << true;
    // Only the length byte and 4 of the 16 text bytes arrive: they must neither leak into the
    // sound nor be reported.
    QTest::newRow("body ends inside a block") << 2 << "ab" + block(a).left(5) << QByteArray("ab")
                                              << QList<QByteArray>{} << qsizetype(-1) << false;
}

void IcyDeframerTest::split()
{
    QFETCH(int, interval);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, sound);
    QFETCH(QList<QByteArray>, changes);
    QFETCH(qsizetype, lastAt);
    QFETCH(bool, lastIsFirst);
    for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(5), body.size()}) {
        // Parser state carries over between pieces, so each piece size starts afresh.
        IcyDeframer deframer(interval);
        QByteArray gotSound;
        QList<QByteArray> gotChanges;
        qsizetype gotLastAt = -1;
        bool gotLastIsFirst = false;
        for (qsizetype at = 0; at < body.size(); at += piece) {
            QByteArray data = body.mid(at, piece);
            const size_t kept =
                deframer.split(reinterpret_cast<uint8_t *>(data.data()), size_t(data.size()));
            if (const QByteArray change = deframer.takeChange(); !change.isEmpty()) {
                gotChanges.append(change);
                // The offset counts within this piece's kept sound, so it is added before that
                // sound is appended.
                gotLastAt = gotSound.size() + qsizetype(deframer.changeOffset());
                gotLastIsFirst = deframer.changeIsFirst();
            }
            gotSound += data.left(qsizetype(kept));
        }
        QCOMPARE(gotSound, sound);
        QCOMPARE(gotLastAt, lastAt);
        QCOMPARE(gotLastIsFirst, lastIsFirst);
        // Pieces of one byte see every change; larger ones may fold two
        // changes into the latest.
        if (piece == 1)
            QCOMPARE(gotChanges, changes);
        else
            QCOMPARE(gotChanges.isEmpty() ? QByteArray() : gotChanges.last(),
                     changes.isEmpty() ? QByteArray() : changes.last());
    }
}

QTEST_GUILESS_MAIN(IcyDeframerTest)
#include "icydeframer_test.moc"
