/*
 * Turns a title in a real top bar step by step and compares what the X server then holds with a
 * plain label that draws the same text whole. For each data row the test sets the title once, then
 * advances the label through its timer signal and its own copy of the text through
 * NowPlaying::rotated. The two texts must agree before the pixels are compared, so a differing
 * picture points at the drawing and not at the turning.
 */
#include "player/nowplaying.h"
#include "support/xdisplay.h"
#include "ui/nowplayinglabel.h"
#include "ui/theme.h"
#include "ui/titlesteps.h"
#include "ui/topbar.h"

#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace {

// The window's pixels go to the X server over the connection, as the
// program sends them.
const bool kNoSharedMemory = qputenv("QT_XCB_NO_MITSHM", "1");

} // namespace

// The turning title as the X server shows it: each step sends only the
// pixels that change, and what the screen then holds is, pixel for pixel,
// what a label drawing the step's text whole shows.
class TitleOnScreenTest : public QObject
{
    Q_OBJECT
public:
    explicit TitleOnScreenTest(const XDisplay &) {}

private slots:
    void initTestCase()
    {
        // The variable is set during static initialisation, before main creates the application,
        // because the xcb plugin reads it as it connects. A false value means that qputenv failed.
        QVERIFY(kNoSharedMemory);
        QVERIFY(Theme::loadEmbeddedFont() >= 0);
    }

    void showsEachStepAsItsText_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("short") << QStringLiteral("Song");
        QTest::newRow("bench title") << QStringLiteral("Sorvane Ensemble - Morning Tide");
        QTest::newRow("kerned pairs") << QStringLiteral("AVATAR - To WAVE, Ty \"Yo\"");
        QTest::newRow("ligatures") << QStringLiteral("office affluent fjord");
        QTest::newRow("accents") << QStringLiteral("Caf\u00e9 Ni\u00f1o \u00c5ngstr\u00f6m - "
                                                   "Tich\u00e9 \u00fadol\u00ed");
        QTest::newRow("emoji") << QStringLiteral("Caf\u00e9 \U0001F3B5 \U0001F1E9\U0001F1EA");
        QTest::newRow("slopes") << QStringLiteral("fffjjj ///\\\\\\ VVVWWW ___ gjpqy");
        QTest::newRow("wider than the label") << QString(60, QLatin1Char('W'));
        QTest::newRow("right to left") << QStringLiteral("\u05e9\u05dc\u05d5\u05dd - Song 12");
    }
    void showsEachStepAsItsText()
    {
        QFETCH(QString, title);
        TopBar bar;
        bar.move(0, 0);
        auto *label = bar.findChild<NowPlayingLabel *>(QStringLiteral("lblPlaying"));
        QVERIFY(label);
        QLabel reference(&bar);
        reference.setTextFormat(Qt::PlainText);
        reference.setAlignment(label->alignment());
        reference.setFont(label->font());
        reference.setPalette(label->palette());
        reference.setAutoFillBackground(true);
        reference.setGeometry(label->geometry());
        // Hidden, it cannot cover the label whose geometry it shares; grab() paints it all the
        // same.
        reference.hide();
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));

        label->setTitle(QLatin1Char('"') + title + QLatin1Char('"'));
        auto *turn = label->findChild<QTimer *>(QStringLiteral("TimerPlayer"));
        QVERIFY(turn);
        QString expected = label->text();
        // The text was read back from the label, as it may hold more than the title. With 30
        // characters the loop shows 62 states, steps 0 to 61: two full turns and two steps of the
        // third.
        const int steps = characterCount(expected);
        // Two turns and on into the third: every step drawn, then copied.
        for (int step = 0; step <= 2 * steps + 1; ++step) {
            QCOMPARE(label->text(), expected);
            // Lets the pending repaint reach the screen, or the grab would still see the step
            // before.
            QCoreApplication::processEvents();
            const QImage onScreen = bar.screen()
                                        ->grabWindow(bar.winId(), label->x(), label->y(),
                                                     label->width(), label->height())
                                        .toImage()
                                        .convertToFormat(QImage::Format_RGB32);
            reference.setText(expected);
            const QImage whole = reference.grab().toImage().convertToFormat(QImage::Format_RGB32);
            if (onScreen != whole) {
                onScreen.save(QStringLiteral("title-on-screen-%1.png").arg(step));
                whole.save(QStringLiteral("title-expected-%1.png").arg(step));
                QFAIL(qPrintable(
                    QStringLiteral("step %1 of \"%2\" differs on screen").arg(step).arg(title)));
            }
            // Emitted by name, since timeout is a private signal; the label steps at once and the
            // test need not wait for the interval.
            QVERIFY(QMetaObject::invokeMethod(turn, "timeout"));
            expected = NowPlaying::rotated(expected);
        }
    }
};

SORVANE_TEST_MAIN_ON_X(TitleOnScreenTest)
#include "titleonscreen_test.moc"
