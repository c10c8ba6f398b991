#include "web/chatpage.h"

#include "web/ueventobject.h"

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
    return QString::fromUtf8(file.readAll());
}

// Runs in the program's own script world on every top document.  Page
// scripts can fake events but not their trust, so only trusted ones count.
const char *const kBridgeScript = R"JS(
(function () {
  'use strict';
  var listener = null;
  var lastState = '';
  function isEditable(el) {
    if (!el) return false;
    if (el.isContentEditable) return true;
    var tag = (el.tagName || '').toLowerCase();
    if (tag === 'textarea') return !el.readOnly && !el.disabled;
    if (tag === 'input') {
      var type = (el.getAttribute('type') || 'text').toLowerCase();
      var texts = ['text', 'search', 'url', 'tel', 'email', 'password', 'number'];
      return texts.indexOf(type) >= 0 && !el.readOnly && !el.disabled;
    }
    return false;
  }
  function editState() {
    var active = document.activeElement;
    var tag = active ? (active.tagName || '').toLowerCase() : '';
    var selection = false;
    if (tag === 'input' || tag === 'textarea') {
      try { selection = active.selectionStart !== active.selectionEnd; } catch (e) { selection = false; }
    } else {
      var s = window.getSelection();
      selection = !!s && !s.isCollapsed && s.toString().length > 0;
    }
    var undo = false, selectAll = false;
    try { undo = document.queryCommandEnabled('undo'); } catch (e) {}
    try { selectAll = document.queryCommandEnabled('selectAll'); } catch (e) {}
    return {
      editable: isEditable(active),
      secret: tag === 'input' && (active.getAttribute('type') || '').toLowerCase() === 'password',
      selection: selection,
      undo: undo,
      selectAll: selectAll
    };
  }
  function reportEditState() {
    if (!listener) return;
    var state = editState();
    var text = JSON.stringify(state);
    if (text === lastState) return;
    lastState = text;
    listener.EditStateChanged(state);
  }
  window.addEventListener('mouseover', function (event) {
    if (!listener || !event.isTrusted) return;
    var element = event.target;
    if (!element || element.nodeType !== 1) return;
    listener.Invoke(0, String(element.tagName || ''), element.getAttribute('href'));
  }, true);
  ['focusin', 'focusout', 'input', 'keyup', 'mouseup'].forEach(function (name) {
    window.addEventListener(name, function () { setTimeout(reportEditState, 0); }, true);
  });
  document.addEventListener('selectionchange', reportEditState, true);
  window.addEventListener('load', reportEditState, true);
  window.__sorvaneEditState = function () { lastState = ''; reportEditState(); };
  new QWebChannel(qt.webChannelTransport, function (channel) {
    listener = channel.objects.listener;
    reportEditState();
  });
})();
)JS";

} // namespace

ChatPage::ChatPage(QWebEngineProfile *profile, TEventObject *listener, QObject *parent)
    : QWebEnginePage(profile, parent)
    , m_channel(new QWebChannel(this))
{
    static_assert(kWorld == QWebEngineScript::ApplicationWorld);
    // A third party's page never reads the clipboard.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);

    m_channel->registerObject(QStringLiteral("listener"), listener);
    setWebChannel(m_channel, QWebEngineScript::ApplicationWorld);

    // Only the top document is watched: the frames' documents have their
    // own events, which never reach it.
    QWebEngineScript bridge;
    bridge.setName(QStringLiteral("sorvane-chat-bridge"));
    bridge.setWorldId(QWebEngineScript::ApplicationWorld);
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setRunsOnSubFrames(false);
    bridge.setSourceCode(readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
                         QString::fromUtf8(kBridgeScript));
    scripts().insert(bridge);
}

void ChatPage::runInProgramWorld(const QString &script)
{
    runJavaScript(script, QWebEngineScript::ApplicationWorld);
}
