// The demo chat room (tools/demo-web) in the chat pane: it shows what was
// said, and a message posted later shows without the page asking again.
#include "webtestsupport.h"

#include "web/chatpane.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebEngineProfile>

#include <memory>

using namespace webtest;

namespace {

// The messages the server starts with.
constexpr int kSeedMessages = 5;
// Longer than the page's old polling period: a page that asks again shows it.
constexpr int kQuietMs = 4500;

// Markup in a message is text; its address becomes a link.
const QByteArray kFirstPost =
    "{\"name\": \"tester\", \"text\": \"<b>hi</b> see https://example.org/x\"}";
const QByteArray kFiller = "{\"name\": \"tester\", \"text\": \"filler\"}";
const QByteArray kAfterBreak = "{\"name\": \"tester\", \"text\": \"after the break\"}";

} // namespace

class DemoChatTest : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_script =
        qEnvironmentVariable("SORVANE_SOURCE_DIR") + QStringLiteral("/tools/demo-web");
    QString m_chatUrl;
    // Outlives the panes that use it.
    QWebEngineProfile m_profile{QStringLiteral("SorvanePlayer")};
    std::unique_ptr<PaneHost> m_host;

    QWebEnginePage *page() const { return m_host->chat->view()->page(); }

    QString runServer(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(m_script, QStringList{QStringLiteral("--dir"), m_dir.path()} + arguments);
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            return QString::fromLocal8Bit(process.readAll()) + QStringLiteral(" (failed)");
        return QString::fromLocal8Bit(process.readAll());
    }
    // What the server was asked for, by method and path, in the order
    // asked: by default the page's requests for messages.
    QStringList requests(const QByteArray &request = "\"GET /api/messages") const
    {
        QFile log(m_dir.path() + QStringLiteral("/log"));
        QStringList asked;
        if (!log.open(QIODevice::ReadOnly))
            return asked;
        for (const QByteArray &line : log.readAll().split('\n')) {
            if (line.contains(request))
                asked << QString::fromUtf8(line);
        }
        return asked;
    }
    int shownMessages()
    {
        return evaluate(page(), QStringLiteral("document.querySelectorAll('#messages li').length"))
            .toInt();
    }
    QString lastMessage()
    {
        return evaluate(page(), QStringLiteral("document.querySelector('#messages li:last-child')"
                                               ".textContent"))
            .toString();
    }
    bool post(const QByteArray &json)
    {
        QNetworkAccessManager network;
        QNetworkRequest request(
            QUrl(m_chatUrl.section(QLatin1Char('/'), 0, 2) + QStringLiteral("/api/messages")));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        QNetworkReply *reply = network.post(request, json);
        QElapsedTimer clock;
        clock.start();
        while (!reply->isFinished() && clock.elapsed() < 10000)
            QTest::qWait(10);
        reply->deleteLater();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 201;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFile::exists(m_script), qPrintable(m_script));
        const QString started = runServer(
            {QStringLiteral("--port"), QStringLiteral("auto"), QStringLiteral("--background")});
        QVERIFY2(!started.endsWith(QStringLiteral("(failed)")), qPrintable(started));
        for (const QString &line : runServer({QStringLiteral("env")}).split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("export SORVANE_CHAT_URL=")))
                m_chatUrl = line.section(QLatin1Char('='), 1);
        }
        QVERIFY(!m_chatUrl.isEmpty());

        m_host = std::make_unique<PaneHost>();
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
        m_host->chat->start(&m_profile, QUrl(m_chatUrl));
        QTRY_COMPARE_WITH_TIMEOUT(shownMessages(), kSeedMessages, 30000);
    }
    void cleanupTestCase()
    {
        m_host.reset();
        runServer({QStringLiteral("stop")});
    }

    // The page waits on one connection; a message posted shows at once, as
    // text with its link.
    void postedMessageShowsWithoutPolling()
    {
        QTest::qWait(kQuietMs);
        QCOMPARE(requests().size(), 1);
        QVERIFY(post(kFirstPost));
        QTRY_COMPARE_WITH_TIMEOUT(shownMessages(), kSeedMessages + 1, 10000);
        QVERIFY(
            lastMessage().endsWith(QStringLiteral("tester:<b>hi</b> see https://example.org/x")));
        QCOMPARE(evaluate(page(), QStringLiteral("document.querySelector("
                                                 "'#messages li:last-child a').href"))
                     .toString(),
                 QStringLiteral("https://example.org/x"));
        QCOMPARE(requests().size(), 1);
        // Nor is the page's icon asked for: the window never shows it.
        QCOMPARE(requests("\"GET /favicon.ico"), QStringList());
    }

    // A page that lost its connection joins again and gets what it missed,
    // once.
    void reconnectsAfterTheServerComesBack()
    {
        QVERIFY(!runServer({QStringLiteral("stop")}).endsWith(QStringLiteral("(failed)")));
        // Same ports: the page connects to the address it was loaded from.
        const QString port = m_chatUrl.section(QLatin1Char(':'), 2).section(QLatin1Char('/'), 0, 0);
        QStringList arguments{QStringLiteral("--chat-port"), port, QStringLiteral("--ads-port"),
                              QStringLiteral("auto"), QStringLiteral("--background")};
        QVERIFY(!runServer(arguments).endsWith(QStringLiteral("(failed)")));
        // A new server starts with its own first messages, numbered as the
        // page's were: the page asks only for what comes after its last
        // one, so the message that takes that number is not shown.
        QVERIFY(post(kFiller));
        QVERIFY(post(kAfterBreak));
        QTRY_VERIFY_WITH_TIMEOUT(lastMessage().endsWith(QStringLiteral("after the break")), 20000);
        QCOMPARE(shownMessages(), kSeedMessages + 2);
    }
};

QTEST_MAIN(DemoChatTest)
#include "demochat_test.moc"
