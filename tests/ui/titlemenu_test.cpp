#include "ui/nowplayinglabel.h"
#include "ui/titlemenu.h"
#include "ui/topbar.h"
#include "web/chatpane.h"
#include "web/inputfilter.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <memory>

// The title's menu on a real X server (tools/on-display), driven by real
// pointer and key events (xdotool) and read through the real clipboard
// (xclip), beside the chat pane and the window's key filter that opens the
// chat menu on the menu key.
class TitleMenuTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void rightClickCopiesWholeTitle();
    void menuKeyWhileFocused();
    void recentlyPlayedCopiesOne();
    void recentlyPlayedBounded();
    void notificationsSwitch();
    void sleepTimerChoices();
    void menuKeyAgainAfterKeyboardChoice();

private:
    NowPlayingLabel *title() const
    {
        return m_window->findChild<NowPlayingLabel *>(QStringLiteral("lblPlaying"));
    }
    QMenu *menu() const { return title()->findChild<QMenu *>(QStringLiteral("PMTitle")); }
    QMenu *played() const { return menu()->findChild<QMenu *>(QStringLiteral("PMTitleRecent")); }
    static bool xdotool(const QStringList &arguments);
    static bool clickAt(const QPoint &global, int button = 1);
    static bool clickOn(QMenu *menu, QAction *action);
    QString clipboard() const;

    std::unique_ptr<QWidget> m_window;
    TopBar *m_topBar = nullptr;
    QPushButton *m_elsewhere = nullptr;
    ChatPane *m_chat = nullptr;
    std::unique_ptr<InputFilter> m_keyFilter;
    QDateTime m_firstHeard;
};

namespace {

const QString kFirst = QStringLiteral("First Artist - First Song");
// Longer than the label, with quotes, an ampersand and a semicolon: the
// whole of it is copied, never the turned band.
const QString kSecond = QStringLiteral(
    "Ensemble \u00c9toile - It's \"Fj\u00e4ll\" & the Long Road Home; Live at the Harbour");

QString quoted(const QString &title)
{
    return QLatin1Char('"') + title + QLatin1Char('"');
}

} // namespace

namespace {

// The X clients run as they are installed: a sanitizer build's preload is
// for this process alone.
void asInstalled(QProcess &client)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_PRELOAD"));
    client.setProcessEnvironment(environment);
}

bool runs(const QString &program, const QStringList &arguments)
{
    QProcess client;
    asInstalled(client);
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    client.start(program, arguments);
    return client.waitForFinished(30000) && client.exitStatus() == QProcess::NormalExit &&
           client.exitCode() == 0;
}

} // namespace

bool TitleMenuTest::xdotool(const QStringList &arguments)
{
    return runs(QStringLiteral("xdotool"), arguments);
}

bool TitleMenuTest::clickAt(const QPoint &global, int button)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(global.x()),
                    QString::number(global.y()), QStringLiteral("click"), QString::number(button)});
}

bool TitleMenuTest::clickOn(QMenu *menu, QAction *action)
{
    return clickAt(menu->mapToGlobal(menu->actionGeometry(action).center()));
}

// What another program gets when it pastes.  The event loop runs while it
// asks: this process owns the clipboard and answers it.
QString TitleMenuTest::clipboard() const
{
    QProcess xclip;
    asInstalled(xclip);
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                 QStringLiteral("-t"), QStringLiteral("UTF8_STRING")});
    if (!QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000)) {
        xclip.kill();
        xclip.waitForFinished();
        return QStringLiteral("(xclip did not finish)");
    }
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

void TitleMenuTest::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == u"xcb", "needs an X server: run through ctest");
    QVERIFY2(runs(QStringLiteral("xdotool"), {QStringLiteral("version")}), "needs xdotool");
    QVERIFY2(runs(QStringLiteral("xclip"), {QStringLiteral("-version")}), "needs xclip");
}

void TitleMenuTest::cleanupTestCase() {}

void TitleMenuTest::init()
{
    m_window = std::make_unique<QWidget>();
    m_window->setGeometry(0, 0, 900, 120);
    m_topBar = new TopBar(m_window.get());
    m_topBar->setGeometry(0, 0, 900, 60);
    m_elsewhere = new QPushButton(QStringLiteral("Elsewhere"), m_window.get());
    m_elsewhere->setGeometry(10, 80, 200, 24);
    // The window's own filter: the menu key opens the chat menu wherever
    // the focus is, also with the pane's page not started.
    m_chat = new ChatPane(m_window.get());
    m_chat->setGeometry(300, 60, 300, 60);
    m_keyFilter = std::make_unique<InputFilter>(m_chat, nullptr);
    m_keyFilter->install();
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_firstHeard = QDateTime::currentDateTime();
    m_topBar->setTitle(quoted(kFirst));
    m_topBar->setTitle(QStringLiteral("Untitled"));
    m_topBar->setTitle(quoted(kSecond));
    m_topBar->setTitleMoving(true);
}

void TitleMenuTest::cleanup()
{
    while (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    m_keyFilter.reset();
    m_window.reset();
}

void TitleMenuTest::rightClickCopiesWholeTitle()
{
    // The band has turned: the label's text is no longer the title.
    QTRY_VERIFY(!title()->text().startsWith(QLatin1Char('"')));
    QVERIFY(clickAt(title()->mapToGlobal(title()->rect().center()), 3));
    QTRY_VERIFY(menu()->isVisible());
    const QList<QAction *> items = menu()->actions();
    QCOMPARE(items.size(), 5);
    QCOMPARE(items[0]->text(), QStringLiteral("Copy Title"));
    QCOMPARE(items[1]->text(), QStringLiteral("Recently Played"));
    QVERIFY(items[2]->isSeparator());
    QCOMPARE(items[3]->text(), QStringLiteral("Sleep Timer"));
    QCOMPARE(items[4]->text(), QStringLiteral("Title Notifications"));
    QVERIFY(items[0]->isEnabled());
    QVERIFY(clickOn(menu(), items[0]));
    QTRY_VERIFY(!menu()->isVisible());
    QCOMPARE(clipboard(), kSecond);

    // Nothing on air: nothing to copy.
    m_topBar->setTitle(QString());
    QVERIFY(clickAt(title()->mapToGlobal(title()->rect().center()), 3));
    QTRY_VERIFY(menu()->isVisible());
    QVERIFY(!menu()->actions().first()->isEnabled());
}

void TitleMenuTest::menuKeyWhileFocused()
{
    // The menu key elsewhere stays the window filter's.
    m_elsewhere->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), m_elsewhere);
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Menu")}));
    QMenu *chatMenu = m_chat->findChild<QMenu *>(QStringLiteral("PMChat"));
    QTRY_COMPARE(QApplication::activePopupWidget(), chatMenu);
    QVERIFY(!menu()->isVisible());
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    QTRY_VERIFY(!QApplication::activePopupWidget());

    // A click gives the title the focus; the menu key then opens its menu
    // below it.
    QVERIFY(clickAt(title()->mapToGlobal(title()->rect().center())));
    QTRY_COMPARE(QApplication::focusWidget(), title());
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Menu")}));
    QTRY_VERIFY(menu()->isVisible());
    QCOMPARE(QApplication::activePopupWidget(), menu());
    QVERIFY(!chatMenu->isVisible());
    QCOMPARE(menu()->pos(), title()->mapToGlobal(QPoint(0, title()->height())));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QTRY_VERIFY(!menu()->isVisible());
    QCOMPARE(clipboard(), kSecond);
}

void TitleMenuTest::recentlyPlayedCopiesOne()
{
    QVERIFY(clickAt(title()->mapToGlobal(title()->rect().center()), 3));
    QTRY_VERIFY(menu()->isVisible());
    QVERIFY(clickOn(menu(), menu()->actions()[1]));
    QTRY_VERIFY(played()->isVisible());
    const QList<QAction *> entries = played()->actions();
    QCOMPARE(entries.size(), 2);
    // Newest first, each with the time it began (an ampersand is no access
    // key here).
    const QList<RecentTitles::Entry> recent = title()->findChild<TitleMenu *>()->recent().entries();
    QCOMPARE(recent.size(), 2);
    QVERIFY(qAbs(recent[1].started.msecsTo(m_firstHeard)) < 1000);
    QStringList expected;
    for (const RecentTitles::Entry &entry : recent)
        expected << QLocale().toString(entry.started.time(), QLocale::ShortFormat) +
                        QStringLiteral("  ") + QString(entry.title).replace("&", "&&");
    QCOMPARE(entries[0]->text(), expected[0]);
    QCOMPARE(entries[1]->text(), expected[1]);
    QVERIFY(entries[1]->text().endsWith(kFirst));
    QVERIFY(clickOn(played(), entries[1]));
    QTRY_VERIFY(!menu()->isVisible());
    QCOMPARE(clipboard(), kFirst);
}

void TitleMenuTest::recentlyPlayedBounded()
{
    for (int i = 1; i <= 25; ++i) {
        m_topBar->setTitle(quoted(QStringLiteral("Song %1").arg(i)));
        m_topBar->setTitle(QStringLiteral("Untitled"));
    }
    QVERIFY(clickAt(title()->mapToGlobal(title()->rect().center()), 3));
    QTRY_VERIFY(menu()->isVisible());
    QVERIFY(clickOn(menu(), menu()->actions()[1]));
    QTRY_VERIFY(played()->isVisible());
    const QList<QAction *> entries = played()->actions();
    QCOMPARE(entries.size(), 20);
    for (int i = 0; i < 20; ++i)
        QVERIFY2(entries[i]->text().endsWith(QStringLiteral("  Song %1").arg(25 - i)),
                 qPrintable(entries[i]->text()));
    QVERIFY(clickOn(played(), entries[19]));
    QTRY_VERIFY(!menu()->isVisible());
    QCOMPARE(clipboard(), QStringLiteral("Song 6"));
}

// The switch shows what it is given and asks for the other state when
// clicked, or chosen from the keyboard; each time the menu closes.
void TitleMenuTest::notificationsSwitch()
{
    QAction *item = menu()->findChild<QAction *>(QStringLiteral("PMTitleNotifications"));
    QVERIFY(item);
    QVERIFY(item->isCheckable());
    QVERIFY(item->isChecked());
    m_topBar->setTitleNotificationsOn(false);
    QVERIFY(!item->isChecked());
    QSignalSpy switched(m_topBar, &TopBar::titleNotificationsSwitched);

    QVERIFY(clickAt(title()->mapToGlobal(title()->rect().center()), 3));
    QTRY_VERIFY(menu()->isVisible());
    QVERIFY(clickOn(menu(), item));
    QTRY_VERIFY(!menu()->isVisible());
    QCOMPARE(switched.size(), 1);
    QCOMPARE(switched.takeFirst().at(0).toBool(), true);
    QVERIFY(item->isChecked());

    // Below the title from the menu key: past Copy Title, Recently Played
    // and Sleep Timer.
    QVERIFY(clickAt(title()->mapToGlobal(title()->rect().center())));
    QTRY_COMPARE(QApplication::focusWidget(), title());
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Menu")}));
    QTRY_VERIFY(menu()->isVisible());
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"),
                     QStringLiteral("Down")}));
    QTRY_COMPARE(menu()->activeAction(), item);
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QTRY_VERIFY(!menu()->isVisible());
    QCOMPARE(switched.size(), 1);
    QCOMPARE(switched.takeFirst().at(0).toBool(), false);
    QVERIFY(!item->isChecked());
}

// The sleep timer's submenu: a click on a time, or the keys, ask for it;
// the submenu ticks and titles what it is shown.
void TitleMenuTest::sleepTimerChoices()
{
    auto *sleep = menu()->findChild<QMenu *>(QStringLiteral("PMTitleSleep"));
    QVERIFY(sleep);
    QCOMPARE(sleep->menuAction(), menu()->actions()[3]);
    QStringList items;
    for (const QAction *item : sleep->actions())
        items << item->text() + (item->isChecked() ? QStringLiteral(" *") : QString());
    QCOMPARE(items, (QStringList{"Off *", "15 Minutes", "30 Minutes", "60 Minutes", "90 Minutes"}));
    QSignalSpy chosen(m_topBar, &TopBar::sleepTimerChosen);

    QVERIFY(clickAt(title()->mapToGlobal(title()->rect().center()), 3));
    QTRY_VERIFY(menu()->isVisible());
    QVERIFY(clickOn(menu(), sleep->menuAction()));
    QTRY_VERIFY(sleep->isVisible());
    QVERIFY(clickOn(sleep, sleep->actions()[3]));
    QTRY_VERIFY(!menu()->isVisible());
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.takeFirst().at(0).toInt(), 60);
    m_topBar->showSleepTimer(60, QStringLiteral("60 min left"));
    QCOMPARE(sleep->title(), QStringLiteral("Sleep Timer (60 min left)"));
    QVERIFY(sleep->actions()[3]->isChecked());

    // From the keyboard: the submenu opens on its first item, Off.
    QVERIFY(clickAt(title()->mapToGlobal(title()->rect().center())));
    QTRY_COMPARE(QApplication::focusWidget(), title());
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Menu")}));
    QTRY_VERIFY(menu()->isVisible());
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down")}));
    QTRY_COMPARE(menu()->activeAction(), sleep->menuAction());
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Right")}));
    QTRY_VERIFY(sleep->isVisible());
    QTRY_COMPARE(sleep->activeAction(), sleep->actions()[0]);
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QTRY_VERIFY(!menu()->isVisible());
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.takeFirst().at(0).toInt(), 0);
    m_topBar->showSleepTimer(0, QString());
    QCOMPARE(sleep->title(), QStringLiteral("Sleep Timer"));
    QVERIFY(sleep->actions()[0]->isChecked());
}

// A choice made with the arrow keys and Return leaves the menu key the
// title's: the next press opens the title's menu alone, not the chat menu
// as well.
void TitleMenuTest::menuKeyAgainAfterKeyboardChoice()
{
    QMenu *chatMenu = m_chat->findChild<QMenu *>(QStringLiteral("PMChat"));
    QVERIFY(chatMenu);
    m_elsewhere->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), m_elsewhere);
    for (int round = 0; round < 3; ++round) {
        QVERIFY(clickAt(title()->mapToGlobal(title()->rect().center())));
        QTRY_COMPARE(QApplication::focusWidget(), title());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Menu")}));
        QTRY_VERIFY(menu()->isVisible());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Down")}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Up")}));
        QTRY_COMPARE(menu()->activeAction(), menu()->actions().first());
        QVERIFY2(!chatMenu->isVisible(), qPrintable(QString::number(round)));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_VERIFY(!menu()->isVisible());
        QCOMPARE(clipboard(), kSecond);
        QVERIFY(!chatMenu->isVisible());
    }
}

QTEST_MAIN(TitleMenuTest)
#include "titlemenu_test.moc"
