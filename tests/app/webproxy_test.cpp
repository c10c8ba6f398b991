#include "support/loopbackproxy.h"
#include "web/httpfixture.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

// The real program's web traffic goes through the proxy that the
// environment names: the ads probe, the ads page and the chat room.  Their
// made-up host names are known to the proxy only (the web engine would
// bypass a proxy for a loopback address by itself).
class WebProxyTest : public QObject
{
    Q_OBJECT

private slots:
    void panesGoThroughTheProxy_data();
    void panesGoThroughTheProxy();
};

void WebProxyTest::panesGoThroughTheProxy_data()
{
    // The variable that names the proxy.
    QTest::addColumn<QString>("variable");
    QTest::newRow("http_proxy") << QStringLiteral("http_proxy");
    // Qt's own reading of the environment knows no all_proxy.
    QTest::newRow("all_proxy") << QStringLiteral("all_proxy");
}

void WebProxyTest::panesGoThroughTheProxy()
{
    QFETCH(QString, variable);

    HttpFixture site;
    site.setPages({{"/app/ads-player.html", "<!DOCTYPE html><html><body>Ads</body></html>"},
                   {"/sorvane", "<!DOCTYPE html><html><body>Chat</body></html>"}});
    QVERIFY(site.listen());
    LoopbackProxy proxy;
    proxy.addHost("ads.sorvane.test", site.port());
    proxy.addHost("chat.sorvane.test", site.port());
    QVERIFY(proxy.listen());
    const QByteArray port = QByteArray::number(site.port());
    const QByteArray ads = "http://ads.sorvane.test:" + port + "/app/ads-player.html";
    const QByteArray chat = "http://chat.sorvane.test:" + port + "/sorvane";

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        env.remove(QString::fromLatin1(name));
    env.insert(variable, QString::fromLatin1(proxy.url()));
    env.insert(QStringLiteral("SORVANE_ADS_URL"), QString::fromLatin1(ads));
    env.insert(QStringLiteral("SORVANE_CHAT_URL"), QString::fromLatin1(chat));
    // Nothing listens there: the stream stays quiet.
    env.insert(QStringLiteral("SORVANE_STREAM_URL"), QStringLiteral("http://127.0.0.1:9/sorvane"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(qEnvironmentVariable("SORVANE_BINARY"), {});
    QVERIFY(program.waitForStarted());

    const QByteArrayList expected{"HEAD " + ads + " HTTP/1.1", "GET " + ads + " HTTP/1.1",
                                  "GET " + chat + " HTTP/1.1"};
    // Each logged by the proxy, and passed on to the site.
    auto seen = [&] {
        for (const QByteArray &line : expected) {
            if (!proxy.requestLines.contains(line))
                return false;
        }
        return site.count("HEAD", "/app/ads-player.html") > 0 &&
               site.count("GET", "/app/ads-player.html") > 0 && site.count("GET", "/sorvane") > 0;
    };
    // The web engine starts with the window; the margin is for a busy
    // machine.
    const bool allSeen = QTest::qWaitFor(seen, 90000);
    ::kill(pid_t(program.processId()), SIGTERM);
    const bool ended = program.waitForFinished(30000);
    if (!ended) {
        program.kill();
        program.waitForFinished(10000);
    }
    QVERIFY2(allSeen, proxy.requestLines.join('\n').constData());
    QVERIFY2(ended, "the program did not end on the signal");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(WebProxyTest)
#include "webproxy_test.moc"
