/*
 * Checks where a window opens when its stored position may lie off the screen, first as plain
 * arithmetic on rectangles, then with a real window on an X server. The real-window tests share
 * one path: write a position to the user's store, open the window, poll until the X server agrees
 * with the expected place, close it, and read the store back. Positions are read through separate
 * X client programs, so Qt's own idea of the geometry is checked against the server's. Qt Test
 * runs the slots in declaration order, and the framed test must stay after the unframed one
 * because the window manager it starts keeps running until the final cleanup.
 */
#include "support/nullaudio.h"
#include "support/testwindow.h"
#include "support/xdisplay.h"
#include "ui/settings.h"
#include "ui/windowplacement.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using Areas = QList<QRect>;

// Where the window opens: the placement over a table of screens, and the
// real window on a 1280x1024 X server.
class PlacementTest : public QObject
{
    Q_OBJECT
public:
    explicit PlacementTest(const XDisplay &display)
        : m_display(display)
    {}

private:
    // Held by reference, so the display has to outlive the test object.
    const XDisplay &m_display;
    // Started for the tests that need one, after those that need none.
    std::unique_ptr<QProcess> m_windowManager;

    // What an X client prints, run on this display.
    QString x11(const QString &program, const QStringList &arguments) const
    {
        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display.name());
        client.setProcessEnvironment(env);
        client.start(program, arguments);
        // A program that can't start or takes over 30 seconds gives an empty string. The callers
        // read that as "nothing yet" and poll again. The exit code isn't looked at.
        if (!client.waitForFinished(30000))
            return {};
        return QString::fromLatin1(client.readAllStandardOutput());
    }

    // The window's frame as the X server has it: the window where it stands,
    // grown by the frame the window manager says it drew around it.
    QRect serverFrame() const
    {
        // The search prints one window id per line and the last is taken. With no match, splitting
        // the empty text still gives one empty entry, so last() has something to return and the
        // check below catches it.
        const QString id =
            x11(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--name"), QString::fromLatin1(MainWindow::kCaption)})
                .trimmed()
                .split(QLatin1Char('\n'))
                .last();
        if (id.isEmpty())
            return {};
        // An invalid rectangle stands for "not framed yet" here and below, which lets the caller
        // poll on isValid().
        const QString info = x11(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        // The label goes into the pattern as it is, and matching is case-sensitive, so "Width"
        // doesn't hit the "Border width" line. A width or height that isn't found counts as -9999,
        // which makes the resulting rectangle invalid.
        const auto number = [&info](const char *label) {
            const QRegularExpressionMatch found =
                QRegularExpression(QLatin1String(label) + QStringLiteral(":\\s+(-?\\d+)"))
                    .match(info);
            return found.hasMatch() ? found.captured(1).toInt() : -9999;
        };
        const QRegularExpressionMatch extents =
            QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"))
                .match(x11(QStringLiteral("xprop"),
                           {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")}));
        if (!extents.hasMatch())
            return {};
        // The property lists left, right, top, bottom, in that order. The window's absolute corner
        // is that of its contents, so left and top are subtracted to reach the frame's corner, and
        // both sides are added to each dimension.
        const int left = extents.captured(1).toInt();
        const int right = extents.captured(2).toInt();
        const int top = extents.captured(3).toInt();
        const int bottom = extents.captured(4).toInt();
        return QRect(number("Absolute upper-left X") - left, number("Absolute upper-left Y") - top,
                     number("Width") + left + right, number("Height") + top + bottom);
    }

    static void store(QPoint position)
    {
        // Starts from no file, so nothing an earlier row's window saved is left beside the two
        // coordinates.
        QFile::remove(RegistryStore::userStorePath());
        RegistryStore store(RegistryStore::userStorePath());
        Settings::writePosition(store, Settings::kPositionX, position.x());
        Settings::writePosition(store, Settings::kPositionY, position.y());
        QVERIFY(store.save());
    }

    // Where the X server has the window, as another client sees it.
    QPoint serverPosition() const
    {
        QProcess xdotool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display.name());
        xdotool.setProcessEnvironment(env);
        xdotool.start(QStringLiteral("xdotool"),
                      {QStringLiteral("search"), QStringLiteral("--name"),
                       QString::fromLatin1(MainWindow::kCaption),
                       QStringLiteral("getwindowgeometry")});
        // A position that can't be read comes back as -9999,-9999, which no row expects, so a
        // polling comparison goes on trying until its timeout.
        if (!xdotool.waitForFinished(30000))
            return QPoint(-9999, -9999);
        const QRegularExpressionMatch found =
            QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)"))
                .match(QString::fromLatin1(xdotool.readAllStandardOutput()));
        if (!found.hasMatch())
            return QPoint(-9999, -9999);
        return QPoint(found.captured(1).toInt(), found.captured(2).toInt());
    }

private slots:
    void place_data()
    {
        QTest::addColumn<Areas>("areas");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QPoint>("placed");
        const QSize window(900, 600);
        const Areas one{{0, 0, 1280, 1024}};
        // Two screens side by side, the right one lower and with a panel on top.
        const Areas two{{0, 0, 1920, 1080}, {1920, 100, 1280, 994}};
        // 1280x1024 at scale 2: 640x512 in the window's pixels.
        const Areas scaled{{0, 0, 640, 512}};
        // Each row pairs a stored corner of a 900x600 frame with the corner expected. On one
        // 1280x1024 screen the furthest corner that still fits is 1280 - 900 = 380 across and 1024
        // - 600 = 424 down.
        auto row = [&](const char *name, const Areas &areas, QPoint stored, QPoint placed) {
            QTest::newRow(name) << areas << QRect(stored, window) << placed;
        };
        row("inside", one, {100, 200}, {100, 200});
        row("at the top-left corner", one, {0, 0}, {0, 0});
        row("touching the bottom-right corner", one, {380, 424}, {380, 424});
        row("past the bottom-right corner", one, {1500, 900}, {380, 424});
        row("past the right edge only", one, {1000, 300}, {380, 300});
        row("above the top", one, {200, -50}, {200, 0});
        row("left of the left edge", one, {-899, 10}, {0, 10});
        row("far away", one, {-100000, 100000}, {0, 424});
        row("on the second screen", two, {2000, 150}, {2000, 150});
        // From 1300 the frame has 620 of its 900 pixels on the first screen and 280 on the second,
        // so it goes back to 1920 - 900 = 1020. In the next row the split is 420 to 480, and it
        // goes on to the second screen's left edge.
        row("across both, more on the first", two, {1300, 200}, {1020, 200});
        row("across both, more on the second", two, {1500, 200}, {1920, 200});
        row("above the second screen's panel", two, {2100, 50}, {2100, 100});
        // The frame touches neither screen. The lower right one takes it, at 1920 + 1280 - 900 =
        // 2300 and 100 + 994 - 600 = 494.
        row("below both", two, {2500, 2000}, {2300, 494});
        // An axis that doesn't fit is centred whatever was stored: (640 - 900) / 2 = -130 and (512
        // - 600) / 2 = -44.
        row("scaled, too large: centred", scaled, {0, 0}, {-130, -44});
        row("scaled, too large, far off: centred", scaled, {1500, 900}, {-130, -44});
        // Too tall only: centred up and down, moved the least across.
        const Areas wide{{0, 0, 1920, 540}};
        row("too tall for the screen", wide, {1500, 0}, {1020, -30});
        // With no screen to fit, the stored corner comes back unchanged.
        row("no screens", Areas{}, {1500, 900}, {1500, 900});
    }
    void place()
    {
        QFETCH(Areas, areas);
        QFETCH(QRect, frame);
        QFETCH(QPoint, placed);
        QCOMPARE(WindowPlacement::place(frame, areas), placed);
    }

    // The real window with the stored 1500,900 on a 1280x1024 screen: it
    // opens wholly on the screen, and closing stores where it stood.
    void storedPositionOffScreen_data()
    {
        QTest::addColumn<QPoint>("stored");
        QTest::addColumn<QPoint>("opened");
        QTest::newRow("off the bottom-right") << QPoint(1500, 900) << QPoint(380, 424);
        QTest::newRow("on screen") << QPoint(123, 77) << QPoint(123, 77);
    }
    void storedPositionOffScreen()
    {
        QFETCH(QPoint, stored);
        QFETCH(QPoint, opened);
        // The expected corners hold only for this screen size with no panel taking space.
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1280, 1024));
        store(stored);
        {
            TestWindow<NullAudioFactory> test;
            test.window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&test.window));
            // The server is polled first, since it handles the move in its own time; Qt's position
            // is compared once that has settled.
            QTRY_COMPARE(serverPosition(), opened);
            QCOMPARE(test.window.pos(), opened);
            test.window.close();
        }
        // Read only after the block above has closed and destroyed the window.
        RegistryStore saved(RegistryStore::userStorePath());
        QVERIFY(saved.load());
        QCOMPARE(Settings::readPosition(saved, Settings::kPositionX), opened.x());
        QCOMPARE(Settings::readPosition(saved, Settings::kPositionY), opened.y());
    }

    // With a window manager, which frames the window only once it is shown:
    // the whole frame, title bar and border, comes onto the 1280x1024
    // screen, at the edge it was beyond, and closing stores where the frame
    // stood.
    void storedPositionFramed_data()
    {
        // The rows name edges rather than corners, because the frame's size depends on the window
        // manager and is known only once the window is shown.
        QTest::addColumn<QPoint>("stored");
        QTest::addColumn<bool>("atRightEdge");
        QTest::addColumn<bool>("atBottomEdge");
        QTest::newRow("far off the bottom-right") << QPoint(5000, 4000) << true << true;
        // 424 + 600 is exactly 1024, so the bare window just fits and a title bar pushes the frame
        // past the bottom. Only the vertical position should change.
        QTest::newRow("on screen only without its frame") << QPoint(100, 424) << false << true;
        QTest::newRow("on screen with its frame") << QPoint(123, 77) << false << false;
    }
    void storedPositionFramed()
    {
        QFETCH(QPoint, stored);
        QFETCH(bool, atRightEdge);
        QFETCH(bool, atBottomEdge);
        // Started by the first row and shared by the later ones.
        if (!m_windowManager) {
            m_windowManager = std::make_unique<QProcess>();
            m_windowManager->setStandardOutputFile(QProcess::nullDevice());
            m_windowManager->setStandardErrorFile(QProcess::nullDevice());
            m_windowManager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
            QVERIFY(m_windowManager->waitForStarted());
            // A started process doesn't yet manage windows. This root property appears once a
            // window manager has announced itself; a window shown earlier could be left without a
            // frame.
            QTRY_VERIFY_WITH_TIMEOUT(
                x11(QStringLiteral("xprop"),
                    {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                    .contains(QStringLiteral("window id")),
                15000);
        }
        const QRect screen(0, 0, 1280, 1024);
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), screen);
        store(stored);
        QPoint placed;
        {
            TestWindow<NullAudioFactory> test;
            test.window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&test.window));
            QTRY_VERIFY_WITH_TIMEOUT(serverFrame().isValid(), 10000);
            const QSize frame = serverFrame().size();
            QVERIFY2(frame.height() > test.window.height(), "no title bar");
            // QRect::right() is the last pixel inside, 1279 here, hence the + 1. A frame 910 wide,
            // for example, would end up at 1280 - 910 = 370.
            placed = QPoint(atRightEdge ? screen.right() + 1 - frame.width() : stored.x(),
                            atBottomEdge ? screen.bottom() + 1 - frame.height() : stored.y());
            QTRY_COMPARE(serverFrame(), QRect(placed, frame));
            // Qt learns of its frame from later X events, so its view is polled as well.
            QTRY_COMPARE(test.window.frameGeometry(), QRect(placed, frame));
            test.window.close();
        }
        RegistryStore saved(RegistryStore::userStorePath());
        QVERIFY(saved.load());
        QCOMPARE(Settings::readPosition(saved, Settings::kPositionX), placed.x());
        QCOMPARE(Settings::readPosition(saved, Settings::kPositionY), placed.y());
    }

    void cleanupTestCase()
    {
        // Nothing to stop when the framed test didn't run, as when only other tests are selected.
        if (!m_windowManager)
            return;
        m_windowManager->terminate();
        if (!m_windowManager->waitForFinished(5000))
            m_windowManager->kill();
        // After a kill this waits for the process to be gone before its QProcess is destroyed; if
        // it has already ended, the call returns at once.
        m_windowManager->waitForFinished();
    }
};

SORVANE_TEST_MAIN_ON_X(PlacementTest)
#include "placement_test.moc"
