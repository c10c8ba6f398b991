#include "httpfixture.h"
#include "support/xdisplay.h"
#include "webtestsupport.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWebEngineProfile>

#include <memory>

using namespace webtest;

namespace {

const QByteArray kChatPage = "<!DOCTYPE html><html><body style='margin:0'>"
                             "<input id='message' style='display:block;width:280px'>"
                             "</body></html>";

} // namespace

// Typing into the chat page on real keyboard layouts, as the X server
// delivers the keys: AltGr is a level shift there, its characters are text.
class AltGrTest : public QObject
{
    Q_OBJECT
public:
    explicit AltGrTest(const XDisplay &display)
        : m_display(display)
    {}

private:
    const XDisplay &m_display;
    HttpFixture m_server;
    // Outlives the panes that use it.
    QWebEngineProfile m_profile{QStringLiteral("SorvanePlayer")};
    std::unique_ptr<PaneHost> m_host;

    QWebEnginePage *page() const { return m_host->chat->view()->page(); }
    QString typed() const
    {
        return evaluate(page(), QStringLiteral("document.getElementById('message').value"))
            .toString();
    }
    void xdotool(const QStringList &arguments) const
    {
        QVERIFY(m_display.run(QStringLiteral("xdotool"), arguments));
    }

private slots:
    void initTestCase()
    {
        m_server.setPages({{"/sorvane", kChatPage}});
        QVERIFY(m_server.listen());
        m_host = std::make_unique<PaneHost>();
        m_host->move(0, 0);
        m_host->show();
        // No window manager here to give the window the keyboard.
        m_host->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
        m_host->chat->start(&m_profile, QUrl(QString::fromLatin1(m_server.url("/sorvane"))));
        QTRY_VERIFY_WITH_TIMEOUT(elementRect(page(), QStringLiteral("message")).isValid(), 30000);
        // The page takes the mouse once the view shows it.
        QTRY_VERIFY_WITH_TIMEOUT(content(m_host->chat->view()), 20000);
        QVERIFY(QTest::qWaitForWindowExposed(content(m_host->chat->view())->window()));
    }
    void cleanupTestCase()
    {
        m_host.reset();
        m_display.run(QStringLiteral("setxkbmap"), {QStringLiteral("us")});
    }
    void init()
    {
        evaluate(page(), QStringLiteral("document.getElementById('message').value = ''"));
        // The keyboard on the page, and in the page on the field.  (The web
        // engine's start may take the activation, with no window manager to
        // give it back.)
        m_host->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
        m_host->chat->view()->setFocus();
        QTRY_VERIFY(QApplication::focusWidget() &&
                    m_host->chat->view()->isAncestorOf(QApplication::focusWidget()));
        QTRY_VERIFY_WITH_TIMEOUT(
            evaluate(page(), QStringLiteral("var e = document.getElementById('message');"
                                            "e.focus(); document.activeElement === e"))
                .toBool(),
            15000);
    }

    // The page's first keys can come before its renderer listens: one
    // plain key, typed until it shows, makes sure the page takes keys
    // before the layouts are tried.
    void pageTakesKeys()
    {
        QVERIFY(m_display.run(QStringLiteral("setxkbmap"), {QStringLiteral("us")}));
        QTRY_VERIFY_WITH_TIMEOUT(
            [this] {
                xdotool({QStringLiteral("key"), QStringLiteral("k")});
                return typed().contains(QLatin1Char('k'));
            }(),
            20000);
    }

    void typedTextArrives_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("text");
        const QString altGr = QStringLiteral("ISO_Level3_Shift+");
        // German: @ on AltGr+Q, the euro sign on AltGr+E, [ on AltGr+8.
        QTest::newRow("de, AltGr")
            << "de" << QStringList{altGr + "q", altGr + "e", altGr + "8", "a"}
            << QStringLiteral("@\u20ac[a");
        // Polish programmer's layout: the letters with ogonek and acute.
        QTest::newRow("pl, AltGr")
            << "pl" << QStringList{altGr + "a", altGr + "c", altGr + "e", altGr + "s", "x"}
            << QStringLiteral("\u0105\u0107\u0119\u015bx");
        QTest::newRow("pl, AltGr and Shift")
            << "pl" << QStringList{altGr + "shift+a", altGr + "shift+z"}
            << QStringLiteral("\u0104\u017b");
        // Control and Alt held together stay a swallowed combination.
        QTest::newRow("de, Control+Alt")
            << "de" << QStringList{"ctrl+alt+q", "ctrl+alt+e", "b"} << QStringLiteral("b");
        QTest::newRow("pl, Control+Alt")
            << "pl" << QStringList{"ctrl+alt+a", "c"} << QStringLiteral("c");
    }
    void typedTextArrives()
    {
        QFETCH(QString, layout);
        QFETCH(QStringList, keys);
        QFETCH(QString, text);
        QVERIFY(m_display.run(QStringLiteral("setxkbmap"), {layout}));
        xdotool(QStringList{QStringLiteral("key")} + keys);
        // The last key is a plain one: once it is there, so is all before.
        QTRY_VERIFY_WITH_TIMEOUT(typed().endsWith(text.right(1)), 10000);
        QCOMPARE(typed(), text);
    }

    // xdotool's own way to type a character: it finds the key and the level
    // in the layout, so AltGr comes pressed as the layout has it.
    void typeOnLayout_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("text");
        QTest::newRow("de") << "de" << QStringLiteral("m@il \u20ac5 [x]");
        QTest::newRow("pl") << "pl" << QStringLiteral("g\u0119\u015bl\u0105 ja\u017a\u0144");
    }
    void typeOnLayout()
    {
        QFETCH(QString, layout);
        QFETCH(QString, text);
        QVERIFY(m_display.run(QStringLiteral("setxkbmap"), {layout}));
        xdotool({QStringLiteral("type"), text});
        QTRY_COMPARE_WITH_TIMEOUT(typed(), text, 10000);
    }
};

SORVANE_TEST_MAIN_ON_X(AltGrTest)
#include "altgr_test.moc"
