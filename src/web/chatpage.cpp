/*
 * Links the chat document to the program in both directions. A script injected into each top
 * document reports through a web channel to the bridge object, whose signals become the stored
 * link and edit state. Load signals switch m_hasDocument, which decides whether links are recorded
 * and whether commands go out to the document.
 */
#include "web/chatpage.h"

#include "web/chatbridge.h"
#include "web/urldecode.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace {

QString readResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // A resource that cannot be opened gives an empty string, so the joined script merely lacks
    // that part.
    return QString::fromUtf8(file.readAll());
}

} // namespace

ChatEditState ChatEditState::fromVariant(const QVariantMap &map)
{
    ChatEditState state;
    // A key missing from the map yields an invalid QVariant, which toBool() turns into false.
    state.editable = map.value(QStringLiteral("editable")).toBool();
    state.secret = map.value(QStringLiteral("secret")).toBool();
    state.selection = map.value(QStringLiteral("selection")).toBool();
    state.undo = map.value(QStringLiteral("undo")).toBool();
    state.selectAll = map.value(QStringLiteral("selectAll")).toBool();
    return state;
}

ChatPage::ChatPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
    , m_bridge(new ChatBridge(this))
    , m_channel(new QWebChannel(this))
{
    // A third party's page never reads the clipboard.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    // The window never shows the page's icon.
    settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);

    m_channel->registerObject(QStringLiteral("bridge"), m_bridge);
    // The channel's transport object exists only in the world named here, so it must be the world
    // the bridge script runs in.
    setWebChannel(m_channel, QWebEngineScript::ApplicationWorld);
    installBridgeScript();

    connect(this, &QWebEnginePage::loadStarted, this, [this] {
        // The edit state is reset without emitting editStateChanged, and m_hoverLink stays until a
        // later hover report replaces it.
        m_hasDocument = false;
        m_editState = {};
    });
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // After a failed load the flag stays false, as loadStarted left it.
        if (ok)
            m_hasDocument = true;
    });
    connect(m_bridge, &ChatBridge::hovered, this, &ChatPage::captureLink);
    connect(m_bridge, &ChatBridge::editStateChanged, this, [this](const QVariantMap &state) {
        m_editState = ChatEditState::fromVariant(state);
        emit editStateChanged();
    });
}

ChatPage::~ChatPage()
{
    // The engine may still report on the page while it goes.
    disconnect(this, nullptr, this, nullptr);
}

void ChatPage::installBridgeScript()
{
    // Only the top document is watched: the frames' documents have their
    // own events, which never reach it.
    QWebEngineScript script;
    script.setName(QStringLiteral("sorvane-chat-bridge"));
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(false);
    // The channel library goes first so that QWebChannel is defined when the code after it runs.
    script.setSourceCode(readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
                         readResource(QStringLiteral(":/web/chatbridge.js")));
    scripts().insert(script);
}

void ChatPage::captureLink(const QString &tagName, const QVariant &href)
{
    if (!m_hasDocument)
        return;
    m_hoverLink.clear();
    // A link without an address, or one that does not decode, leaves
    // nothing recorded.
    if (tagName.toLower() == QLatin1String("a") && !href.isNull()) {
        if (const std::optional<QString> decoded = UrlDecode(href.toString()))
            m_hoverLink = *decoded;
    }
}

void ChatPage::runEditCommand(QWebEnginePage::WebAction action)
{
    if (m_hasDocument)
        triggerAction(action);
}

void ChatPage::deleteSelection()
{
    if (m_hasDocument)
        runInProgramWorld(QStringLiteral("document.execCommand('delete');"));
}

void ChatPage::requestEditState()
{
    // The script runs asynchronously: right after this call editState() still returns the old
    // state. The test on the function makes the call harmless where it is not defined.
    if (m_hasDocument)
        runInProgramWorld(
            QStringLiteral("if (window.__sorvaneEditState) window.__sorvaneEditState();"));
}

void ChatPage::runInProgramWorld(const QString &script)
{
    // Each world has its own globals, so a function defined by the injected script is visible only
    // from the same world.
    runJavaScript(script, QWebEngineScript::ApplicationWorld);
}
