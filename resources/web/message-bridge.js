// The native end of window.webkit.messageHandlers, in the main frame's
// application world (page scripts cannot reach it). Frames relay their
// messages to the top window with postMessage; the browser stamps each one
// with its sender's origin and window, which is all this bridge trusts: it
// relays only events the browser delivered (a page can build a MessageEvent
// with any origin and source, but not a trusted one), only while this top
// document is one of the application's own origins (never data:, nor a
// blob: or page of another site), and no body larger than MAX_BYTES of JSON
// text. Every relayed message costs the application's main thread, in
// proportion to its size, so the traffic is limited in messages and in
// bytes: each sending origin (all of whose frames share one allowance, as
// do all opaque origins) gets BURST messages and BYTE_BURST bytes at once
// and RATE messages and BYTE_RATE bytes a second after that, and the frames
// of this page together, whatever their origins, get as much again (the top
// document's own messages count only against its origin, so frames cannot
// starve it). Loaded after qwebchannel.js.
(function () {
  'use strict';
  var ORIGINS = /*ORIGINS*/[];
  var MAX_BYTES = /*MAX_BYTES*/0;
  var RATE = /*RATE*/0;
  var BURST = /*BURST*/0;
  var BYTE_RATE = /*BYTE_RATE*/0;
  var BYTE_BURST = /*BYTE_BURST*/0;
  if (ORIGINS.indexOf(location.origin) < 0) return;
  var relay = null;
  var queue = [];
  var waiting = {};
  var nextReplyId = 1;

  function deliver(message) {
    relay.post(message.name, message.body, message.origin, message.mainFrame, message.replyId);
  }

  // The bytes of `text` as a JSON string in UTF-8, or a little more (a
  // control character counts as its longest escape, a surrogate as three).
  function textBytes(text, limit) {
    // Every UTF-16 unit takes at least one byte: no need to walk a longer text.
    if (text.length > limit) return limit + 1;
    var total = 2;
    for (var i = 0; i < text.length; ++i) {
      var c = text.charCodeAt(i);
      if (c < 0x20) total += 6;
      else if (c === 0x22 || c === 0x5c) total += 2;
      else if (c < 0x80) total += 1;
      else if (c < 0x800) total += 2;
      else total += 3;
    }
    return total;
  }

  // An upper bound of the body's JSON length in bytes, or -1 once it passes
  // `limit` (the walk stops there, whatever the body's size).
  function sizeOf(value, limit) {
    var total = 0;
    var stack = [value];
    var seen = new Set();
    while (stack.length) {
      var item = stack.pop();
      if (typeof item === 'string') total += textBytes(item, limit);
      else if (item === null || typeof item !== 'object') total += 24;
      else {
        if (seen.has(item)) return -1; // not JSON
        seen.add(item);
        var keys = Object.keys(item);
        total += 2 + keys.length;
        for (var i = 0; i < keys.length && total <= limit; ++i) {
          total += textBytes(keys[i], limit) + 1;
          stack.push(item[keys[i]]);
        }
      }
      if (total > limit) return -1;
    }
    return total;
  }

  // A token bucket of messages and one of bytes.
  function Allowance() {
    this.messages = BURST;
    this.bytes = BYTE_BURST;
    this.at = performance.now();
  }
  Allowance.prototype.refill = function (now) {
    var seconds = Math.max(0, now - this.at) / 1000;
    this.messages = Math.min(BURST, this.messages + seconds * RATE);
    this.bytes = Math.min(BYTE_BURST, this.bytes + seconds * BYTE_RATE);
    this.at = now;
  };
  Allowance.prototype.allows = function (bytes) {
    return this.messages >= 1 && this.bytes >= bytes;
  };
  Allowance.prototype.take = function (bytes) {
    this.messages -= 1;
    this.bytes -= bytes;
  };

  // By sending origin, and the one of all frames of this page.
  var allowances = new Map();
  var frames = new Allowance();
  // Whether a message of `name` and `body` from `origin` may go, taking its
  // share of the allowances when it may. Its body is measured only when a
  // message is left, and only as far as the bytes left (and MAX_BYTES):
  // refusing a flood costs little however large its messages.
  function admit(origin, fromTop, name, body) {
    var now = performance.now();
    var own = allowances.get(origin);
    if (!own) {
      own = new Allowance();
      allowances.set(origin, own);
    }
    own.refill(now);
    frames.refill(now);
    if (!own.allows(name.length) || (!fromTop && !frames.allows(name.length))) return false;
    var room = (fromTop ? own.bytes : Math.min(own.bytes, frames.bytes)) - name.length;
    var bytes = sizeOf(body, Math.min(MAX_BYTES, room));
    if (bytes < 0) return false;
    bytes += name.length;
    own.take(bytes);
    if (!fromTop) frames.take(bytes);
    return true;
  }

  function refuse(event, message) {
    if (typeof message.id === 'number' && event.source) {
      try {
        event.source.postMessage({ __nuvaroReply: { id: message.id, result: null, error: 'refused' } },
                                 event.origin === 'null' ? '*' : event.origin);
      } catch (e) {}
    }
  }

  window.addEventListener('message', function (event) {
    if (!event.isTrusted) return;
    var data = event.data;
    if (!data || typeof data !== 'object' || !data.__nuvaroMessage) return;
    var message = data.__nuvaroMessage;
    if (!message || typeof message.name !== 'string' || message.name.length > 256) return;
    // Refused before it leaves the renderer; a promise is told so.
    if (!admit(String(event.origin), event.source === window, message.name, message.body)) {
      refuse(event, message);
      return;
    }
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
