// The chat page's bridge: runs in the program's own script world on every
// top document, after qwebchannel.js, and reports to the program's "bridge"
// object.  Page scripts can fake events but not their trust, so only
// trusted ones count.
(function () {
  'use strict';
  var bridge = null;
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
    if (!bridge) return;
    var state = editState();
    var text = JSON.stringify(state);
    if (text === lastState) return;
    lastState = text;
    bridge.reportEditState(state);
  }
  window.addEventListener('mouseover', function (event) {
    if (!bridge || !event.isTrusted) return;
    var element = event.target;
    if (!element || element.nodeType !== 1) return;
    bridge.reportHover(String(element.tagName || ''), element.getAttribute('href'));
  }, true);
  ['focusin', 'focusout', 'input', 'keyup', 'mouseup'].forEach(function (name) {
    window.addEventListener(name, function () { setTimeout(reportEditState, 0); }, true);
  });
  document.addEventListener('selectionchange', reportEditState, true);
  window.addEventListener('load', reportEditState, true);
  window.__sorvaneEditState = function () { lastState = ''; reportEditState(); };
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.bridge;
    reportEditState();
  });
})();
