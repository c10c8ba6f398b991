#include "support/nullaudio.h"
#include "support/testwindow.h"
#include "support/xdisplay.h"
#include "ui/theme.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QScreen>
#include <QTest>

namespace {

const QColor kStrip(0x33, 0x33, 0x33);
const QColor kBeacon(0xF2, 0xA3, 0x3A);

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8 &&
           qAbs(a.blue() - b.blue()) <= 8;
}

// How many pixels the left edge of the logo's beacon takes on the row
// through its middle: those neither the strip's grey nor the beacon's
// orange.  The beacon's centre is at 30,30 of the 1x logo.
int edgeWidth(const QImage &logo, int scale)
{
    const int y = 30 * scale;
    int width = 0;
    for (int x = 20 * scale; x < 30 * scale; ++x) {
        const QColor colour = logo.pixelColor(x, y);
        if (!near(colour, kStrip) && !near(colour, kBeacon))
            ++width;
    }
    return width;
}

// A rendering of the logo as the dark strip shows it.
QImage onStrip(const QImage &picture)
{
    QImage strip(picture.size(), QImage::Format_RGB32);
    strip.fill(kStrip);
    QPainter(&strip).drawImage(0, 0, picture);
    return strip;
}

QImage rendering(const char *name)
{
    QImage picture;
    picture.loadFromData(Theme::loadResource(QString::fromLatin1(name), QStringLiteral("PNG")));
    return picture;
}

} // namespace

// The window as the X server shows it, from a screenshot of its screen: run
// at 1x and under QT_SCALE_FACTOR=2.
class SharpnessTest : public QObject
{
    Q_OBJECT
public:
    explicit SharpnessTest(const XDisplay &) {}

private slots:
    void logoAsShown()
    {
        QFile::remove(RegistryStore::userStorePath());
        TestWindow<NullAudioFactory> test;
        test.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&test.window));
        QWidget *logo = test.find("imgLeft");
        const int scale = qRound(qApp->devicePixelRatio());
        QVERIFY(scale == 1 || scale == 2);
        // The screenshot, in the screen's own pixels.
        QScreen *screen = test.window.screen();
        const QPoint corner = logo->mapToGlobal(QPoint(0, 0)) * scale;
        QImage shot;
        QTRY_VERIFY([&] {
            shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
            return shot.pixelColor(corner + QPoint(30, 30) * scale) == kBeacon;
        }());
        QImage shown = shot.copy(QRect(corner, logo->size() * scale));
        shown.setDevicePixelRatio(1.0);
        shown.save(QStringLiteral("%1/logo-%2x.png")
                       .arg(qEnvironmentVariable("SORVANE_TEST_HOME"))
                       .arg(scale));

        // Each pixel of the screen is the rendering's own: at 1x the 1x
        // picture as it always was, at 2x the 2x one, not the 1x one scaled up.
        const QImage sharp = onStrip(rendering(scale == 2 ? "LOGO@2x" : "LOGO"));
        QCOMPARE(shown, sharp);
        if (scale == 1)
            return;
        // Its edges are as narrow as at 1x; scaled up, the 1x picture's are
        // twice as wide.
        const QImage one = onStrip(rendering("LOGO"));
        const QImage scaledUp =
            one.scaled(one.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        const int shownEdge = edgeWidth(shown, 2);
        const int softEdge = edgeWidth(scaledUp, 2);
        qInfo("beacon edge: %d px at 1x, %d px shown at 2x, %d px for the 1x picture scaled up",
              edgeWidth(one, 1), shownEdge, softEdge);
        QVERIFY(shownEdge <= edgeWidth(one, 1));
        QVERIFY(shownEdge < softEdge);
    }
};

SORVANE_TEST_MAIN_ON_X(SharpnessTest)
#include "sharpness_test.moc"
