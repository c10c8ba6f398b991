/*
 * Builds the player's main window over a null audio player and checks it from outside: layout,
 * colours, focus, keys, menus and what it does with its settings file. Each test function, and
 * each data row, gets its own window, built after the user and machine stores on disk are deleted.
 * Controls are looked up by object name and compared by geometry, by property or by a grabbed
 * picture set against one painted here. The web views exist once the window has been shown, so the
 * tests that look for them show it first. Tests that need a certain store drop the window, write
 * the file and build a new one.
 */
#include "platform/settings/registrystore.h"
#include "support/machinestore.h"
#include "support/nullaudio.h"
#include "support/testwindow.h"
#include "ui/nowplayinglabel.h"
#include "ui/theme.h"
#include "ui/topbar.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <tuple>

namespace {

// Where a control lies, in the coordinates of one of its ancestors.
QRect placeIn(const QWidget *control, const QWidget *ancestor)
{
    // mapTo() needs ancestor to be a parent of control, at whatever depth, which is why geometry()
    // checks isAncestorOf() before it comes here.
    return QRect(control->mapTo(ancestor, QPoint(0, 0)), control->size());
}

// Paints the widget and its children into a picture, also when the window is not on screen. The
// fixed format matters: QImage's comparison fails on differing formats, and rendered() and the
// logo picture use RGB32 too.
QImage shown(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The darkest colour in a picture: the ink of dark text.
QColor darkest(const QImage &image)
{
    // White is the ceiling, so an empty or all-white picture gives white. Of several equally dark
    // pixels the first one, row by row, is kept.
    QColor found = Qt::white;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).lightness() < found.lightness())
                found = image.pixelColor(x, y);
    return found;
}

// How a text of one line looks in a font and colour on a background.
QImage rendered(const QSize &size, const QString &text, const QFont &font, const QColor &ink,
                const QColor &background, Qt::Alignment alignment)
{
    // Must stay the format that shown() converts to, or no comparison between the two could
    // succeed.
    QImage image(size, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, and smoothed glyph edges blend with what lies beneath,
    // so the background has to be there before the text is drawn.
    image.fill(background);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRect(QPoint(), size), int(alignment), text);
    return image;
}

// Sizes are in pixels and not points, so the expected pictures do not change with the screen's
// resolution setting.
QFont themeFont(int pixelHeight, bool bold)
{
    QFont font(QString::fromLatin1(Theme::kFontFamily));
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

// Machine store text for the case where the panes may not run. It has to be on disk before the
// TestWindow is built, as looks() and tabOrder() do it.
const char *const kOldEngine = "Windows Registry Editor Version 5.00\r\n\r\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer]\r\n"
                               "\"Version\"=\"9.0.8112.16421\"\r\n";

} // namespace

// QTest runs the private slots by themselves, with init() and cleanup() around each one and around
// each row of a _data function. m_test owns the window under test, and some tests replace it
// halfway.
class WindowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestWindow<NullAudioFactory>> m_test;

    // Valid only while m_test holds a window. Pointers got from window() or find() dangle after
    // m_test.reset() and must be fetched again.
    MainWindow &window() const { return m_test->window; }
    template<class T = QWidget> T *find(const char *name) const { return m_test->find<T>(name); }
    // Showing the window also settles whether the panes run and makes their views, so lookups of
    // WBChat and WBAds belong after this call. The wait is for the tests that need keyboard focus,
    // which an inactive window does not get.
    void showActive()
    {
        window().show();
        QVERIFY(QTest::qWaitForWindowActive(&window()));
    }

private slots:
    void init()
    {
        // Both stores go before the window is built, so that a volume or an engine version left by
        // an earlier test cannot reach this one.
        QFile::remove(RegistryStore::userStorePath());
        QFile::remove(testMachineStorePath());
        m_test = std::make_unique<TestWindow<NullAudioFactory>>();
    }
    // The window goes here, before the next init() deletes the stores, so that a settings file it
    // leaves behind is deleted as well.
    void cleanup() { m_test.reset(); }

    // Looks at the window as constructed, before its first show.
    void frame()
    {
        QCOMPARE(window().objectName(), QStringLiteral("frmSorvane"));
        QCOMPARE(window().windowTitle(), QStringLiteral("Sorvane Player v4.1"));
        QCOMPARE(window().size(), QSize(900, 600));
        // Equal minimum and maximum sizes are what keep the listener from resizing the window.
        QCOMPARE(window().minimumSize(), window().maximumSize());
        QVERIFY(window().windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(window().windowFlags() & Qt::WindowMaximizeButtonHint));
        auto *marquee = find<QTimer>("TimerPlayer");
        auto *adsRefresh = find<QTimer>("TimerAds");
        QCOMPARE(marquee->interval(), 100);
        QCOMPARE(adsRefresh->interval(), 60000);
        // The intervals are set at construction, but neither timer may run yet in a window that
        // has not been shown.
        QVERIFY(!marquee->isActive());
        QVERIFY(!adsRefresh->isActive());
        auto *network = find<QNetworkAccessManager>("IdHTTP");
        QCOMPARE(network->transferTimeout(), 5000);
        // With the manual policy a redirect is handed back as the reply itself instead of being
        // followed.
        QCOMPARE(network->redirectPolicy(), QNetworkRequest::ManualRedirectPolicy);
    }

    // Each rectangle is relative to the named ancestor and not to the window. The offsets add up:
    // imgPlay at (4, 4) in btnPlay (8, 8) in pnlMainBottom (0, 500) in pnlMain (300, 60) lies at
    // (312, 572) in the window.
    void geometry_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("ancestor");
        QTest::addColumn<QRect>("rect");
        auto row = [](const char *name, const char *ancestor, QRect rect) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(ancestor)
                                << rect;
        };
        row("pnlTop", "frmSorvane", {0, 0, 900, 60});
        row("imgLeft", "pnlTop", {0, 0, 300, 60});
        row("lblPlaying", "pnlTop", {504, 16, 384, 24});
        row("pnlLeft", "frmSorvane", {0, 60, 300, 540});
        row("pnlLeftTop", "pnlLeft", {0, 0, 300, 95});
        row("imgHome", "pnlLeftTop", {16, 18, 24, 24});
        row("btnHome", "pnlLeftTop", {44, 18, 48, 20});
        row("imgAbout", "pnlLeftTop", {16, 58, 26, 24});
        row("btnAbout", "pnlLeftTop", {44, 58, 49, 20});
        row("imgHelp", "pnlLeftTop", {136, 18, 24, 24});
        row("btnHelp", "pnlLeftTop", {160, 18, 38, 20});
        row("imgContactus", "pnlLeftTop", {136, 58, 24, 24});
        row("btnContactUs", "pnlLeftTop", {160, 58, 91, 20});
        // A view and its error panel share one rectangle, here and for the banner, so that either
        // fills the pane completely.
        row("WBChat", "pnlLeft", {0, 95, 300, 445});
        row("pnlErrorChat", "pnlLeft", {0, 95, 300, 445});
        row("pnlMain", "frmSorvane", {300, 60, 600, 540});
        row("WBAds", "pnlMain", {0, 0, 600, 125});
        row("pnlErrorAds", "pnlMain", {0, 0, 600, 125});
        row("pnlMainBottom", "pnlMain", {0, 500, 600, 40});
        row("btnPlay", "pnlMainBottom", {8, 8, 24, 24});
        row("imgPlay", "btnPlay", {4, 4, 16, 16});
        row("btnStop", "pnlMainBottom", {32, 8, 24, 24});
        row("imgStop", "btnStop", {4, 4, 16, 16});
        row("tbVolume", "pnlMainBottom", {64, 4, 497, 30});
        row("btnMute", "pnlMainBottom", {568, 8, 24, 24});
        row("imgMute", "btnMute", {4, 4, 16, 16});
        row("imgMain", "pnlMain", {0, 125, 600, 375});
    }
    void geometry()
    {
        QFETCH(QString, control);
        QFETCH(QString, ancestor);
        QFETCH(QRect, rect);
        // As it shows.
        showActive();
        QWidget *widget = find(control.toLatin1().constData());
        // The window is the root of the tree and not one of its own children, so its name is
        // matched here before any lookup.
        QWidget *outer = ancestor == window().objectName() ? static_cast<QWidget *>(&window())
                                                           : find(ancestor.toLatin1().constData());
        QVERIFY(outer->isAncestorOf(widget));
        QCOMPARE(placeIn(widget, outer), rect);
    }

    // The status sizes itself to its text, its right edge where it was laid
    // out (x = 499); font_test shows it whole on a machine without Roboto.
    void statusSizesToItsText()
    {
        showActive();
        auto *status = find<QLabel>("lblStatus");
        auto *top = find<TopBar>("pnlTop");
        // QRect's right side is its last pixel, left + width - 1, so an edge at x = 499 reads as
        // 498.
        QCOMPARE(placeIn(status, top).topRight(), QPoint(498, 16));
        QCOMPARE(status->height(), 24);
        const QFontMetrics metrics(status->font());
        QVERIFY(status->width() >= metrics.horizontalAdvance(status->text()));
        // The lower bound keeps the text from being cut, and the upper one allows two pixels of
        // slack, so the label cannot simply be wide.
        QVERIFY(status->width() <= metrics.horizontalAdvance(status->text()) + 2);
        const int listening = status->width();
        top->setStatusText(QStringLiteral("Muted!"));
        QCOMPARE(placeIn(status, top).topRight(), QPoint(498, 16));
        // The shorter text must shrink the label from the left, as the right edge has just been
        // found unmoved.
        QVERIFY(status->width() < listening);
    }

    void errorPanelsCoverThePanes()
    {
        // From creation on, until the panes are gated, the panels cover the
        // panes, which have no views yet: a view is made only for a pane
        // that runs.  Once there, the view lies under the panel.
        const std::tuple<const char *, const char *, const char *> panes[] = {
            {"pnlErrorChat", "WBChat", "lblErrorChat"}, {"pnlErrorAds", "WBAds", "lblErrorAds"}};
        for (auto [panelName, viewName, labelName] : panes) {
            QWidget *panel = find(panelName);
            // Asks findChild() directly because null is the expected answer here.
            QVERIFY(!window().findChild<QWidget *>(QLatin1String(viewName)));
            QVERIFY(!panel->isHidden());
            QVERIFY(find<QLabel>(labelName)->text().isEmpty());
        }
        showActive();
        for (auto [panelName, viewName, labelName] : panes) {
            QWidget *panel = find(panelName);
            QWidget *view = find(viewName);
            QCOMPARE(panel->parentWidget(), view->parentWidget());
            QCOMPARE(view->geometry(), panel->geometry());
            const auto order = panel->parentWidget()->children();
            // For sibling widgets the order of children() is the stacking order, the last on top,
            // so a higher index means the panel would cover the view.
            QVERIFY(order.indexOf(panel) > order.indexOf(view));
            // The panes run in this setup, so the panels have stepped aside after the first show.
            QVERIFY(panel->isHidden());
        }
    }

    // What the window shows when the panes may not run: every colour, face
    // and picture as laid out.
    void looks()
    {
        // The order counts: the old window goes first, then the store is written, and the new
        // window starts with it in place.
        m_test.reset();
        QVERIFY(writeTestMachineStore(kOldEngine));
        m_test = std::make_unique<TestWindow<NullAudioFactory>>();
        showActive();
        // The sample points lie clear of the controls: x = 450 is right of the logo, which ends at
        // 299, and y = 5 is above the status text, which starts at 16.
        QCOMPARE(shown(find("pnlTop")).pixelColor(450, 5), QColor(0x333333));
        QCOMPARE(shown(find("pnlLeftTop")).pixelColor(5, 5), QColor(0xEEEEEE));
        QCOMPARE(shown(find("pnlMainBottom")).pixelColor(300, 38), QColor(0xEEEEEE));

        auto *status = find<QLabel>("lblStatus");
        // Compared pixel by pixel, so face, size, weight, colours and alignment all have to match.
        // The label's own size is used because it follows the text.
        QCOMPARE(shown(status), rendered(status->size(), QStringLiteral("You are listening to:"),
                                         themeFont(21, true), QColor(0xEEEEEE), QColor(0x333333),
                                         Qt::AlignRight | Qt::AlignVCenter));
        auto *home = find("btnHome");
        // Home is the page shown at the start, so its entry is mid grey while Contact Us below is
        // dark grey.
        QCOMPARE(shown(home),
                 rendered(home->size(), QStringLiteral("Home"), themeFont(16, true),
                          Theme::kMidGrey, QColor(0xEEEEEE), Qt::AlignLeft | Qt::AlignVCenter));
        auto *contact = find("btnContactUs");
        QCOMPARE(shown(contact),
                 rendered(contact->size(), QStringLiteral("Contact Us"), themeFont(16, true),
                          Theme::kDarkGrey, QColor(0xEEEEEE), Qt::AlignLeft | Qt::AlignVCenter));

        // The logo over the dark strip.
        QImage logo(300, 60, QImage::Format_RGB32);
        // The strip's colour must lie under the picture, since the label is grabbed together with
        // what shows through it. The temporary painter ends with its statement, so the logo is
        // finished before it is compared.
        logo.fill(QColor(0x333333));
        QPainter(&logo).drawPixmap(0, 0, Theme::loadPicture(QStringLiteral("LOGO")));
        QCOMPARE(shown(find("imgLeft")), logo);

        // The error texts in the panes' own dark grey on pale grey, 11 px.
        auto *adsError = find<QLabel>("lblErrorAds");
        QVERIFY(!adsError->text().isEmpty());
        QCOMPARE(adsError->font().pixelSize(), 11);
        QCOMPARE(find<QLabel>("lblErrorChat")->font().pixelSize(), 11);
        const QImage adsText = shown(adsError);
        // Smoothing only lightens the edges of dark letters on a pale ground, so the darkest pixel
        // is the ink itself.
        QCOMPARE(darkest(adsText), QColor(0x333333));
        QCOMPARE(adsText.pixelColor(1, 1), QColor(0xEEEEEE));
    }

    // Titles arrive from the network: what looks like markup is shown as it is.
    // The title menu's sleep timer tells its time in the submenu's title
    // and in the status tooltip, beside why the player retries; Off and the
    // listener's Stop end it.
    void sleepTimerShowsTimeLeft_data()
    {
        // The column holds the name of the action that ends the timer. The two ends differ in what
        // they leave in the tooltip.
        QTest::addColumn<QString>("end");
        QTest::newRow("Off chosen") << "PMTitleSleepOff";
        QTest::newRow("Stop pressed") << "acStop";
    }
    void sleepTimerShowsTimeLeft()
    {
        QFETCH(QString, end);
        auto *menu = find<QMenu>("PMTitleSleep");
        QLabel *status = find<QLabel>("lblStatus");
        QCOMPARE(menu->title(), QStringLiteral("Sleep Timer"));
        QVERIFY(find<QAction>("PMTitleSleepOff")->isChecked());
        // Nothing connects here: the player retries, and says why.
        find<QAction>("acPlay")->trigger();
        QCOMPARE(m_test->player.phase(), StreamPlayer::Phase::Retrying);
        // Kept as the base for the later comparisons, since its wording is the player's. It must
        // not be empty, or the check of the joined tooltip would prove less.
        const QString reason = status->toolTip();
        QVERIFY(!reason.isEmpty());

        find<QAction>("PMTitleSleep30")->trigger();
        QCOMPARE(menu->title(), QStringLiteral("Sleep Timer (30 min left)"));
        QVERIFY(find<QAction>("PMTitleSleep30")->isChecked());
        QVERIFY(!find<QAction>("PMTitleSleepOff")->isChecked());
        QCOMPARE(status->toolTip(), reason + QStringLiteral("\nSleep timer: 30 min left"));
        // A second choice replaces the first: 15 minutes are left, not 45.
        find<QAction>("PMTitleSleep15")->trigger();
        QCOMPARE(menu->title(), QStringLiteral("Sleep Timer (15 min left)"));

        find<QAction>(end.toLatin1().constData())->trigger();
        QCOMPARE(menu->title(), QStringLiteral("Sleep Timer"));
        QVERIFY(find<QAction>("PMTitleSleepOff")->isChecked());
        // Off ends the timer alone, so the player goes on retrying and its reason stays. Stop ends
        // the retrying too and leaves the tooltip empty.
        QCOMPARE(status->toolTip(), end == u"acStop" ? QString() : reason);
    }

    void titlesAreNeverMarkup()
    {
        auto *title = find<NowPlayingLabel>("lblPlaying");
        const QString markup = QStringLiteral("<b>x</b>");
        find<TopBar>("pnlTop")->setTitle(markup);
        QCOMPARE(title->text(), markup);
        auto *status = find<QLabel>("lblStatus");
        find<TopBar>("pnlTop")->setStatusText(markup);
        // The text property holds the tags whether or not they are interpreted, so only the
        // picture tells: the angle brackets must be drawn as letters.
        QCOMPARE(shown(status),
                 rendered(status->size(), markup, themeFont(21, true), QColor(0xEEEEEE),
                          QColor(0x333333), Qt::AlignRight | Qt::AlignVCenter));
        QCOMPARE(shown(title),
                 rendered(title->size(), markup, themeFont(21, true), QColor(0xEEEEEE),
                          QColor(0x333333), Qt::AlignLeft | Qt::AlignVCenter));
    }

    // Arrow keys step by 1 and page keys by 2, so 50 goes to 52 on Page Up and to 48 after two
    // Page Downs. keyClick() delivers at once, so the values need no waiting.
    void volumeKeys()
    {
        showActive();
        auto *slider = find<QSlider>("tbVolume");
        slider->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), slider);
        slider->setValue(50);
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(slider->value(), 51);
        QTest::keyClick(slider, Qt::Key_Left);
        QCOMPARE(slider->value(), 50);
        QTest::keyClick(slider, Qt::Key_PageUp);
        QCOMPARE(slider->value(), 52);
        QTest::keyClick(slider, Qt::Key_PageDown);
        QTest::keyClick(slider, Qt::Key_PageDown);
        QCOMPARE(slider->value(), 48);
        QTest::keyClick(slider, Qt::Key_End);
        QCOMPARE(slider->value(), 100);
        // At the end of the range a further step is swallowed and the value stays 100.
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(slider->value(), 100);
        QTest::keyClick(slider, Qt::Key_Home);
        QCOMPARE(slider->value(), 0);
        QCOMPARE(slider->toolTip(), QStringLiteral("Volume: 0"));
    }

    // Ticks at the two ends of the slider's groove, and nowhere else.
    void volumeTicks()
    {
        showActive();
        auto *slider = find<QSlider>("tbVolume");
        const QImage picture = shown(slider);
        // The top row at mid-width has no tick, so it serves as the background colour.
        const QColor background = picture.pixelColor(slider->width() / 2, 0);
        QList<int> columns;
        for (int x = 0; x < picture.width(); ++x) {
            bool tick = false;
            for (int y = 0; y < 4; ++y)
                tick = tick || picture.pixelColor(x, y) != background;
            // Records where a tick begins. With a tick on columns 6 and 7, 6 is recorded and 7 is
            // skipped as its neighbour. A third column, 8, would be recorded again, so the count
            // of 2 also limits each tick to two pixels in width.
            if (tick && (columns.isEmpty() || columns.last() != x - 1))
                columns.append(x);
        }
        QCOMPARE(columns.size(), 2);
        QVERIFY(columns.first() < 12);
        QVERIFY(columns.last() > slider->width() - 12);
    }

    void tabOrder()
    {
        // Tab walks the controls that take the keyboard focus in the laid-out
        // order: the chat, the page entries, the volume slider, Play, Stop and
        // Mute, the banner, the page text.  Stopped, Stop and Mute are off and
        // passed over.  tests/ui/taborder_test.cpp walks it with real keys.
        window().showPage(Page::About);
        showActive();
        QWidget *slider = find("tbVolume");
        QWidget *play = find("btnPlay");
        QWidget *home = find("btnHome");
        QWidget *contactUs = find("btnContactUs");
        QWidget *text = find("reText");
        QWidget *chat = find("WBChat");
        QWidget *banner = find("WBAds");
        QVERIFY(chat->isVisible() && banner->isVisible());
        // A web view's focus sits in a widget inside it, so focus on a descendant counts as focus
        // on the control.
        auto focusedIn = [](QWidget *control) {
            QWidget *focus = QApplication::focusWidget();
            return focus && (focus == control || control->isAncestorOf(focus));
        };
        // Puts the focus on one stop, presses the key in whichever widget really holds it, and
        // waits for the next stop. A failure names the stop that was expected.
        auto stepFrom = [&](QWidget *from, Qt::Key key, QWidget *to) {
            from->setFocus();
            QTRY_VERIFY(focusedIn(from));
            QTest::keyClick(QApplication::focusWidget(), key);
            QTRY_VERIFY2(focusedIn(to), qPrintable(to->objectName()));
        };
        stepFrom(slider, Qt::Key_Tab, play);
        stepFrom(play, Qt::Key_Tab, banner);
        // Contact Us is the last page entry, and the volume slider follows it.
        stepFrom(contactUs, Qt::Key_Tab, slider);
        // Inside a web page Tab walks the page's links, so the steps out of
        // the views are taken from the other stops.
        stepFrom(text, Qt::Key_Tab, chat);
        // Home is the first page entry, so going back from it leads to the chat.
        stepFrom(home, Qt::Key_Backtab, chat);
        stepFrom(text, Qt::Key_Backtab, banner);
        stepFrom(slider, Qt::Key_Backtab, contactUs);

        // A stop that does not show is passed over.
        window().showPage(Page::Home);
        stepFrom(play, Qt::Key_Tab, banner);
        // The pointers taken above die with this window, so the steps below look each control up
        // again.
        m_test.reset();
        QVERIFY(writeTestMachineStore(kOldEngine));
        m_test = std::make_unique<TestWindow<NullAudioFactory>>();
        window().showPage(Page::Help);
        showActive();
        // Without views the banner is no stop and Play leads straight to the text. The chat is
        // none either, so the text leads on to Home.
        stepFrom(find("btnPlay"), Qt::Key_Tab, find("reText"));
        stepFrom(find("reText"), Qt::Key_Tab, find("btnHome"));
        stepFrom(find("btnHome"), Qt::Key_Backtab, find("reText"));
        window().showPage(Page::Home);
        // The Home page hides the text as well, so Tab goes from Play round to the first entry.
        stepFrom(find("btnPlay"), Qt::Key_Tab, find("btnHome"));
    }

    // The window starts with the keyboard on the volume slider, and a page
    // change leaves it there.
    void firstFocus()
    {
        showActive();
        QWidget *slider = find("tbVolume");
        QTRY_COMPARE(QApplication::focusWidget(), slider);
        auto *volume = qobject_cast<QSlider *>(slider);
        QVERIFY(volume);
        // The key below lowers the volume by one, so this must be above 0 or the slider could not
        // move.
        const int before = volume->value();
        window().showPage(Page::About);
        window().showPage(Page::Help);
        // A key posted now comes after anything the page change left to
        // happen later, and goes where the keyboard then is: the slider.
        QCoreApplication::postEvent(window().windowHandle(),
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
        QTRY_COMPARE(volume->value(), before - 1);
        QCOMPARE(QApplication::focusWidget(), slider);
    }

    // An empty heading stands for Home, the page on which the text does not show.
    void pageKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("entry");
        QTest::newRow("Alt+A") << int(Qt::Key_A) << "About Sorvane"
                               << "btnAbout";
        QTest::newRow("Alt+E") << int(Qt::Key_E) << "Help"
                               << "btnHelp";
        QTest::newRow("Alt+C") << int(Qt::Key_C) << "Contact Us"
                               << "btnContactUs";
        QTest::newRow("Alt+H") << int(Qt::Key_H) << ""
                               << "btnHome";
    }
    void pageKeys()
    {
        QFETCH(int, key);
        QFETCH(QString, heading);
        QFETCH(QString, entry);
        // Starts on a page other than the target, so that the key has something to change: About
        // for Alt+H, Home for the other three.
        window().showPage(key == Qt::Key_H ? Page::About : Page::Home);
        showActive();
        QWidget *button = find(entry.toLatin1().constData());
        QCOMPARE(darkest(shown(button)), Theme::kDarkGrey);
        QTest::keyClick(&window(), Qt::Key(key), Qt::AltModifier);
        auto *text = find<QTextEdit>("reText");
        QCOMPARE(text->isVisible(), !heading.isEmpty());
        // Every text starts with an empty string, so for Home the visibility check above is the
        // one that counts.
        QVERIFY(text->document()->toPlainText().trimmed().startsWith(heading));
        // The entry of the page shown stands out in mid grey.
        QCOMPARE(darkest(shown(button)), Theme::kMidGrey);
    }

    // Screen readers go by the role and the name, so an entry must report itself as a button and
    // carry a name that is not empty.
    void entriesAreButtons()
    {
        for (const char *name : {"btnHome", "btnAbout", "btnHelp", "btnContactUs"}) {
            QAccessibleInterface *entry = QAccessible::queryAccessibleInterface(find(name));
            QVERIFY(entry);
            QCOMPARE(entry->role(), QAccessible::Button);
            QVERIFY(!entry->text(QAccessible::Name).isEmpty());
        }
    }

    void pictures_data()
    {
        // These are the pictures' own sizes and not the labels': imgHome is 25 by 22 in a label of
        // 24 by 24.
        QTest::addColumn<QString>("control");
        QTest::addColumn<QSize>("size");
        QTest::newRow("imgHome") << "imgHome" << QSize(25, 22);
        QTest::newRow("imgAbout") << "imgAbout" << QSize(26, 20);
        QTest::newRow("imgHelp") << "imgHelp" << QSize(20, 20);
        QTest::newRow("imgContactus") << "imgContactus" << QSize(20, 16);
        QTest::newRow("imgPlay") << "imgPlay" << QSize(16, 16);
        QTest::newRow("imgStop") << "imgStop" << QSize(16, 16);
        QTest::newRow("imgMute") << "imgMute" << QSize(16, 16);
    }
    void pictures()
    {
        QFETCH(QString, control);
        QFETCH(QSize, size);
        auto *label = find<QLabel>(control.toLatin1().constData());
        QCOMPARE(label->pixmap().size(), size);
        // The alpha channel lets the panel's or button's colour show around the drawing.
        QVERIFY(label->pixmap().hasAlphaChannel());
    }

    // The store refuses a settings file above its size limit and writes
    // nothing into it for the run: the window says so once in the log, both
    // panes run without a box, and the close leaves the file as it was.
    void refusedSaveKeepsTheFileAndAsksNothing()
    {
        // The first window has to be gone before the file is written, so that its closing cannot
        // touch it.
        m_test.reset();
        QByteArray text = "Windows Registry Editor Version 5.00\r\n\r\n";
        // The semicolons alone fill the limit, so the header and the line end push the file over
        // it. Lines that begin with a semicolon are comments in this format.
        text += QByteArray(int(RegistryStore::kMaxFileSize), ';') + "\r\n";
        {
            // The folder may not exist yet. The block around these lines closes the file at its
            // end, so all bytes are on disk before the window reads them.
            QDir().mkpath(QFileInfo(RegistryStore::userStorePath()).absolutePath());
            QFile file(RegistryStore::userStorePath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(text), text.size());
        }
        // A box would open inside the gating, in the window's first show;
        // this closes it so that the test goes on and tells.
        QStringList boxes;
        QTimer closer;
        closer.setInterval(20);
        // A modal box runs its own event loop, and the timer fires inside that, even while show()
        // has not returned.
        QObject::connect(&closer, &QTimer::timeout, [&boxes] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                boxes << box->text();
                box->accept();
            }
        });
        closer.start();
        // A message handler is a plain function pointer, so the lambda cannot capture and reaches
        // these two through static storage. The list is cleared because statics outlive a single
        // run.
        static QStringList settingsLog;
        settingsLog.clear();
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
                if (qstrcmp(context.category, "sorvane.settings") == 0)
                    settingsLog << message;
                // Messages are passed on so that QTest still prints them. The pointer stays null
                // until the install call has returned and been assigned, hence the check.
                if (previous)
                    previous(type, context, message);
            });
        m_test = std::make_unique<TestWindow<NullAudioFactory>>();
        window().show();
        QVERIFY(find("WBChat")->isVisible());
        QVERIFY(find("WBAds")->isVisible());
        QVERIFY(find("pnlErrorChat")->isHidden());
        QVERIFY(find("pnlErrorAds")->isHidden());
        window().close();
        // The window is closed and destroyed while the handler is still in place, so a message
        // logged at closing is counted too.
        m_test.reset();
        qInstallMessageHandler(previous);
        QCOMPARE(boxes, QStringList());
        // One line for the whole run, loading and closing together.
        QCOMPARE(settingsLog.size(), 1);
        QVERIFY2(settingsLog.first().contains(RegistryStore::userStorePath()),
                 qPrintable(settingsLog.first()));
        QFile file(RegistryStore::userStorePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == text);
        // No other file, hidden ones included, may lie beside the settings, such as a half-written
        // copy.
        QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"user.reg"});
    }

    void activateBringsTheWindowBack()
    {
        QVERIFY(!window().isVisible());
        window().activate();
        QVERIFY(window().isVisible());
        // The second case: a window that is already shown but minimized must come back through the
        // same call.
        window().setWindowState(Qt::WindowMinimized);
        window().activate();
        QVERIFY(!(window().windowState() & Qt::WindowMinimized));
        QVERIFY(window().isVisible());
    }
};

// Makes the QApplication and runs the slots. The moc output is included after it because a
// Q_OBJECT class defined in a .cpp file needs its generated code in the same unit.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
