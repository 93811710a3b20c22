// window.webkit.messageHandlers for every frame of a page: each handler's
// postMessage(body) goes to the top window, where the application's bridge
// picks it up; handlers that answer return a promise of the answer.
(function () {
  'use strict';
  var handlers = /*HANDLERS*/[];
  var pending = {};
  var nextId = 1;

  function send(name, body, id) {
    var message = { name: name, body: body };
    if (id) message.id = id;
    window.top.postMessage({ __nuvaroMessage: message }, '*');
  }

  window.addEventListener('message', function (event) {
    if (event.source !== window.top) return;
    var data = event.data;
    var reply = data && typeof data === 'object' ? data.__nuvaroReply : null;
    if (!reply || typeof reply.id !== 'number') return;
    var entry = pending[reply.id];
    if (!entry) return;
    delete pending[reply.id];
    if (reply.error !== null && reply.error !== undefined) entry.reject(new Error(String(reply.error)));
    else entry.resolve(reply.result);
  }, true);

  var messageHandlers = {};
  handlers.forEach(function (handler) {
    var name = handler[0];
    var replies = handler[1];
    messageHandlers[name] = {
      postMessage: function (body) {
        if (!replies) {
          send(name, body, 0);
          return undefined;
        }
        return new Promise(function (resolve, reject) {
          var id = nextId++;
          pending[id] = { resolve: resolve, reject: reject };
          try {
            send(name, body, id);
          } catch (e) {
            delete pending[id];
            reject(e);
          }
        });
      }
    };
  });
  var webkit = window.webkit && typeof window.webkit === 'object' ? window.webkit : {};
  webkit.messageHandlers = messageHandlers;
  window.webkit = webkit;
})();
