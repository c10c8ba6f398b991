#include "httpfixture.h"
#include "support/nullaudio.h"
#include "webtestsupport.h"

#include "web/adspage.h"
#include "web/adspane.h"
#include "web/adsprobe.h"
#include "web/webpanes.h"

#include <QDesktopServices>
#include <QSignalSpy>

#include <memory>

using namespace webtest;

namespace {

const QByteArray kAdsPath = "/app/ads-player.html";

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

} // namespace

// Records what would have gone to the desktop's default browser.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class AdsPaneTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<HttpFixture> m_server;
    std::unique_ptr<TfrmSorvane> m_form;
    NullAudioFactory m_audio;
    UrlSink m_sink;

    AdsPane *ads() const { return m_form->webPanes()->ads(); }

    void startWindow(quint16 port)
    {
        qputenv("SORVANE_ADS_URL", "http://127.0.0.1:" + QByteArray::number(port) + kAdsPath);
        m_form = std::make_unique<TfrmSorvane>(m_audio, StationAddresses::fromEnvironment());
        m_form->show();
    }

    // The answer for the probe and the page, per path.
    void serve(HttpAnswer head, HttpAnswer page = {})
    {
        const quint16 port = m_server->port();
        if (page.body.isEmpty())
            page.body = adsPage(port);
        m_server->setHandler([head, page](const HttpRequest &request) {
            if (request.path == kAdsPath)
                return request.method == "HEAD" ? head : page;
            HttpAnswer other;
            other.body = "<html><body>elsewhere</body></html>";
            return other;
        });
    }

    void waitForProbe()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!ads()->probe().isRunning() && m_form->TimerAds->isActive(),
                                 20000);
    }

private slots:
    void initTestCase()
    {
        qputenv("SORVANE_CHAT_URL", "http://127.0.0.1:9/sorvane");
        for (const char *scheme : {"http", "https", "mailto", "ftp"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_sink, "open");
    }
    void init()
    {
        QFile::remove(RegistryStore::userStorePath());
        m_sink.opened.clear();
        m_server = std::make_unique<HttpFixture>();
        QVERIFY(m_server->listen());
    }
    void cleanup()
    {
        m_form.reset();
        m_server.reset();
    }

    void probe_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<bool>("shown");
        QTest::newRow("200") << 200 << 0 << true << true;
        QTest::newRow("404") << 404 << 0 << true << false;
        QTest::newRow("302") << 302 << 0 << true << false;
        QTest::newRow("500") << 500 << 0 << true << false;
        QTest::newRow("slower than the read time-out") << 200 << 7000 << true << false;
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
        if (status == 302)
            head.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
        serve(head);
        const quint16 port = m_server->port();
        if (!serverUp)
            m_server->close();

        startWindow(port);
        waitForProbe();
        QCOMPARE(m_form->TimerAds->interval(), 60000);
        QCOMPARE(ads()->adsLoaded(), shown);
        if (shown) {
            QTRY_VERIFY_WITH_TIMEOUT(m_server->count("GET", kAdsPath) >= 1, 20000);
        } else {
            QTest::qWait(300);
            QCOMPARE(m_server->count("GET", kAdsPath), 0);
            QCOMPARE(m_server->count("HEAD", "/elsewhere") + m_server->count("GET", "/elsewhere"),
                     0);
            QVERIFY(ads()->page()->url().isEmpty());
        }
    }

    void probeRequest()
    {
        HttpAnswer head;
        head.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("visitor=42; Path=/")));
        serve(head);
        startWindow(m_server->port());
        waitForProbe();
        QCOMPARE(m_server->count("HEAD", kAdsPath), 1);
        const HttpRequest first = m_server->requests.first();
        QCOMPARE(first.method, QByteArray("HEAD"));
        QCOMPARE(first.headers.value("accept"), QByteArray("text/html, */*"));
        QCOMPARE(first.headers.value("user-agent"),
                 QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
        QCOMPARE(first.headers.value("content-type"), QByteArray("text/html"));

        // The next minute's probe sends the cookie back.
        QTRY_VERIFY_WITH_TIMEOUT(!ads()->page()->isLoading(), 20000);
        ads()->TimerAdsTimer();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->count("HEAD", kAdsPath), 2, 10000);
        int heads = 0;
        for (const HttpRequest &request : m_server->requests) {
            if (request.method == "HEAD" && ++heads == 2)
                QCOMPARE(request.headers.value("cookie"), QByteArray("visitor=42"));
        }
    }

    void loadReloadsOnce()
    {
        serve({});
        startWindow(m_server->port());
        QSignalSpy completed(ads(), &AdsPane::documentCompleted);
        // Navigate, then one complete reload from the server.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->count("GET", kAdsPath), 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 2, 20000);
        QTest::qWait(1500);
        QCOMPARE(m_server->count("GET", kAdsPath), 2);
        QCOMPARE(m_server->count("HEAD", kAdsPath), 1);

        // A minute later: probe, one reload, and nothing more.
        ads()->TimerAdsTimer();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->count("GET", kAdsPath), 3, 20000);
        QTest::qWait(1500);
        QCOMPARE(m_server->count("GET", kAdsPath), 3);
        QCOMPARE(m_server->count("HEAD", kAdsPath), 2);

        // The server goes away: the banner stays as it is.
        const QUrl shownUrl = ads()->page()->url();
        m_server->close();
        ads()->TimerAdsTimer();
        QTRY_VERIFY_WITH_TIMEOUT(!ads()->probe().isRunning(), 20000);
        QVERIFY(ads()->adsLoaded());
        QCOMPARE(ads()->page()->url(), shownUrl);
        QVERIFY(m_form->TimerAds->isActive());
    }

    void serverComesUpLater()
    {
        const quint16 port = m_server->port();
        m_server->close();
        startWindow(port);
        waitForProbe();
        QVERIFY(!ads()->adsLoaded());

        m_server = std::make_unique<HttpFixture>();
        QVERIFY(m_server->listen(port));
        serve({});
        // The minute is up.
        m_form->TimerAds->setInterval(200);
        QTRY_VERIFY_WITH_TIMEOUT(ads()->adsLoaded(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->count("GET", kAdsPath) >= 1, 20000);
    }

    void busyPaneSkipsReload()
    {
        HttpAnswer slowPage;
        slowPage.delayMs = 4000;
        serve({}, slowPage);
        startWindow(m_server->port());
        QTRY_COMPARE_WITH_TIMEOUT(m_server->count("GET", kAdsPath), 1, 20000);
        QVERIFY(ads()->page()->isLoading());
        ads()->TimerAdsTimer();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->count("HEAD", kAdsPath), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!ads()->probe().isRunning(), 10000);
        // Only the navigation's own reload follows.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->count("GET", kAdsPath), 2, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!ads()->page()->isLoading(), 20000);
        QTest::qWait(500);
        QCOMPARE(m_server->count("GET", kAdsPath), 2);
    }

    void navigationPolicy()
    {
        serve({});
        startWindow(m_server->port());
        QSignalSpy completed(ads(), &AdsPane::documentCompleted);
        QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 2, 20000);
        const QUrl adsUrl = ads()->page()->url();
        QWebEnginePage *page = ads()->page();

        auto click = [&](const char *id) {
            const QRect rect = elementRect(page, QString::fromLatin1(id));
            QVERIFY2(rect.isValid(), id);
            QTest::mouseClick(content(m_form->WBAds), Qt::LeftButton, {}, rect.center());
        };

        click("web");
        QTRY_COMPARE_WITH_TIMEOUT(m_sink.opened.size(), 1, 10000);
        QCOMPARE(m_sink.opened.first(), QUrl(m_server->url("/landing")));

        click("blank");
        QTRY_COMPARE_WITH_TIMEOUT(m_sink.opened.size(), 2, 10000);
        QCOMPARE(m_sink.opened.last(), QUrl(QStringLiteral("https://example.org/new")));

        click("mail");
        click("ftp");
        // A script redirect of the banner is a navigation too.
        page->runJavaScript(QStringLiteral("location.href = 'mailto:x@example.org';"));
        QTest::qWait(1000);
        QCOMPARE(m_sink.opened.size(), 2);

        QCOMPARE(page->url(), adsUrl);
        QCOMPARE(m_server->count("GET", "/landing"), 0);
        // The frame's own load is cancelled without a browser opening.
        QCOMPARE(m_server->count("GET", "/frame.html"), 0);
        // Nothing else reloaded the banner.
        QCOMPARE(m_server->count("GET", kAdsPath), 2);
    }
};

QTEST_MAIN(AdsPaneTest)
#include "adspane_test.moc"
