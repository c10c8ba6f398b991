#include "web/chatpane.h"

#include "ui/tfrmsorvane.h"
#include "web/chatpage.h"
#include "web/ueventobject.h"
#include "web/urldecode.h"

#include <QWebEngineView>

ChatEditState ChatEditState::fromVariant(const QVariantMap &map)
{
    ChatEditState state;
    state.editable = map.value(QStringLiteral("editable")).toBool();
    state.secret = map.value(QStringLiteral("secret")).toBool();
    state.selection = map.value(QStringLiteral("selection")).toBool();
    state.undo = map.value(QStringLiteral("undo")).toBool();
    state.selectAll = map.value(QStringLiteral("selectAll")).toBool();
    return state;
}

ChatPane::ChatPane(TfrmSorvane &form, QWebEngineProfile *profile, QObject *parent)
    : QObject(parent)
    , m_form(form)
{
    m_listener = new TEventObject([this] { CaptureChatLink(); }, this);
    // The view owns its page, so the page goes before the shared profile.
    m_page = new ChatPage(profile, m_listener, m_form.WBChat);
    m_form.WBChat->setPage(m_page);

    connect(m_page, &QWebEnginePage::loadStarted, this, [this] {
        m_hasDocument = false;
        m_editState = {};
    });
    connect(m_page, &QWebEnginePage::loadFinished, this, &ChatPane::WBChatDocumentComplete);
    connect(m_listener, &TEventObject::editStateChanged, this, [this](const QVariantMap &state) {
        m_editState = ChatEditState::fromVariant(state);
        emit editStateChanged();
    });
}

ChatPane::~ChatPane()
{
    m_page->disconnect(this);
}

void ChatPane::LoadChat()
{
    m_page->load(QUrl(m_form.station().chatRoomUrl));
}

void ChatPane::WBChatDocumentComplete(bool ok)
{
    if (!ok)
        return;
    m_hasDocument = true;
}

void ChatPane::CaptureChatLink()
{
    if (!m_hasDocument)
        return;
    const HtmlElement &element = m_listener->srcElement();
    const QString previous = FHoverLink;
    FHoverLink.clear();
    // A link without an address, or one that does not decode, leaves
    // nothing recorded.
    if (element.tagName.toLower() == QLatin1String("a") && !element.href.isNull()) {
        if (const std::optional<QString> decoded = UrlDecode(element.href.toString()))
            FHoverLink = *decoded;
    }
    if (FHoverLink != previous)
        emit hoverLinkChanged(FHoverLink);
}

void ChatPane::ExecWB(QWebEnginePage::WebAction action)
{
    if (m_hasDocument)
        m_page->triggerAction(action);
}

void ChatPane::ExecDelete()
{
    if (m_hasDocument)
        m_page->runInProgramWorld(QStringLiteral("document.execCommand('delete');"));
}

void ChatPane::RequestEditState()
{
    if (m_hasDocument)
        m_page->runInProgramWorld(
            QStringLiteral("if (window.__sorvaneEditState) window.__sorvaneEditState();"));
}
