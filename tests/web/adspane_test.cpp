/*
 * Runs an AdsPane against an HTTP server inside the test process and checks when the pane probes,
 * loads and reloads its page, and which clicked addresses leave it for the desktop. A test first
 * installs the server's answers, through serve() or a handler of its own, and then calls
 * startPane(), because the pane sends a HEAD probe as soon as it starts and fetches the page only
 * if that succeeds. Results are read from the server's request counts, the state of page() and the
 * addresses collected in m_sink. Where a minute has to pass, the test calls elapse() on the pane's
 * refresh timer.
 */
#include "httpfixture.h"
#include "webtestsupport.h"

#include "web/adspage.h"
#include "web/adspane.h"

#include "support/heldport.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QWebEngineProfile>

#include <memory>

using namespace webtest;

namespace {

const QByteArray kAdsPath = "/app/ads-player.html";

// The links are stacked blocks of 20 pixels, so each has a rectangle of its own to click. The
// iframe's address is relative and so goes to the server of the page, where each load of the page
// adds one request for /frame.html to the counts.
QByteArray adsPage(quint16 port)
{
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(port);
    return "<!DOCTYPE html><html><body style='margin:0'>"
           "<a id='web' href='" +
           base +
           "/landing' style='display:block;height:20px'>web</a>"
           "<a id='mail' href='mailto:ads@example.org' style='display:block;height:20px'>mail</a>"
           "<a id='ftp' href='ftp://example.org/x' style='display:block;height:20px'>ftp</a>"
           "<a id='blank' href='https://example.org/new' target='_blank'"
           " style='display:block;height:20px'>new</a>"
           "<iframe id='frame' src='/frame.html' style='width:100px;height:30px'></iframe>"
           "</body></html>";
}

// A banner as ad servers deliver it: the ads page holds a frame, which the
// document creates as it is parsed or, from a script, after it loaded.  The
// frame's document has a link, a script that navigates on a click, and a
// link out of the frame to the whole page.
QByteArray framedAdsPage(const QByteArray &frameSource, bool byScript)
{
    // Only single quotes may appear in this markup: the script variant below puts it inside a
    // double-quoted JavaScript string, which a double quote in frameSource would end early.
    const QByteArray frame = "<iframe id='frame' src='" + frameSource +
                             "' style='border:0;width:300px;height:100px'></iframe>";
    if (!byScript)
        return "<!DOCTYPE html><html><body style='margin:0'>" + frame + "</body></html>";
    // The frame is added 300 ms after the load event, so it is not part of what the parser built
    // and starts loading on its own.
    return "<!DOCTYPE html><html><body style='margin:0'><script>"
           "window.addEventListener('load', function() { setTimeout(function() {"
           "document.body.insertAdjacentHTML('beforeend', \"" +
           frame +
           "\"); }, 300); });"
           "</script></body></html>";
}

// Three strips of 30 pixels lie at 0-29, 30-59 and 60-89, which leaves ten rows of bare green in
// the 100 pixel frame. framedBanner() clicks at 15, 45 and 75 and samples the colour at row 90, so
// heights here and numbers there must change together. The body's id is what the test reads to see
// that the frame still holds this document.
QByteArray bannerInFrame(quint16 port)
{
    return "<!DOCTYPE html><html><body id='creative' style='margin:0;background:#00ff00'>"
           "<a id='in' href='/inner-link' style='display:block;height:30px'>in</a>"
           "<div id='js' onclick=\"location.href='/js-click'\" style='height:30px'>js</div>"
           "<a id='top' href='http://127.0.0.1:" +
           QByteArray::number(port) +
           "/top-link' target='_top' style='display:block;height:30px'>top</a>"
           "</body></html>";
}

// How many of the page's loads completed with a document.
int completedLoads(const QSignalSpy &loads)
{
    int completed = 0;
    // The first argument of loadFinished is its success flag and adds 0 or 1: signals of false,
    // true, true give 2.
    for (const QList<QVariant> &load : loads)
        completed += load.value(0).toBool();
    return completed;
}

} // namespace

// Records what would have gone to the desktop's default browser.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices finds this by its name, so it has to stay a slot that is called "open" and
    // takes a QUrl.
    void open(const QUrl &url) { opened.append(url); }
};

class AdsPaneTest : public QObject
{
    Q_OBJECT
private:
    // Outlives every pane that uses it.
    QWebEngineProfile m_profile{QStringLiteral("SorvanePlayer")};
    std::unique_ptr<HttpFixture> m_server;
    // Null until a test calls startPane(); page(), refreshTimer() and network() may be used only
    // after that.
    std::unique_ptr<AdsPane> m_pane;
    UrlSink m_sink;

    AdsPage *page() const { return qobject_cast<AdsPage *>(m_pane->view()->page()); }
    // The timer and the network manager are found by object name. If the pane names them
    // otherwise, findChild() returns null and the tests have nothing to wait on.
    QTimer *refreshTimer() const { return m_pane->findChild<QTimer *>(QStringLiteral("TimerAds")); }
    QNetworkAccessManager *network() const
    {
        return m_pane->findChild<QNetworkAccessManager *>(QStringLiteral("IdHTTP"));
    }

    // The port is a parameter, not taken from m_server, so that a test can point the pane at a
    // port where nothing answers.
    void startPane(quint16 port)
    {
        m_pane = std::make_unique<AdsPane>();
        m_pane->resize(600, 125);
        m_pane->show();
        m_pane->start(&m_profile, QUrl(QString::fromLatin1(
                                      "http://127.0.0.1:" + QByteArray::number(port) + kAdsPath)));
        QVERIFY(page());
    }

    // The answer for the probe and the page, per path.
    void serve(HttpAnswer head, HttpAnswer page = {})
    {
        const quint16 port = m_server->port();
        // Only the body is filled in; the caller's other settings stay. A page given with just a
        // delay of 4000 ms is thus the default page, served late.
        if (page.body.isEmpty())
            page.body = adsPage(port);
        // Both answers are captured by value, because the handler is called long after serve() has
        // returned.
        m_server->setHandler([head, page](const HttpRequest &request) {
            if (request.path == kAdsPath)
                return request.method == "HEAD" ? head : page;
            // Every other path is answered too, so a fetch that should not happen shows up in the
            // request counts and not as a failed load.
            HttpAnswer other;
            other.body = "<html><body>elsewhere</body></html>";
            return other;
        });
    }

    // The probe of the start has finished: the minute's wait has begun.
    void waitForFirstProbe() { QTRY_VERIFY_WITH_TIMEOUT(refreshTimer()->isActive(), 20000); }

private slots:
    void initTestCase()
    {
        // Addresses of these schemes now go to the sink and start no program. mailto and ftp are
        // included although the pane is expected to open neither: a wrongly opened one would be
        // recorded.
        for (const char *scheme : {"http", "https", "mailto", "ftp"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_sink, "open");
    }
    void init()
    {
        m_sink.opened.clear();
        m_server = std::make_unique<HttpFixture>();
        QVERIFY(m_server->listen());
    }
    void cleanup()
    {
        // The pane goes first, so that it has no probe or load running when its server disappears.
        m_pane.reset();
        m_server.reset();
    }

    void probe_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<bool>("shown");
        // Of these answers only a prompt 200 lets the page load. A redirect counts as a failure,
        // like an error status or no answer at all.
        QTest::newRow("200") << 200 << 0 << true << true;
        QTest::newRow("404") << 404 << 0 << true << false;
        QTest::newRow("302") << 302 << 0 << true << false;
        QTest::newRow("500") << 500 << 0 << true << false;
        QTest::newRow("slower than the read time-out") << 200 << 7000 << true << false;
        // The status is not used in this row, as the pane is given a port without a server.
        QTest::newRow("no server") << 200 << 0 << false << false;
    }
    void probe()
    {
        QFETCH(int, status);
        QFETCH(int, delayMs);
        QFETCH(bool, serverUp);
        QFETCH(bool, shown);

        HttpAnswer head;
        head.status = status;
        head.delayMs = delayMs;
        // The redirect names a real target, so that following it would be seen as a request for
        // /elsewhere.
        if (status == 302)
            head.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
        serve(head);
        HeldPort nobody;
        QVERIFY(nobody.port());
        startPane(serverUp ? m_server->port() : nobody.port());
        waitForFirstProbe();
        QCOMPARE(refreshTimer()->interval(), 60000);
        QCOMPARE(page()->adsLoaded(), shown);
        if (shown) {
            QTRY_VERIFY_WITH_TIMEOUT(m_server->count("GET", kAdsPath) >= 1, 20000);
        } else {
            // A request that must not come cannot be waited for, so a wrong one gets 300 ms to
            // arrive before the counts are read.
            QTest::qWait(300);
            QCOMPARE(m_server->count("GET", kAdsPath), 0);
            QCOMPARE(m_server->count("HEAD", "/elsewhere") + m_server->count("GET", "/elsewhere"),
                     0);
            // A page that was never navigated has an empty address.
            QVERIFY(page()->url().isEmpty());
        }
    }

    void probeRequest()
    {
        HttpAnswer head;
        // Only the HEAD answer sets the cookie, so the one sent back later can have come from the
        // first probe alone.
        head.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("visitor=42; Path=/")));
        serve(head);
        startPane(m_server->port());
        waitForFirstProbe();
        QCOMPARE(m_server->count("HEAD", kAdsPath), 1);
        // The probe comes before any fetch of the page, which makes it the first request on
        // record.
        const HttpRequest first = m_server->requests.first();
        QCOMPARE(first.method, QByteArray("HEAD"));
        QCOMPARE(first.headers.value("accept"), QByteArray("text/html, */*"));
        QCOMPARE(first.headers.value("user-agent"),
                 QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
        QCOMPARE(first.headers.value("content-type"), QByteArray("text/html"));

        // The next minute's probe sends the cookie back.
        QTRY_VERIFY_WITH_TIMEOUT(!page()->isLoading(), 20000);
        elapse(refreshTimer());
        QTRY_COMPARE_WITH_TIMEOUT(m_server->count("HEAD", kAdsPath), 2, 10000);
        int heads = 0;
        for (const HttpRequest &request : m_server->requests) {
            // The page's GET requests lie between the probes, so only HEAD requests advance the
            // counter: in HEAD, GET, GET, HEAD the last one is checked.
            if (request.method == "HEAD" && ++heads == 2)
                QCOMPARE(request.headers.value("cookie"), QByteArray("visitor=42"));
        }
    }

    void loadReloadsOnce()
    {
        serve({});
        startPane(m_server->port());
        // The spy can be attached only now, as startPane() creates the page. No signal is missed,
        // since loads finish in the event loop, which runs in the waits below.
        QSignalSpy loads(page(), &QWebEnginePage::loadFinished);
        // Navigate, then one complete reload from the server.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->count("GET", kAdsPath), 2, 20000);
        // The server counts a request when it arrives; this waits until both loads have also
        // finished in the page.
        QTRY_COMPARE_WITH_TIMEOUT(completedLoads(loads), 2, 20000);
        QTest::qWait(1500);
        QCOMPARE(m_server->count("GET", kAdsPath), 2);
        QCOMPARE(m_server->count("HEAD", kAdsPath), 1);

        // A minute later: probe, one reload, and nothing more.
        elapse(refreshTimer());
        QTRY_COMPARE_WITH_TIMEOUT(m_server->count("GET", kAdsPath), 3, 20000);
        QTest::qWait(1500);
        QCOMPARE(m_server->count("GET", kAdsPath), 3);
        QCOMPARE(m_server->count("HEAD", kAdsPath), 2);
        // Nor the page's icon, which the window never shows.
        QCOMPARE(m_server->count("GET", "/favicon.ico"), 0);

        // The server goes away: the banner stays as it is.
        const QUrl shownUrl = page()->url();
        m_server->close();
        // With the server closed its counts stand still. The manager reports failed replies as
        // finished too, so this signal tells that the probe is over.
        QSignalSpy probes(network(), &QNetworkAccessManager::finished);
        elapse(refreshTimer());
        QTRY_COMPARE_WITH_TIMEOUT(probes.count(), 1, 20000);
        QVERIFY(page()->adsLoaded());
        QCOMPARE(page()->url(), shownUrl);
        // A failed probe still begins the next minute's wait, otherwise the pane would never ask
        // again.
        QVERIFY(refreshTimer()->isActive());
    }

    void serverComesUpLater()
    {
        // Holds the port number while nobody serves on it. It must be released before the server
        // below can listen on the same number.
        HeldPort later;
        const quint16 port = later.port();
        QVERIFY(port);
        startPane(port);
        waitForFirstProbe();
        QVERIFY(!page()->adsLoaded());

        later.release();
        m_server = std::make_unique<HttpFixture>();
        QVERIFY(m_server->listen(port));
        serve({});
        // The minute is up.
        elapse(refreshTimer());
        QTRY_VERIFY_WITH_TIMEOUT(page()->adsLoaded(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->count("GET", kAdsPath) >= 1, 20000);
    }

    void busyPaneSkipsReload()
    {
        HttpAnswer slowPage;
        // Four seconds keep the first load under way while the timer fires and the second probe
        // completes.
        slowPage.delayMs = 4000;
        serve({}, slowPage);
        startPane(m_server->port());
        QTRY_COMPARE_WITH_TIMEOUT(m_server->count("GET", kAdsPath), 1, 20000);
        QVERIFY(page()->isLoading());
        QSignalSpy probes(network(), &QNetworkAccessManager::finished);
        elapse(refreshTimer());
        QTRY_COMPARE_WITH_TIMEOUT(m_server->count("HEAD", kAdsPath), 2, 10000);
        // The page was requested before the spy existed, so the first probe is over and the one
        // counted here is the second.
        QTRY_COMPARE_WITH_TIMEOUT(probes.count(), 1, 10000);
        // Only the navigation's own reload follows.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->count("GET", kAdsPath), 2, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!page()->isLoading(), 20000);
        QTest::qWait(500);
        // A reload started by the timer as well would have made a third request.
        QCOMPARE(m_server->count("GET", kAdsPath), 2);
    }

    void framedBanner_data()
    {
        QTest::addColumn<QByteArray>("frameSource");
        QTest::addColumn<bool>("byScript");
        QTest::newRow("frame of the page") << QByteArray("/banner.html") << false;
        QTest::newRow("frame behind a server redirect") << QByteArray("/serve?id=7") << false;
        QTest::newRow("frame made by a script") << QByteArray("/banner.html") << true;
    }
    void framedBanner()
    {
        QFETCH(QByteArray, frameSource);
        QFETCH(bool, byScript);
        const quint16 port = m_server->port();
        m_server->setHandler([=](const HttpRequest &request) {
            HttpAnswer answer;
            if (request.path == kAdsPath) {
                answer.body = framedAdsPage(frameSource, byScript);
            } else if (request.path == "/serve?id=7") {
                // The path is compared together with its query, and the frame reaches the banner
                // only by following this redirect.
                answer.status = 302;
                answer.headers.append(
                    qMakePair(QByteArray("Location"), QByteArray("/banner.html")));
            } else if (request.path == "/banner.html") {
                answer.body = bannerInFrame(port);
            } else {
                // This body has another id than the banner, so a frame that navigated away would
                // be noticed by shows().
                answer.body = "<html><body id='elsewhere'>elsewhere</body></html>";
            }
            return answer;
        });
        startPane(port);
        AdsPage *page = this->page();
        QSignalSpy loads(page, &QWebEnginePage::loadFinished);
        QTRY_COMPARE_WITH_TIMEOUT(completedLoads(loads), 2, 20000);
        const QUrl adsUrl = page->url();

        // Gives an empty string while the frame or its body does not exist yet, so the waits keep
        // asking until the script has added it. Reading contentDocument works because the frame
        // comes from the page's own server.
        const QString frameBody =
            QStringLiteral("(function(){var f=document.getElementById('frame');"
                           "var d=f&&f.contentDocument;return d&&d.body?d.body.id:'';})()");
        auto shows = [&] { return evaluate(page, frameBody).toString(); };
        QTRY_COMPARE_WITH_TIMEOUT(shows(), QStringLiteral("creative"), 10000);
        QVERIFY(m_server->count("GET", "/banner.html") >= 1);
        // Drawn in the pane, not only loaded.
        QTRY_COMPARE_WITH_TIMEOUT(m_pane->view()->grab().toImage().pixelColor(150, 90),
                                  QColor(0x00, 0xff, 0x00), 10000);

        // A click on a link in the frame, on something whose script then
        // navigates, and on a link to the whole page: each goes to the
        // default browser, and the frame keeps its banner.
        const QList<QPair<int, QByteArray>> clicks = {
            {15, "/inner-link"}, {45, "/js-click"}, {75, "/top-link"}};
        for (const auto &[y, path] : clicks) {
            // The frame starts at the top left of the view without margin or border, so a height
            // in the banner is the same height in the view.
            QTest::mouseClick(content(m_pane->view()), Qt::LeftButton, {}, QPoint(10, y));
            QTRY_VERIFY_WITH_TIMEOUT(m_sink.opened.contains(QUrl(m_server->url(path))), 10000);
            QCOMPARE(m_server->count("GET", path), 0);
        }
        // contains() would not notice an address opened twice; three clicks must give exactly
        // three entries.
        QCOMPARE(m_sink.opened.size(), clicks.size());
        QCOMPARE(shows(), QStringLiteral("creative"));

        // The minute's reload brings the frame back with the page.
        const int frameLoads = m_server->count("GET", "/banner.html");
        // The timer does not reload a page that is still loading, so the page has to be idle
        // before the minute is made to pass.
        QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 20000);
        elapse(refreshTimer());
        QTRY_VERIFY_WITH_TIMEOUT(m_server->count("GET", "/banner.html") > frameLoads, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(shows(), QStringLiteral("creative"), 10000);
        QCOMPARE(page->url(), adsUrl);
        QCOMPARE(m_sink.opened.size(), clicks.size());
    }

    void navigationPolicy()
    {
        serve({});
        startPane(m_server->port());
        QSignalSpy loads(page(), &QWebEnginePage::loadFinished);
        QTRY_COMPARE_WITH_TIMEOUT(completedLoads(loads), 2, 20000);
        AdsPage *page = this->page();
        const QUrl adsUrl = page->url();

        // The rectangle is asked for at each click, and an invalid one fails with the element's id
        // as the message.
        auto click = [&](const char *id) {
            const QRect rect = elementRect(page, QString::fromLatin1(id));
            QVERIFY2(rect.isValid(), id);
            QTest::mouseClick(content(m_pane->view()), Qt::LeftButton, {}, rect.center());
        };

        click("web");
        QTRY_COMPARE_WITH_TIMEOUT(m_sink.opened.size(), 1, 10000);
        QCOMPARE(m_sink.opened.first(), QUrl(m_server->url("/landing")));

        // This link asks for a new window, which must end in the default browser as an ordinary
        // link does.
        click("blank");
        QTRY_COMPARE_WITH_TIMEOUT(m_sink.opened.size(), 2, 10000);
        QCOMPARE(m_sink.opened.last(), QUrl(QStringLiteral("https://example.org/new")));

        // Neither of these links, nor the script's mailto address below, may reach the desktop:
        // the sink stays at the two addresses from before.
        click("mail");
        click("ftp");
        // A script redirect of the banner is a navigation too.
        page->runJavaScript(QStringLiteral("location.href = 'mailto:x@example.org';"));
        QTest::qWait(1000);
        QCOMPARE(m_sink.opened.size(), 2);

        QCOMPARE(page->url(), adsUrl);
        QCOMPARE(m_server->count("GET", "/landing"), 0);
        // The frame loaded its own content, with the page and its reload,
        // without a browser opening.
        QCOMPARE(m_server->count("GET", "/frame.html"), 2);
        // Nothing else reloaded the banner.
        QCOMPARE(m_server->count("GET", kAdsPath), 2);
    }
};

// Qt runs init() and cleanup() around every data row, so each row has a new server and an empty
// sink, while the profile is shared by the whole run.
QTEST_MAIN(AdsPaneTest)
#include "adspane_test.moc"
