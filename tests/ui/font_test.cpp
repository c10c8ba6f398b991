#include "support/nullaudio.h"
#include "support/testwindow.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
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
