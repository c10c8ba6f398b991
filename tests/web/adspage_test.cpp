#include "httpfixture.h"
#include "support/xdisplay.h"
#include "webtestsupport.h"

#include "web/adspage.h"
#include "web/adspane.h"

#include <QApplication>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QWebEngineProfile>

#include <memory>

using namespace webtest;

namespace {

const QByteArray kAdsPath = "/app/ads-player.html";

// What the web layer logs, as the listener's journal would show it.
QMutex logMutex;
QStringList webLog;
QtMessageHandler nextHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArray(context.category) == "sorvane.web") {
        QMutexLocker lock(&logMutex);
        webLog.append(message);
    }
    if (nextHandler)
        nextHandler(type, context, message);
}

bool logged(const QString &text)
{
    QMutexLocker lock(&logMutex);
    for (const QString &line : std::as_const(webLog)) {
        if (line.contains(text))
            return true;
    }
    return false;
}

// The banner: a link, the link the listener clicks last in every case, and
// an ad's frame.  The frame tells the page once it has loaded.
QByteArray adsPage(const QByteArray &frameUrl, const QByteArray &script)
{
    return "<!DOCTYPE html><html><body style='margin:0'>"
           "<a id='web' href='/landing' style='display:block;height:30px'>web</a>"
           "<a id='last' href='/last' style='display:block;height:30px'>last</a>"
           "<iframe id='frame' src='" +
           frameUrl +
           "' style='border:0;width:300px;height:60px'></iframe>"
           "<script>window.addEventListener('message',"
           " function(e) { window.frameSays = e.data; });" +
           script + "</script></body></html>";
}

QByteArray adFrame(const QByteArray &script)
{
    return "<!DOCTYPE html><html><body style='margin:0'>"
           "<a id='in' href='/in-frame' style='display:block;height:30px'>in</a>"
           "<script>window.addEventListener('load', function() {"
           " parent.postMessage('loaded', '*'); });" +
           script + "</script></body></html>";
}

// A navigation of the page's own, two seconds after it loaded.
QByteArray timerTo(const QByteArray &url)
{
    return "setTimeout(function() { location.href = '" + url + "'; }, 2000);";
}

} // namespace

// What of the banner reaches the desktop's default browser, with the clicks
// as the X server delivers them.  On an X session Qt hands a web address to
// the first xdg-open on the PATH; a stand-in there writes each address it is
// given to a file.
class AdsPageTest : public QObject
{
    Q_OBJECT
public:
    explicit AdsPageTest(const XDisplay &display)
        : m_display(display)
    {}

private:
    const XDisplay &m_display;
    QTemporaryDir m_bin;
    QString m_openLog;
    // Outlives every pane that uses it.
    QWebEngineProfile m_profile{QStringLiteral("SorvanePlayer")};
    std::unique_ptr<HttpFixture> m_server;
    std::unique_ptr<AdsPane> m_pane;

    AdsPage *page() const { return qobject_cast<AdsPage *>(m_pane->view()->page()); }

    QStringList opened() const
    {
        QFile log(m_openLog);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // A real click of the first button, at a point of the view.
    bool clickAt(const QPoint &inView) const
    {
        const QPoint global = m_pane->view()->mapToGlobal(inView);
        return m_display.run(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(global.x()),
                              QString::number(global.y()), QStringLiteral("click"),
                              QStringLiteral("1")});
    }
    // A real Enter on a link of the page, which has the keyboard.
    void pressEnterOn(const QString &id) const
    {
        // No window manager here gives the window the keyboard.
        m_pane->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_pane.get()));
        m_pane->view()->setFocus();
        QTRY_VERIFY(QApplication::focusWidget() &&
                    m_pane->view()->isAncestorOf(QApplication::focusWidget()));
        QTRY_VERIFY_WITH_TIMEOUT(
            evaluate(page(), QStringLiteral("var e = document.getElementById('%1');"
                                            "e.focus(); document.activeElement === e")
                                 .arg(id))
                .toBool(),
            15000);
        QVERIFY(m_display.run(QStringLiteral("xdotool"),
                              {QStringLiteral("key"), QStringLiteral("Return")}));
    }
    // A point inside an element of the page, of the frame's document (whose
    // link lies at its top left), or on none of them.
    QPoint pointOf(const QString &target) const
    {
        if (target == QLatin1String("nothing"))
            return QPoint(450, 90);
        if (target == QLatin1String("frame"))
            return elementRect(page(), target).topLeft() + QPoint(10, 15);
        return elementRect(page(), target).center();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == u"xcb", "needs an X server: run through ctest");
        QVERIFY(m_display.run(QStringLiteral("xdotool"), {QStringLiteral("version")}));
        QVERIFY(m_bin.isValid());
        m_openLog = m_bin.filePath(QStringLiteral("opened.log"));
        QFile standIn(m_bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(standIn.open(QIODevice::WriteOnly));
        standIn.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + QFile::encodeName(m_openLog) +
                      "'\n");
        standIn.close();
        QVERIFY(standIn.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Before the first address is opened: Qt looks for the launcher once.
        qputenv("PATH", QFile::encodeName(m_bin.path()) + ':' + qgetenv("PATH"));
        nextHandler = qInstallMessageHandler(recordMessage);
    }
    void cleanupTestCase() { qInstallMessageHandler(nextHandler); }
    void init()
    {
        QFile::remove(m_openLog);
        QMutexLocker lock(&logMutex);
        webLog.clear();
    }
    void cleanup()
    {
        m_pane.reset();
        m_server.reset();
    }

    void opensOnlyWhatTheListenerClicked_data()
    {
        QTest::addColumn<QByteArray>("pageScript");
        QTest::addColumn<QByteArray>("frameScript");
        QTest::addColumn<bool>("otherSite");
        QTest::addColumn<QString>("click");
        QTest::addColumn<bool>("byKey");
        // The address the default browser gets, or the one cancelled and
        // logged; a path on the frame's or the page's server.
        QTest::addColumn<QByteArray>("openedPath");
        QTest::addColumn<QByteArray>("cancelledUrl");

        QTest::newRow("timer in the page")
            << timerTo("http://elsewhere.test/") << QByteArray() << false << QString() << false
            << QByteArray() << QByteArray("http://elsewhere.test/");
        QTest::newRow("timer in a frame of another site")
            << QByteArray() << timerTo("http://elsewhere.test/frame") << true << QString() << false
            << QByteArray() << QByteArray("http://elsewhere.test/frame");
        QTest::newRow("a click() of the page's own")
            << QByteArray("setTimeout(function() {"
                          " document.getElementById('web').click(); }, 1000);")
            << QByteArray() << false << QString() << false << QByteArray()
            << QByteArray("/landing");
        // The engine takes a window that a script opens within seconds of
        // any click for the user's.
        QTest::newRow("a window.open() of the page's own, a while after a click")
            << QByteArray("document.addEventListener('click', function() {"
                          " setTimeout(function() { window.open('/popup'); }, 3000); });")
            << QByteArray() << false << QStringLiteral("nothing") << false << QByteArray()
            << QByteArray("/popup");
        QTest::newRow("click on a link of the page")
            << QByteArray() << QByteArray() << false << QStringLiteral("web") << false
            << QByteArray("/landing") << QByteArray();
        QTest::newRow("click on a link in a frame")
            << QByteArray() << QByteArray() << false << QStringLiteral("frame") << false
            << QByteArray("/in-frame") << QByteArray();
        QTest::newRow("click on a link in a frame of another site")
            << QByteArray() << QByteArray() << true << QStringLiteral("frame") << false
            << QByteArray("/in-frame") << QByteArray();
        QTest::newRow("Enter on a link of the page")
            << QByteArray() << QByteArray() << false << QStringLiteral("web") << true
            << QByteArray("/landing") << QByteArray();
    }
    void opensOnlyWhatTheListenerClicked()
    {
        QFETCH(QByteArray, pageScript);
        QFETCH(QByteArray, frameScript);
        QFETCH(bool, otherSite);
        QFETCH(QString, click);
        QFETCH(bool, byKey);
        QFETCH(QByteArray, openedPath);
        QFETCH(QByteArray, cancelledUrl);

        m_server = std::make_unique<HttpFixture>();
        QVERIFY(m_server->listen());
        // Ad networks serve from a site of their own: "localhost" is
        // another site than the page's address, on the same server.
        const QByteArray frameBase =
            otherSite ? "http://localhost:" + QByteArray::number(m_server->port())
                      : m_server->url("");
        m_server->setHandler([=](const HttpRequest &request) {
            HttpAnswer answer;
            if (request.path == kAdsPath)
                answer.body = adsPage(frameBase + "/frame.html", pageScript);
            else if (request.path == "/frame.html")
                answer.body = adFrame(frameScript);
            else
                answer.body = "<html><body>elsewhere</body></html>";
            return answer;
        });

        m_pane = std::make_unique<AdsPane>();
        m_pane->setGeometry(0, 0, 600, 125);
        m_pane->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_pane.get()));
        m_pane->start(&m_profile, QUrl(QString::fromLatin1(m_server->url(kAdsPath))));
        // Navigated and reloaded once; the frame of the reloaded page is in.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->count("GET", kAdsPath), 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!page()->isLoading(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(page(), QStringLiteral("window.frameSays")).toString(),
                                  QStringLiteral("loaded"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(content(m_pane->view()), 20000);
        const QUrl adsUrl = page()->url();

        if (byKey)
            pressEnterOn(click);
        else if (!click.isEmpty())
            QVERIFY(clickAt(pointOf(click)));
        QStringList expected;
        if (!openedPath.isEmpty()) {
            expected.append(QString::fromLatin1(
                (click == QLatin1String("frame") ? frameBase : m_server->url("")) + openedPath));
            QTRY_COMPARE_WITH_TIMEOUT(opened().size(), 1, 15000);
        }
        if (!cancelledUrl.isEmpty()) {
            const QByteArray url =
                cancelledUrl.startsWith('/') ? m_server->url(cancelledUrl) : cancelledUrl;
            QTRY_VERIFY2_WITH_TIMEOUT(
                logged(QStringLiteral("the listener did not ask for: ") + QString::fromLatin1(url)),
                qPrintable(QStringLiteral("no cancel of %1 logged").arg(QString::fromLatin1(url))),
                15000);
        }

        // The listener's next click goes to the default browser after
        // whatever came before it: once it is there, nothing else is.
        QVERIFY(clickAt(pointOf(QStringLiteral("last"))));
        expected.append(QString::fromLatin1(m_server->url("/last")));
        QTRY_VERIFY_WITH_TIMEOUT(opened().size() >= expected.size(), 15000);
        QCOMPARE(opened(), expected);

        // The banner stayed, and none of it was fetched in the pane.
        QCOMPARE(page()->url(), adsUrl);
        QCOMPARE(m_server->count("GET", kAdsPath), 2);
        QCOMPARE(m_server->count("GET", "/frame.html"), 2);
        for (const char *path : {"/landing", "/in-frame", "/popup", "/last"})
            QCOMPARE(m_server->count("GET", path), 0);
    }
};

SORVANE_TEST_MAIN_ON_X(AdsPageTest)
#include "adspage_test.moc"
