#include "httpfixture.h"
#include "webtestsupport.h"

#include <QAccessible>
#include <QWebEngineProfile>

#include <memory>

using namespace webtest;

namespace {

const QByteArray kChatPage = "<!DOCTYPE html><html><head><title>Chat room</title></head>"
                             "<body><p>Welcome</p><button id='send'>Send</button></body></html>";
const QByteArray kAdsPage = "<!DOCTYPE html><html><head><title>Banner</title></head>"
                            "<body><h1>Summer Nights</h1></body></html>";

// Every object below the interface that says it has the keyboard focus,
// walked down through the children, as a screen reader looks for it.
QList<QAccessibleInterface *> focusedBelow(QAccessibleInterface *root)
{
    QList<QAccessibleInterface *> focused;
    QList<QAccessibleInterface *> pending{root};
    while (!pending.isEmpty()) {
        QAccessibleInterface *node = pending.takeLast();
        if (node->state().focused)
            focused.append(node);
        for (int i = 0; i < node->childCount(); ++i) {
            if (QAccessibleInterface *child = node->child(i))
                pending.append(child);
        }
    }
    return focused;
}

QString describe(const QList<QAccessibleInterface *> &nodes)
{
    QStringList names;
    for (QAccessibleInterface *node : nodes)
        names
            << QStringLiteral("%1 '%2'").arg(int(node->role())).arg(node->text(QAccessible::Name));
    return names.join(QStringLiteral(", "));
}

} // namespace

// What a screen reader is told of the two web panes, through Qt's
// accessibility interfaces as the platform's bridge reads them: each shows
// its page as a document inside it, and only one object of the window says
// it has the keyboard focus, wherever that is.
class WebPaneAccessibleTest : public QObject
{
    Q_OBJECT
private:
    HttpFixture m_server;
    // Outlives the panes that use it.
    QWebEngineProfile m_profile{QStringLiteral("SorvanePlayer")};
    std::unique_ptr<PaneHost> m_host;

    static QAccessibleInterface *interfaceOf(QObject *object)
    {
        return QAccessible::queryAccessibleInterface(object);
    }
    // The document of the page a pane shows.
    static QAccessibleInterface *documentOf(WebPane *pane)
    {
        QList<QAccessibleInterface *> pending{interfaceOf(pane)};
        while (!pending.isEmpty()) {
            QAccessibleInterface *node = pending.takeFirst();
            if (node->role() == QAccessible::WebDocument)
                return node;
            for (int i = 0; i < node->childCount(); ++i) {
                if (QAccessibleInterface *child = node->child(i))
                    pending.append(child);
            }
        }
        return nullptr;
    }
    static QString documentName(WebPane *pane)
    {
        QAccessibleInterface *document = documentOf(pane);
        return document ? document->text(QAccessible::Name) : QString();
    }

private slots:
    void initTestCase()
    {
        // As a screen reader switches it on; the engine then builds its
        // documents' trees.
        QAccessible::setActive(true);
        m_server.setPages({{"/chat", kChatPage}, {"/ads", kAdsPage}});
        QVERIFY(m_server.listen());
        m_host = std::make_unique<PaneHost>();
        m_host->show();
        QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
        m_host->ads->start(&m_profile, QUrl(QString::fromLatin1(m_server.url("/ads"))));
        m_host->chat->start(&m_profile, QUrl(QString::fromLatin1(m_server.url("/chat"))));
        QTRY_COMPARE_WITH_TIMEOUT(documentName(m_host->chat), QStringLiteral("Chat room"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(documentName(m_host->ads), QStringLiteral("Banner"), 30000);
    }
    void cleanupTestCase() { m_host.reset(); }

    void documentsSitInTheirPanes()
    {
        for (WebPane *pane :
             {static_cast<WebPane *>(m_host->chat), static_cast<WebPane *>(m_host->ads)}) {
            QAccessibleInterface *paneInterface = interfaceOf(pane);
            QCOMPARE(paneInterface->role(), QAccessible::Pane);
            QAccessibleInterface *document = documentOf(pane);
            QVERIFY(document);
            // The pane holds it beside its error panel, in the place of the
            // view.
            QCOMPARE(document->parent(), paneInterface);
            QCOMPARE(paneInterface->child(paneInterface->indexOfChild(document)), document);
            QVERIFY(document->childCount() > 0);
        }
        // The page's own content is there to read.
        QAccessibleInterface *chat = documentOf(m_host->chat);
        QStringList names;
        for (int i = 0; i < chat->childCount(); ++i)
            names << chat->child(i)->text(QAccessible::Name);
        QVERIFY2(names.contains(QStringLiteral("Send")), qPrintable(names.join(u',')));
    }

    void oneObjectHasTheFocus_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("focused");
        // A control of the window: the pages do not say they have it.
        QTest::newRow("field") << "field"
                               << "";
        // A page with nothing focused in it: its document has it.
        QTest::newRow("chat page") << "chat"
                                   << "Chat room";
        QTest::newRow("banner") << "ads"
                                << "Banner";
        // An element of a page: it alone, not its document as well.
        QTest::newRow("chat button") << "send"
                                     << "Send";
    }
    void oneObjectHasTheFocus()
    {
        QFETCH(QString, where);
        QFETCH(QString, focused);
        QWebEngineView *chat = m_host->chat->view();
        if (where == QLatin1String("field")) {
            m_host->other->setFocus();
        } else if (where == QLatin1String("ads")) {
            m_host->ads->view()->setFocus();
        } else {
            chat->setFocus();
            const QString script = where == QLatin1String("send")
                                       ? QStringLiteral("document.getElementById('send').focus()")
                                       : QStringLiteral("document.activeElement.blur()");
            evaluate(chat->page(), script);
        }
        QWidget *expected = chat;
        if (where == QLatin1String("field"))
            expected = m_host->other;
        else if (where == QLatin1String("ads"))
            expected = m_host->ads->view();
        QTRY_VERIFY(expected->hasFocus());
        auto focusedNames = [this] {
            QStringList names;
            for (QAccessibleInterface *node : focusedBelow(interfaceOf(m_host.get())))
                names << node->text(QAccessible::Name);
            return names;
        };
        const QString expectedName =
            where == QLatin1String("field") ? m_host->other->accessibleName() : focused;
        QTRY_COMPARE(focusedNames(), QStringList{expectedName});
        const QList<QAccessibleInterface *> nodes = focusedBelow(interfaceOf(m_host.get()));
        QVERIFY2(nodes.size() == 1, qPrintable(describe(nodes)));
        if (where == QLatin1String("field"))
            QCOMPARE(nodes.constFirst(), interfaceOf(m_host->other));
    }
};

QTEST_MAIN(WebPaneAccessibleTest)
#include "webpaneaccessible_test.moc"
