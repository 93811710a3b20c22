// The native end of window.webkit.messageHandlers, in the main frame's
// application world (page scripts cannot reach it). Frames relay their
// messages to the top window with postMessage; the browser stamps each one
// with its sender's origin and window, which is all this bridge trusts.
// Loaded after qwebchannel.js.
(function () {
  'use strict';
  var relay = null;
  var queue = [];
  var waiting = {};
  var nextReplyId = 1;

  function deliver(message) {
    relay.post(message.name, message.body, message.origin, message.mainFrame, message.replyId);
  }

  window.addEventListener('message', function (event) {
    var data = event.data;
    if (!data || typeof data !== 'object' || !data.__nuvaroMessage) return;
    var message = data.__nuvaroMessage;
    if (!message || typeof message.name !== 'string') return;
    var replyId = 0;
    if (typeof message.id === 'number' && event.source) {
      replyId = nextReplyId++;
      waiting[replyId] = { source: event.source, origin: event.origin, id: message.id };
    }
    var relayed = {
      name: message.name,
      body: message.body === undefined ? null : message.body,
      origin: event.origin,
      mainFrame: event.source === window,
      replyId: replyId
    };
    if (relay) deliver(relayed); else queue.push(relayed);
  }, true);

  function onReply(replyId, result, error) {
    var target = waiting[replyId];
    if (!target) return;
    delete waiting[replyId];
    var value = null;
    try {
      value = JSON.parse(result)[0];
    } catch (e) {}
    var reply = { __nuvaroReply: { id: target.id, result: value === undefined ? null : value, error: error || null } };
    try {
      target.source.postMessage(reply, target.origin === 'null' ? '*' : target.origin);
    } catch (e) {}
  }

  // The transport is normally there from the start; a page without a
  // channel (not one of the application's windows) gives up soon.
  var tries = 0;
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) {
      if (++tries < 20) setTimeout(connect, 10);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      relay = channel.objects.nuvaroRelay;
      relay.replied.connect(onReply);
      var pending = queue;
      queue = [];
      pending.forEach(deliver);
    });
  }
  connect();
})();
