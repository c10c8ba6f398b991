(function () {
  'use strict';
  var list = document.getElementById('messages');
  var form = document.getElementById('compose');
  var nameBox = document.getElementById('name');
  var textBox = document.getElementById('text');
  var lastId = 0;
  var linkPattern = /\bhttps?:\/\/[^\s<>"']+/g;

  // Messages are text: they are put into the page as text nodes, and only
  // http and https addresses become links.
  function appendText(parent, text) {
    var at = 0;
    text.replace(linkPattern, function (url, offset) {
      if (offset > at) parent.appendChild(document.createTextNode(text.slice(at, offset)));
      var link = document.createElement('a');
      link.setAttribute('href', url);
      link.textContent = url;
      parent.appendChild(link);
      at = offset + url.length;
      return url;
    });
    if (at < text.length) parent.appendChild(document.createTextNode(text.slice(at)));
  }

  function show(message) {
    var item = document.createElement('li');
    var when = document.createElement('span');
    when.className = 'when';
    var time = new Date(message.time * 1000);
    when.textContent = ('0' + time.getHours()).slice(-2) + ':' + ('0' + time.getMinutes()).slice(-2);
    var who = document.createElement('span');
    who.className = 'who';
    who.textContent = message.name + ':';
    item.appendChild(when);
    item.appendChild(who);
    appendText(item, message.text);
    list.appendChild(item);
    lastId = Math.max(lastId, message.id);
  }

  function showAll(messages) {
    if (!messages.length) return;
    var atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
    messages.forEach(show);
    if (atBottom) list.scrollTop = list.scrollHeight;
  }

  // The server sends each message when it is posted: between messages the
  // page does nothing and changes nothing.  A connection that breaks, or
  // never came up, is made again a little later, from the last message the
  // page has.
  function listen() {
    var scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    var socket = new WebSocket(scheme + location.host + '/api/messages/socket?after=' + lastId);
    socket.onmessage = function (event) {
      var data;
      try { data = JSON.parse(event.data); } catch (e) { return; }
      if (data && data.messages) showAll(data.messages.filter(function (m) { return m.id > lastId; }));
    };
    socket.onclose = function () { setTimeout(listen, 3000); };
  }

  form.addEventListener('submit', function (event) {
    event.preventDefault();
    var text = textBox.value.trim();
    if (!text) return;
    fetch('/api/messages', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: nameBox.value.trim(), text: text })
    }).then(function () { textBox.value = ''; });
  });

  listen();
})();
