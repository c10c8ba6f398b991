#include "player/scriptedaudio.h"
#include "support/testwindow.h"
#include "support/xdisplay.h"
#include "web/httpfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <memory>
#include <optional>

namespace {

// A chat room with a field and a button, a banner with one link: what Tab
// meets inside the two web panes.
const QByteArray kChatPage = "<!DOCTYPE html><html><head><title>Chat room</title></head><body>"
                             "<input id=\"message\"><button id=\"send\">Send</button>"
                             "</body></html>";
const QByteArray kAdsPage = "<!DOCTYPE html><html><head><title>Banner</title></head><body>"
                            "<a id=\"offer\" href=\"/offer\">Offer</a></body></html>";

// The one order Tab walks, with the panes running, the About page shown and
// the player stopped (Stop and Mute off, so passed over).  A web pane shows
// as its view and the element focused in its page; Tab walks a page's own
// controls in the page's order before it goes on.
const QStringList kStoppedOrder = {
    QStringLiteral("WBChat#message"), QStringLiteral("WBChat#send"), QStringLiteral("btnHome"),
    QStringLiteral("btnAbout"),       QStringLiteral("btnHelp"),     QStringLiteral("btnContactUs"),
    QStringLiteral("tbVolume"),       QStringLiteral("btnPlay"),     QStringLiteral("WBAds#offer"),
    QStringLiteral("reText"),
};

} // namespace

// Tab, Shift+Tab, Space and Enter as the X server delivers them, pressed on
// a real keyboard (XTEST through xdotool), and where the keyboard focus is
// after each press.
class TabOrderTest : public QObject
{
    Q_OBJECT
public:
    explicit TabOrderTest(const XDisplay &display)
        : m_display(display)
    {}

private:
    const XDisplay &m_display;
    HttpFixture m_pages;
    std::unique_ptr<TestWindow<ScriptedAudioFactory>> m_test;

    template<class T = QWidget> T *find(const char *name) const { return m_test->find<T>(name); }
    MainWindow &window() const { return m_test->window; }
    StreamPlayer &player() const { return m_test->player; }

    void press(const QString &keys) const
    {
        QVERIFY(m_display.run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}));
    }

    // The id of the element focused in a view's page; empty for none.
    static QString pageFocus(QWebEngineView *view)
    {
        auto answer = std::make_shared<std::optional<QString>>();
        view->page()->runJavaScript(
            QStringLiteral("document.activeElement ? document.activeElement.id : ''"),
            QWebEngineScript::ApplicationWorld,
            [answer](const QVariant &id) { *answer = id.toString(); });
        if (!QTest::qWaitFor([&answer] { return answer->has_value(); }, 10000))
            return QStringLiteral("(no answer)");
        return answer->value();
    }

    // Where the keyboard focus is: a control by its name, a web pane as its
    // view's name and the element focused in its page.
    QString focus() const
    {
        QWidget *focused = QApplication::focusWidget();
        if (!focused)
            return {};
        for (const char *name : {"WBChat", "WBAds"}) {
            auto *view = find<QWebEngineView>(name);
            if (view->isAncestorOf(focused))
                return QLatin1String(name) + QLatin1Char('#') + pageFocus(view);
        }
        return focused->objectName();
    }

private slots:
    void initTestCase()
    {
        m_pages.setPages({{"/chat", kChatPage}, {"/ads.html", kAdsPage}});
        QVERIFY(m_pages.listen());
    }

    void init()
    {
        QFile::remove(RegistryStore::userStorePath());
        StationAddresses station = StationAddresses::fromEnvironment();
        station.chatRoomUrl = QString::fromLatin1(m_pages.url("/chat"));
        station.adsPageUrl = QString::fromLatin1(m_pages.url("/ads.html"));
        m_test = std::make_unique<TestWindow<ScriptedAudioFactory>>(station);
        player().setRetryDelay(60000);
        window().showPage(Page::About);
        window().show();
        // No window manager here to give the window the keyboard.
        window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        // The banner is shown, then reloaded once; its page is there after
        // the second load.
        auto *chat = find<QWebEngineView>("WBChat");
        auto *ads = find<QWebEngineView>("WBAds");
        QSignalSpy adsLoads(ads, &QWebEngineView::loadFinished);
        QTRY_COMPARE_WITH_TIMEOUT(chat->title(), QStringLiteral("Chat room"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(adsLoads.count() >= 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(ads->title(), QStringLiteral("Banner"), 20000);
    }

    void cleanup() { m_test.reset(); }

    void tabWalksTheLaidOutOrder()
    {
        // The window opens with the keyboard on the volume.
        QTRY_COMPARE(focus(), QStringLiteral("tbVolume"));
        const qsizetype start = kStoppedOrder.indexOf(QStringLiteral("tbVolume"));
        for (qsizetype step = 1; step <= kStoppedOrder.size(); ++step) {
            press(QStringLiteral("Tab"));
            QTRY_COMPARE(focus(), kStoppedOrder[(start + step) % kStoppedOrder.size()]);
        }
        // Shift+Tab walks it back; it enters a web page at its last control.
        for (qsizetype step = 1; step <= kStoppedOrder.size(); ++step) {
            press(QStringLiteral("shift+Tab"));
            QTRY_COMPARE(
                focus(),
                kStoppedOrder[(start - step + kStoppedOrder.size()) % kStoppedOrder.size()]);
        }
    }

    void spaceAndEnterPressTheFocusedButton()
    {
        auto *play = find<QAbstractButton>("btnPlay");
        auto *stop = find<QAbstractButton>("btnStop");
        auto *slider = find<QSlider>("tbVolume");
        QTRY_COMPARE(focus(), QStringLiteral("tbVolume"));
        press(QStringLiteral("Tab"));
        QTRY_COMPARE(focus(), QStringLiteral("btnPlay"));

        // Play starts the player; the keyboard moves on to Stop, which undoes
        // it, and Tab now stops at Stop and Mute too.
        press(QStringLiteral("space"));
        QTRY_VERIFY(player().phase() != StreamPlayer::Phase::Stopped);
        QVERIFY(stop->isEnabled() && !play->isEnabled());
        m_test->audio.last()->setState(AudioChannel::State::Playing);
        QTRY_COMPARE(player().phase(), StreamPlayer::Phase::Playing);
        QTRY_COMPARE(focus(), QStringLiteral("btnStop"));
        press(QStringLiteral("Tab"));
        QTRY_COMPARE(focus(), QStringLiteral("btnMute"));
        press(QStringLiteral("Tab"));
        QTRY_COMPARE(focus(), QStringLiteral("WBAds#offer"));
        press(QStringLiteral("shift+Tab"));
        QTRY_COMPARE(focus(), QStringLiteral("btnMute"));

        // Mute by Space, unmute by Enter.  Muted, the slider is off and Tab
        // passes over it as over Play.
        press(QStringLiteral("space"));
        QTRY_VERIFY(player().isMuted());
        QVERIFY(!slider->isEnabled());
        press(QStringLiteral("shift+Tab"));
        QTRY_COMPARE(focus(), QStringLiteral("btnStop"));
        press(QStringLiteral("shift+Tab"));
        QTRY_COMPARE(focus(), QStringLiteral("btnContactUs"));
        press(QStringLiteral("Tab"));
        QTRY_COMPARE(focus(), QStringLiteral("btnStop"));
        press(QStringLiteral("Tab"));
        QTRY_COMPARE(focus(), QStringLiteral("btnMute"));
        press(QStringLiteral("Return"));
        QTRY_VERIFY(!player().isMuted());
        QVERIFY(slider->isEnabled());

        // Stop by the keypad's Enter; the keyboard goes back to Play.
        press(QStringLiteral("shift+Tab"));
        QTRY_COMPARE(focus(), QStringLiteral("btnStop"));
        press(QStringLiteral("KP_Enter"));
        QTRY_COMPARE(player().phase(), StreamPlayer::Phase::Stopped);
        QVERIFY(play->isEnabled() && !stop->isEnabled());
        QTRY_COMPARE(focus(), QStringLiteral("btnPlay"));

        // The page entries: Enter and Space show their pages.
        for (int step = 0; step < 3; ++step)
            press(QStringLiteral("shift+Tab"));
        QTRY_COMPARE(focus(), QStringLiteral("btnHelp"));
        press(QStringLiteral("Return"));
        QTRY_VERIFY(find<QAbstractButton>("btnHelp")->isChecked());
        press(QStringLiteral("shift+Tab"));
        press(QStringLiteral("shift+Tab"));
        QTRY_COMPARE(focus(), QStringLiteral("btnHome"));
        press(QStringLiteral("space"));
        QTRY_VERIFY(find<QAbstractButton>("btnHome")->isChecked());
        QVERIFY(!find<QWidget>("reText")->isVisible());
        QCOMPARE(focus(), QStringLiteral("btnHome"));
    }
};

SORVANE_TEST_MAIN_ON_X(TabOrderTest)
#include "taborder_test.moc"
