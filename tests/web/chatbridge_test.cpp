#include "webtestsupport.h"

#include "web/chatbridge.h"

#include <QFile>
#include <QSignalSpy>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

using namespace webtest;

namespace {

// A link, a plain element and a field that has the focus once loaded.
const char *const kPage =
    "<!DOCTYPE html><html><body style='margin:0;font:16px sans-serif'>"
    "<a id='link' href='raw%20href' style='display:block;height:40px'>link</a>"
    "<span id='plain' style='display:block;height:40px'>plain</span>"
    "<input id='box' autofocus>"
    "<script>window.pageSeesQt = typeof qt;</script></body></html>";

QString resource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// The chat page's bridge script on its own, in a plain page with nothing of
// the pane around it.
class ChatBridgeTest : public QObject
{
    Q_OBJECT
private slots:
    void reportsTrustedEventsOnly()
    {
        const QString bridgeScript = resource(QStringLiteral(":/web/chatbridge.js"));
        QVERIFY(!bridgeScript.isEmpty());

        QWebEngineProfile profile;
        QWebEngineView view;
        auto *page = new QWebEnginePage(&profile, &view);
        view.setPage(page);
        ChatBridge bridge;
        QWebChannel channel;
        channel.registerObject(QStringLiteral("bridge"), &bridge);
        page->setWebChannel(&channel, QWebEngineScript::ApplicationWorld);
        QWebEngineScript script;
        script.setWorldId(QWebEngineScript::ApplicationWorld);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setSourceCode(resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
                             bridgeScript);
        page->scripts().insert(script);

        QSignalSpy hovered(&bridge, &ChatBridge::hovered);
        QSignalSpy edits(&bridge, &ChatBridge::editStateChanged);
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
        page->setHtml(QString::fromLatin1(kPage), QUrl(QStringLiteral("http://chat.test/")));
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
        QVERIFY(loaded.first().first().toBool());

        // The channel is up once the first edit state arrives: the focused
        // field is editable and not secret.
        QTRY_VERIFY_WITH_TIMEOUT(!edits.isEmpty(), 20000);
        const QVariantMap state = edits.last().first().toMap();
        QVERIFY(state.value(QStringLiteral("editable")).toBool());
        QVERIFY(!state.value(QStringLiteral("secret")).toBool());
        // The page's own world never sees the program's channel.
        QCOMPARE(evaluate(page, QStringLiteral("window.pageSeesQt")).toString(),
                 QStringLiteral("undefined"));

        // The page fakes a hover of the link, then a real move goes over
        // the plain element and the link: the fake came first and must not
        // be among the reports.
        evaluate(page, QStringLiteral("document.getElementById('link').dispatchEvent("
                                      "new MouseEvent('mouseover', {bubbles: true})); true"));
        const QRect plain = elementRect(page, QStringLiteral("plain"));
        const QRect link = elementRect(page, QStringLiteral("link"));
        QVERIFY(plain.isValid() && link.isValid());
        QTest::mouseMove(content(&view), plain.center());
        QTRY_VERIFY_WITH_TIMEOUT(!hovered.isEmpty(), 10000);
        QCOMPARE(hovered.first().first().toString().toLower(), QStringLiteral("span"));
        QTest::mouseMove(content(&view), link.center());
        QTRY_COMPARE_WITH_TIMEOUT(hovered.size(), 2, 10000);
        QCOMPARE(hovered.last().first().toString().toLower(), QStringLiteral("a"));
        // The raw attribute, not the address the engine would resolve.
        QCOMPARE(hovered.last().last().toString(), QStringLiteral("raw%20href"));
    }
};

QTEST_MAIN(ChatBridgeTest)
#include "chatbridge_test.moc"
