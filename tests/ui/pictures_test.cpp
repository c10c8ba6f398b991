#include "support/nullaudio.h"
#include "support/testwindow.h"
#include "ui/theme.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTest>

// The window's pictures at the screen's pixel ratio: run once at 1x and once
// under QT_SCALE_FACTOR=2, where each is its 2x rendering, not the 1x one
// scaled up.
class PicturesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestWindow<NullAudioFactory>> m_test;

private slots:
    void initTestCase() { QFile::remove(RegistryStore::userStorePath()); }
    void init() { m_test = std::make_unique<TestWindow<NullAudioFactory>>(); }
    void cleanup() { m_test.reset(); }

    void pictures_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<Page>("page");
        QTest::addColumn<QSize>("size");
        auto row = [](const char *control, Page page, QSize size) {
            QTest::newRow(control) << QString::fromLatin1(control) << page << size;
        };
        row("imgLeft", Page::Home, {300, 60});
        row("imgMain", Page::Home, {600, 375});
        QTest::newRow("imgMain on About") << "imgMain" << Page::About << QSize(600, 415);
        row("imgHome", Page::Home, {25, 22});
        row("imgAbout", Page::Home, {26, 20});
        row("imgHelp", Page::Home, {20, 20});
        row("imgContactus", Page::Home, {20, 16});
        row("imgPlay", Page::Home, {16, 16});
        row("imgStop", Page::Home, {16, 16});
        row("imgMute", Page::Home, {16, 16});
    }
    void pictures()
    {
        QFETCH(QString, control);
        QFETCH(Page, page);
        QFETCH(QSize, size);
        const qreal ratio = qApp->devicePixelRatio();
        QVERIFY(ratio == 1.0 || ratio == 2.0);
        m_test->window.showPage(page);
        m_test->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_test->window));
        const QPixmap shown = m_test->find<QLabel>(control.toLatin1().constData())->pixmap();
        // The same size in the window's pixels, with as many pixels of its
        // own as the screen has.
        QCOMPARE(shown.devicePixelRatio(), ratio);
        QCOMPARE(shown.size(), size * ratio);
        QCOMPARE(shown.deviceIndependentSize().toSize(), size);
    }

    // At 1x the logo is the 1x rendering as it always was, at 2x the 2x one.
    void logoIsTheRendering()
    {
        const bool sharp = qApp->devicePixelRatio() > 1.0;
        QImage expected;
        QVERIFY(expected.loadFromData(Theme::loadResource(
            sharp ? QStringLiteral("LOGO@2x") : QStringLiteral("LOGO"), QStringLiteral("PNG"))));
        expected.setDevicePixelRatio(sharp ? 2.0 : 1.0);
        const QImage shown = m_test->find<QLabel>("imgLeft")->pixmap().toImage();
        QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 expected.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
};

QTEST_MAIN(PicturesTest)
#include "pictures_test.moc"
