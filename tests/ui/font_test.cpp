#include "support/nullaudio.h"
#include "support/testwindow.h"
#include "ui/theme.h"
#include "ui/topbar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QTest>

// Runs with a fontconfig set-up that has no Roboto installed.
class FontTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(!QFontDatabase::families().contains(QStringLiteral("Roboto"))); }

    void embeddedFaceServesThisProcessOnly()
    {
        {
            TestWindow<NullAudioFactory> test;
            // Only the window's own registration can bring the face here.
            QVERIFY(QFontDatabase::families().contains(QStringLiteral("Roboto")));
            QCOMPARE(QFontInfo(test.find("lblPlaying")->font()).family(), QStringLiteral("Roboto"));
            QCOMPARE(QFontInfo(test.find("btnHome")->font()).family(), QStringLiteral("Roboto"));
            QVERIFY(QFontDatabase::styles(QStringLiteral("Roboto")).contains("Regular"));

            // Another program on the same machine does not see the face.
            QProcess other;
            other.start(QStringLiteral("fc-list"), {QStringLiteral(":"), QStringLiteral("family")});
            QVERIFY(other.waitForFinished(30000));
            const QByteArray families = other.readAllStandardOutput();
            QVERIFY(!families.isEmpty());
            QVERIFY(!families.contains("Roboto"));
        }
        // The face stays for the rest of the process (the web engine's threads
        // may still read the font configuration), and a later window uses the
        // same registration instead of adding the face again.
        const int handle = Theme::loadEmbeddedFont();
        QVERIFY(handle >= 0);
        {
            TestWindow<NullAudioFactory> again;
            QCOMPARE(Theme::loadEmbeddedFont(), handle);
            QCOMPARE(QFontDatabase::applicationFontFamilies(handle),
                     QStringList{QStringLiteral("Roboto")});
            QCOMPARE(QFontInfo(again.find("lblPlaying")->font()).family(),
                     QStringLiteral("Roboto"));
        }
    }

    // With only the embedded Regular face (drawn bold by the font engine)
    // the status is wider than as laid out: the label grows to the left.
    void statusShowsWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("listening") << "You are listening to:";
        QTest::newRow("retrying") << "Retrying...";
        QTest::newRow("muted") << "Muted!";
    }
    void statusShowsWhole()
    {
        QFETCH(QString, text);
        TestWindow<NullAudioFactory> test;
        auto *top = test.find<TopBar>("pnlTop");
        auto *status = test.find<QLabel>("lblStatus");
        top->setStatusText(text);
        QCOMPARE(status->x() + status->width(), 499);
        QCOMPARE(status->y(), 16);
        QCOMPARE(status->height(), 24);

        // The text as it stands uncut, right-aligned against x = 499 on the
        // strip.
        QImage whole(top->size(), QImage::Format_RGB32);
        whole.fill(Theme::kDarkGrey);
        {
            QPainter painter(&whole);
            painter.setFont(status->font());
            painter.setPen(Theme::kPaleGrey);
            painter.drawText(QRect(0, 16, 499, 24), int(Qt::AlignRight | Qt::AlignVCenter), text);
        }
        QRect ink;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x)
                if (whole.pixelColor(x, y) != Theme::kDarkGrey)
                    ink |= QRect(x, y, 1, 1);
        QVERIFY(!ink.isEmpty());
        QVERIFY2(status->geometry().contains(ink),
                 qPrintable(QStringLiteral("ink from x = %1, label from x = %2")
                                .arg(ink.left())
                                .arg(status->x())));
        // All of it shows in the label.
        QCOMPARE(status->grab().toImage().convertToFormat(QImage::Format_RGB32),
                 whole.copy(status->geometry()));
    }

    void resourcesStartAtTheBeginning()
    {
        const QByteArray font = Theme::loadResource("ROBOTO", "FNT");
        QVERIFY(font.startsWith(QByteArray("\x00\x01\x00\x00", 4)));
        const QByteArray logo = Theme::loadResource("LOGO", "PNG");
        QVERIFY(logo.startsWith("\x89PNG"));
        QVERIFY(Theme::loadResource("HELP", "RTF").startsWith("{\\rtf1"));
        QVERIFY(Theme::loadResource("NOSUCH", "PNG").isEmpty());
    }
};

QTEST_MAIN(FontTest)
#include "font_test.moc"
