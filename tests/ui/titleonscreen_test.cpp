#include "player/nowplaying.h"
#include "support/xdisplay.h"
#include "ui/nowplayinglabel.h"
#include "ui/theme.h"
#include "ui/titlesteps.h"
#include "ui/topbar.h"

#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace {

// The window's pixels go to the X server over the connection, as the
// program sends them.
const bool kNoSharedMemory = qputenv("QT_XCB_NO_MITSHM", "1");

// What this process has written so far, to any file or socket: while a
// test turns the title, that is what it sends the X server.
qint64 bytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

QImage onScreen(QWidget *widget)
{
    QWidget *window = widget->window();
    const QPoint corner = widget->mapTo(window, QPoint());
    return window->screen()
        ->grabWindow(window->winId(), corner.x(), corner.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace

// The turning title as the X server shows it: each step is a copy on the
// server from the band it was sent once, and what the screen
// then holds is, pixel for pixel, what the label draws whole, and what a
// plain label drawing the step's text shows, moved by at most half a pixel.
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
        QTest::newRow("ampersands") << QStringLiteral("Tom & Jerry && co");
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
        reference.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        reference.setFont(label->font());
        reference.setPalette(label->palette());
        reference.setAutoFillBackground(true);
        reference.setGeometry(label->geometry());
        reference.hide();
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));

        label->setTitle(QLatin1Char('"') + title + QLatin1Char('"'));
        auto *turn = label->findChild<QTimer *>(QStringLiteral("TimerPlayer"));
        QVERIFY(turn);
        QString expected = label->text();
        const int steps = characterCount(expected);
        const qreal ratio = label->devicePixelRatioF();
        // Two turns and on into the third: the band moves on past its start.
        for (int step = 0; step <= 2 * steps + 1; ++step) {
            QCOMPARE(label->text(), expected);
            QCoreApplication::processEvents();
            const QImage shown = onScreen(label);
            reference.setText(expected);
            const QImage whole = reference.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const auto draw = [&](qreal shift) {
                return drawnLine(
                    label->size(), label->font(), label->palette().color(label->foregroundRole()),
                    label->palette().color(label->backgroundRole()), ratio, expected, shift);
            };
            // The drawing is the plain label's own, in place.
            QCOMPARE(draw(0), whole);
            const std::optional<qreal> shift = shiftShowing(shown, draw);
            // What was moved on screen and what was drawn fit together: the
            // screen holds what the label draws whole at this step.
            const QImage drawnWhole = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
            if (!shift || (step % steps == 0 && *shift != 0) || shown != drawnWhole) {
                shown.save(QStringLiteral("title-on-screen-%1.png").arg(step));
                whole.save(QStringLiteral("title-expected-%1.png").arg(step));
                drawnWhole.save(QStringLiteral("title-drawn-%1.png").arg(step));
                QFAIL(qPrintable(
                    QStringLiteral("step %1 of \"%2\" differs on screen").arg(step).arg(title)));
            }
            QVERIFY(QMetaObject::invokeMethod(turn, "timeout"));
            expected = NowPlaying::rotated(expected);
        }
    }

    // A step does not send the X server the label again: over the first
    // whole turn, the band sent with it included, far less than a quarter
    // of the label's pixels (in the screen's own) a step.
    void aStepSendsOnlyTheNewStrip_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("bench title") << QStringLiteral("Sorvane Ensemble - Morning Tide");
        QTest::newRow("wider than the label") << QString(60, QLatin1Char('W'));
    }
    void aStepSendsOnlyTheNewStrip()
    {
        QFETCH(QString, title);
        QVERIFY(bytesWritten() >= 0);
        TopBar bar;
        bar.move(0, 0);
        auto *label = bar.findChild<NowPlayingLabel *>(QStringLiteral("lblPlaying"));
        QVERIFY(label);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        label->setTitle(QLatin1Char('"') + title + QLatin1Char('"'));
        auto *turn = label->findChild<QTimer *>(QStringLiteral("TimerPlayer"));
        QVERIFY(turn);
        const int steps = characterCount(label->text());
        // The title drawn and on screen before the count starts; reading
        // the screen is a round trip, which sends everything asked before.
        QCoreApplication::processEvents();
        const QImage start = onScreen(label);

        const qint64 before = bytesWritten();
        for (int step = 0; step < steps; ++step) {
            QVERIFY(QMetaObject::invokeMethod(turn, "timeout"));
            QCoreApplication::processEvents();
        }
        QCOMPARE(onScreen(label), start);
        const qint64 perStep = (bytesWritten() - before) / steps;
        const qreal ratio = label->devicePixelRatioF();
        const qint64 pixels = qint64(label->width() * ratio) * qint64(label->height() * ratio) * 4;
        qInfo("%lld bytes sent a step over %d steps; the label's pixels are %lld bytes", perStep,
              steps, pixels);
        QVERIFY2(perStep < pixels / 4, qPrintable(QString::number(perStep)));
    }

    // Once the X server has the band, a step sends no pixels at all: it
    // asks the server to copy the step from the band it holds.
    void aStepOnceTheServerHasTheBandSendsNoPixels_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("bench title") << QStringLiteral("Sorvane Ensemble - Morning Tide");
        QTest::newRow("wider than the label") << QString(60, QLatin1Char('W'));
    }
    void aStepOnceTheServerHasTheBandSendsNoPixels()
    {
        QFETCH(QString, title);
        TopBar bar;
        bar.move(0, 0);
        auto *label = bar.findChild<NowPlayingLabel *>(QStringLiteral("lblPlaying"));
        QVERIFY(label);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        label->setTitle(QLatin1Char('"') + title + QLatin1Char('"'));
        auto *turn = label->findChild<QTimer *>(QStringLiteral("TimerPlayer"));
        QVERIFY(turn);
        const int steps = characterCount(label->text());
        // One turn gives the server the band.
        for (int step = 0; step < steps; ++step) {
            QVERIFY(QMetaObject::invokeMethod(turn, "timeout"));
            QCoreApplication::processEvents();
        }
        const QImage start = onScreen(label);

        const qint64 before = bytesWritten();
        for (int step = 0; step < steps; ++step) {
            QVERIFY(QMetaObject::invokeMethod(turn, "timeout"));
            QCoreApplication::processEvents();
        }
        QCOMPARE(onScreen(label), start);
        const qint64 perStep = (bytesWritten() - before) / steps;
        qInfo("%lld bytes sent a step over the second turn of %d steps", perStep, steps);
        // A request to copy is 28 bytes; a row of the strip alone is more.
        const qreal ratio = label->devicePixelRatioF();
        QVERIFY2(perStep < qint64(label->height() * ratio) * 4,
                 qPrintable(QString::number(perStep)));
    }

    // A window that covered the title and went away leaves the step the
    // label is at, not a step the window's own pixels kept from before.
    void anUncoveredTitleShowsItsStep()
    {
        TopBar bar;
        bar.move(0, 0);
        auto *label = bar.findChild<NowPlayingLabel *>(QStringLiteral("lblPlaying"));
        QVERIFY(label);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        label->setTitle(QStringLiteral("\"Sorvane Ensemble - Morning Tide\""));
        auto *turn = label->findChild<QTimer *>(QStringLiteral("TimerPlayer"));
        QVERIFY(turn);
        QCoreApplication::processEvents();
        for (int step = 0; step < 5; ++step) {
            QVERIFY(QMetaObject::invokeMethod(turn, "timeout"));
            QCoreApplication::processEvents();
        }
        QWidget cover;
        cover.setWindowFlags(Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
        cover.setGeometry(QRect(label->mapToGlobal(QPoint()), label->size()));
        cover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
        cover.hide();
        // The bar's exposure comes from the server before the answer to a
        // later request for its pixels; what it brings is drawn on the way.
        QTRY_COMPARE(onScreen(label),
                     label->grab().toImage().convertToFormat(QImage::Format_RGB32));
    }
};

SORVANE_TEST_MAIN_ON_X(TitleOnScreenTest)
#include "titleonscreen_test.moc"
