// Keeps the web app's stored sign-in and the application's copy in step:
// restores the application's copy when the page lost it, and reports every
// change the page makes. Runs at document start in the web app's main frame,
// and only in documents of the web app's own origin (https, host and port).
(function () {
  'use strict';
  var ORIGIN = /*ORIGIN*/'';
  var KEY = /*KEY*/'';
  var HANDLER = /*HANDLER*/'';
  var seed = /*SEED*/null;
  if (location.origin !== ORIGIN) return;

  var path = location.pathname;
  var isLoginPage = path === '/login' || path.indexOf('/login/') === 0;
  var storage;
  try {
    storage = window.localStorage;
  } catch (e) {
    return;
  }

  // Taken now, before the page's own scripts run.
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[HANDLER];
  var postMessage = handler && handler.postMessage;
  function post(message) {
    try {
      postMessage.call(handler, message);
    } catch (e) {}
  }

  try {
    var cur = storage.getItem(KEY);
    if (cur === null) {
      if (seed !== null) {
        if (isLoginPage) post({ op: 'remove' });
        else storage.setItem(KEY, seed);
      }
    } else if (cur !== seed) {
      post({ op: 'set', value: cur });
    }
  } catch (e) {}

  var proto = Storage.prototype;
  var setItem = proto.setItem;
  var removeItem = proto.removeItem;
  var clear = proto.clear;
  proto.setItem = function (key, value) {
    var result = setItem.apply(this, arguments);
    if (this === storage && String(key) === KEY) post({ op: 'set', value: String(value) });
    return result;
  };
  proto.removeItem = function (key) {
    var result = removeItem.apply(this, arguments);
    if (this === storage && String(key) === KEY) post({ op: 'remove' });
    return result;
  };
  proto.clear = function () {
    var result = clear.apply(this, arguments);
    if (this === storage) post({ op: 'remove' });
    return result;
  };
})();
