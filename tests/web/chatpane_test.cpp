/*
 * Drives a chat pane and a banner pane with simulated mouse and key input and checks the chat
 * menu, the link remembered under the mouse and what the web pages themselves get to see. One
 * window and one loaded page serve the whole run: initTestCase() serves the pages, starts both
 * panes and hovers until link reports come through, and the tests then go on from the state the
 * previous one left. Page events reach the program asynchronously, so a positive result is polled
 * for, while a "nothing happened" result is checked after a later event is known to have arrived.
 */
#include "httpfixture.h"
#include "webtestsupport.h"

#include "web/chatpage.h"
#include "web/chatpane.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QSignalSpy>
#include <QWebEngineProfile>

#include <memory>

using namespace webtest;

namespace {

// The link's address holds both an escaped space and a plus, and '%zz' is an escape that cannot be
// decoded. The counter goes up for a right mousedown as well as for a contextmenu event, so either
// one reaching the page makes it nonzero.
const QByteArray kChatPage =
    "<!DOCTYPE html><html><body style='margin:0;font:16px sans-serif'>"
    "<p style='margin:0;height:30px'><a id='link' href='page%20two+x'>link text</a>"
    " <span id='plain'>plain text after the link</span></p>"
    "<p style='margin:0;height:30px'><a id='bad' href='%zz'>bad link</a>"
    " <a id='other' href='http://example.org/other'>other</a></p>"
    "<a id='imglink' href='http://example.org/pic' style='display:block;width:40px'>"
    "<img id='img' width='40' height='40' style='display:block;background:#777'"
    " src='data:image/gif;base64,R0lGODlhAQABAAAAACw='></a>"
    "<iframe id='frame' src='/frame.html' style='display:block;width:200px;height:60px;"
    "border:0'></iframe>"
    "<input id='box' style='display:block;width:200px'>"
    "<script>window.rightClicks = 0;"
    "document.addEventListener('mousedown', function (e) { if (e.button == 2) rightClicks++; });"
    "document.addEventListener('contextmenu', function () { rightClicks++; });"
    "</script></body></html>";
// The link is as tall as the 60px iframe and spans its width, so hovering the centre of the frame
// element puts the mouse on this inner link.
const QByteArray kFramePage =
    "<!DOCTYPE html><html><body style='margin:0'>"
    "<a id='inner' href='inner%20link' style='display:block;height:60px'>inner link</a>"
    "</body></html>";
// Left clicks are counted apart from right ones, so that a left click can serve as the marker that
// earlier input has been delivered.
const QByteArray kAdsPage = "<!DOCTYPE html><html><body style='margin:0;height:125px'>"
                            "<script>window.rightClicks = 0; window.leftClicks = 0;"
                            "document.addEventListener('mousedown', function (e) {"
                            " if (e.button == 2) rightClicks++;"
                            " if (e.button == 0) leftClicks++; });"
                            "document.addEventListener('contextmenu', function () {"
                            " rightClicks++; });</script>ads</body></html>";

} // namespace

// The tests depend on their order: Qt Test runs the slots as declared, and the page is not
// reloaded between them, so its counters, the field's text and the remembered link carry over.
class ChatPaneTest : public QObject
{
    Q_OBJECT
private:
    HttpFixture m_server;
    // Outlives the panes that use it.
    QWebEngineProfile m_profile{QStringLiteral("SorvanePlayer")};
    // Built in initTestCase() and dropped in cleanupTestCase(), while the profile still exists.
    // The helpers below dereference it unchecked, so they work only between those two.
    std::unique_ptr<PaneHost> m_host;

    // Null if the view holds some other kind of page; initTestCase() checks this once after the
    // pane is started.
    ChatPage *page() const { return qobject_cast<ChatPage *>(m_host->chat->view()->page()); }
    QWidget *chatContent() const { return content(m_host->chat->view()); }
    QMenu *menu() const { return m_host->findChild<QMenu *>(QStringLiteral("PMChat")); }
    QAction *item(const char *name) const
    {
        return menu()->findChild<QAction *>(QString::fromLatin1(name));
    }

    // Gives (-1, -1) when the element has no valid rectangle, which hover() detects by the
    // negative x.
    QPoint centerOf(const char *id)
    {
        const QRect rect = elementRect(page(), QString::fromLatin1(id));
        return rect.isValid() ? rect.center() : QPoint(-1, -1);
    }
    // A real mouse move onto the element (from outside it, so the engine
    // reports entering it).
    void hover(const char *id)
    {
        const QPoint target = centerOf(id);
        // A failure here is recorded and ends hover(), but the calling test runs on.
        QVERIFY2(target.x() >= 0, id);
        // Two positions one pixel apart: even if the mouse already rests on the target, it moves
        // off and back, so the second call is a real change of position.
        QTest::mouseMove(chatContent(), target + QPoint(0, 1));
        QTest::mouseMove(chatContent(), target);
    }
    // Waits for an answer of the bridge to a question asked now: the bridge
    // reports in order, so every report of the mouse the page made before
    // has reached the program.
    void bridgeAnswered()
    {
        // The spy has to exist before the question is asked, or a quick answer could be missed.
        QSignalSpy answers(page(), &ChatPage::editStateChanged);
        page()->requestEditState();
        QTRY_VERIFY_WITH_TIMEOUT(!answers.isEmpty(), 10000);
    }
    void rightClick(QWidget *widget, const QPoint &at)
    {
        QTest::mousePress(widget, Qt::RightButton, {}, at);
        QTest::mouseRelease(widget, Qt::RightButton, {}, at);
    }
    // The total since the page was loaded, not since the last call; an expected 0 therefore also
    // covers the right clicks of earlier tests.
    int pageRightClicks(QWebEnginePage *page)
    {
        return evaluate(page, QStringLiteral("window.rightClicks")).toInt();
    }
    void closeMenu()
    {
        menu()->hide();
        // Waits until the popup is really gone, so that a following check for the menu cannot be
        // met by the one just closed.
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

private slots:
    void initTestCase()
    {
        m_server.setPages({{"/sorvane", kChatPage},
                           {"/frame.html", kFramePage},
                           {"/app/ads-player.html", kAdsPage}});
        QVERIFY(m_server.listen());
        m_host = std::make_unique<PaneHost>();
        // Where the small offscreen screen has room for the menu.
        m_host->move(0, 0);
        m_host->show();
        QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
        m_host->ads->start(&m_profile,
                           QUrl(QString::fromLatin1(m_server.url("/app/ads-player.html"))));
        m_host->chat->start(&m_profile, QUrl(QString::fromLatin1(m_server.url("/sorvane"))));
        QVERIFY(page());
        QTRY_VERIFY_WITH_TIMEOUT(page()->hasDocument(), 30000);
        // The frame's request shows that the iframe is being loaded too; linkCapture() later
        // hovers over it.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.count("GET", "/frame.html") > 0, 10000);
        // The bridge answers once its channel is up.
        QElapsedTimer clock;
        clock.start();
        // A hover made before the channel is up goes unreported, so the move is repeated about
        // every 200 ms for up to 20 seconds. Passing over the plain text first makes each try
        // enter the link anew. The comparison after the loop decides whether it worked.
        while (page()->hoverLink() != QLatin1String("page two x") && clock.elapsed() < 20000) {
            hover("plain");
            hover("link");
            QTest::qWait(200);
        }
        QCOMPARE(page()->hoverLink(), QStringLiteral("page two x"));
    }
    void cleanupTestCase() { m_host.reset(); }
    // Runs after a failed test as well, so a menu left open by an early return does not disturb
    // the next test.
    void cleanup()
    {
        if (QApplication::activePopupWidget())
            closeMenu();
    }

    // In each row the first element must leave a link different from the expected one, because
    // linkCapture() waits for that difference before it moves on. For example, "link" gives "page
    // two x" where the row expects an empty string.
    void linkCapture_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("then");
        QTest::addColumn<QString>("link");
        QTest::newRow("link: decoded address")
            << QByteArray("plain") << QByteArray("link") << "page two x";
        QTest::newRow("plain text after a link clears")
            << QByteArray("link") << QByteArray("plain") << "";
        QTest::newRow("bad escape records nothing")
            << QByteArray("link") << QByteArray("bad") << "";
        QTest::newRow("another link replaces it")
            << QByteArray("link") << QByteArray("other") << "http://example.org/other";
        // The image fills its link, so the element under the mouse is the image; the address of
        // the link around it is not taken.
        QTest::newRow("image inside a link clears")
            << QByteArray("link") << QByteArray("img") << "";
        QTest::newRow("a frame's links are not the top document's")
            << QByteArray("link") << QByteArray("frame") << "";
    }
    void linkCapture()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, then);
        QFETCH(QString, link);
        hover(first.constData());
        // Proves that the first hover was reported. Without this wait, a row expecting an empty
        // link could pass on a value left from before.
        QTRY_VERIFY(page()->hoverLink() != link);
        hover(then.constData());
        QTRY_COMPARE(page()->hoverLink(), link);
        // Nothing later changes it while the mouse rests there.
        bridgeAnswered();
        QCOMPARE(page()->hoverLink(), link);
    }

    void fakedEventsAreIgnored()
    {
        // Starts from an empty link, so that an accepted fake would show up as the address of
        // "other".
        hover("plain");
        QTRY_COMPARE(page()->hoverLink(), QString());
        evaluate(page(), QStringLiteral("document.getElementById('other').dispatchEvent("
                                        "new MouseEvent('mouseover', {bubbles: true}));"));
        bridgeAnswered();
        QCOMPARE(page()->hoverLink(), QString());
    }

    void rightClickOnLink()
    {
        hover("link");
        QTRY_COMPARE(page()->hoverLink(), QStringLiteral("page two x"));
        const QPoint at = centerOf("link");
        rightClick(chatContent(), at);
        QTRY_COMPARE(QApplication::activePopupWidget(), menu());
        // The menu's top left corner is at the clicked point, in global coordinates.
        QCOMPARE(menu()->pos(), chatContent()->mapToGlobal(at));
        QVERIFY(item("PMChatCopyshortcut")->isEnabled());
        QVERIFY(!item("PMChatCut")->isEnabled());
        QVERIFY(!item("PMChatCopy")->isEnabled());
        QVERIFY(!item("PMChatDelete")->isEnabled());
        QVERIFY(item("PMChatSelectall")->isEnabled());
        closeMenu();

        // The menu is already closed here, so the action works from the remembered link. The
        // clipboard gets the decoded text, not the raw "page%20two+x".
        item("PMChatCopyshortcut")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("page two x"));
        // Neither the page nor the engine saw the click.
        QCOMPARE(pageRightClicks(page()), 0);
    }

    void leavingFromALinkKeepsIt()
    {
        hover("other");
        QTRY_COMPARE(page()->hoverLink(), QStringLiteral("http://example.org/other"));
        // Moves the mouse to a widget outside the web view; the answer awaited next ensures that a
        // report clearing the link would have arrived by then.
        QTest::mouseMove(m_host->label);
        bridgeAnswered();
        QCOMPARE(page()->hoverLink(), QStringLiteral("http://example.org/other"));
        m_host->other->setFocus();
        QTest::keyClick(m_host->other, Qt::Key_Menu);
        QTRY_COMPARE(QApplication::activePopupWidget(), menu());
        // Opened by the key from another field, the menu appears at a fixed point of the chat
        // view, 30 pixels below its top left corner, not at the mouse.
        QCOMPARE(menu()->pos(), m_host->chat->view()->mapToGlobal(QPoint(0, 30)));
        QVERIFY(item("PMChatCopyshortcut")->isEnabled());
        item("PMChatCopyshortcut")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://example.org/other"));
    }

    void editItems()
    {
        const QPoint box = centerOf("box");
        QTest::mouseClick(chatContent(), Qt::LeftButton, {}, box);
        QTRY_VERIFY(page()->editState().editable);
        QTest::keyClicks(chatContent(), QStringLiteral("hello"));
        QTRY_COMPARE(
            evaluate(page(), QStringLiteral("document.getElementById('box').value")).toString(),
            QStringLiteral("hello"));
        // Makes Paste available, and differs from the typed text so that the later check for
        // "hello" proves that Copy wrote to the clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));

        // Caret only: nothing to cut, copy or delete.
        rightClick(chatContent(), box);
        QTRY_COMPARE(QApplication::activePopupWidget(), menu());
        QVERIFY(item("PMChatUndo")->isEnabled());
        QVERIFY(!item("PMChatCut")->isEnabled());
        QVERIFY(!item("PMChatCopy")->isEnabled());
        QVERIFY(!item("PMChatCopyshortcut")->isEnabled());
        QVERIFY(item("PMChatPaste")->isEnabled());
        QVERIFY(!item("PMChatDelete")->isEnabled());
        QVERIFY(item("PMChatSelectall")->isEnabled());
        closeMenu();

        // Select all from the menu, then everything that works on a selection.
        item("PMChatSelectall")->trigger();
        // The selection is reported back asynchronously; the menu is opened again once the program
        // knows of it.
        QTRY_VERIFY(page()->editState().selection);
        rightClick(chatContent(), box);
        QTRY_COMPARE(QApplication::activePopupWidget(), menu());
        QVERIFY(item("PMChatCut")->isEnabled());
        QVERIFY(item("PMChatCopy")->isEnabled());
        QVERIFY(item("PMChatDelete")->isEnabled());
        QVERIFY(item("PMChatPaste")->isEnabled());
        closeMenu();

        item("PMChatCopy")->trigger();
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
        // Relies on the selection surviving Copy. The field goes from "hello" to empty, then to
        // "pasted", and Undo takes back just the paste, leaving it empty again.
        item("PMChatDelete")->trigger();
        QTRY_COMPARE(
            evaluate(page(), QStringLiteral("document.getElementById('box').value")).toString(),
            QString());
        // Copy has replaced the clipboard with "hello", so the text to paste is set again.
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
        item("PMChatPaste")->trigger();
        QTRY_COMPARE(
            evaluate(page(), QStringLiteral("document.getElementById('box').value")).toString(),
            QStringLiteral("pasted"));
        item("PMChatUndo")->trigger();
        QTRY_COMPARE(
            evaluate(page(), QStringLiteral("document.getElementById('box').value")).toString(),
            QString());

        // An empty clipboard leaves nothing to paste; states are asked anew.
        QGuiApplication::clipboard()->clear();
        rightClick(chatContent(), box);
        QTRY_COMPARE(QApplication::activePopupWidget(), menu());
        QVERIFY(!item("PMChatPaste")->isEnabled());
        closeMenu();
        // The page itself never read the clipboard.
        QCOMPARE(evaluate(page(), QStringLiteral("document.queryCommandEnabled('paste')")).toBool(),
                 false);
    }

    void rightClickOnBanner()
    {
        QWebEngineView *banner = m_host->ads->view();
        // A page that has not begun to load is not loading either, so a nonempty address is
        // awaited first.
        QTRY_VERIFY_WITH_TIMEOUT(!banner->page()->url().isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!banner->page()->isLoading(), 20000);
        QTest::qWait(300);
        rightClick(content(banner), QPoint(100, 50));
        // A left click after it reaches the page: the right click would have
        // been there before, and its menu asked for.
        QTest::mouseClick(content(banner), Qt::LeftButton, {}, QPoint(100, 50));
        // Expects exactly one left click since the banner was loaded; another test clicking there
        // earlier would break this count.
        QTRY_COMPARE_WITH_TIMEOUT(
            evaluate(banner->page(), QStringLiteral("window.leftClicks")).toInt(), 1, 10000);
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
        QCOMPARE(pageRightClicks(banner->page()), 0);
    }

    void rightClickElsewhere()
    {
        int seen = 0;
        // Counts the presses that arrive at the label. Returning false lets each event go on to
        // the label as usual.
        struct Counter : QObject
        {
            int *seen;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::MouseButtonPress)
                    ++*seen;
                return false;
            }
        } counter;
        counter.seen = &seen;
        m_host->label->installEventFilter(&counter);
        rightClick(m_host->label, QPoint(5, 5));
        // The filter is taken off before the local counter goes out of scope.
        m_host->label->removeEventFilter(&counter);
        QCOMPARE(seen, 1);
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
    }
};

QTEST_MAIN(ChatPaneTest)
#include "chatpane_test.moc"
