// window.Notification for the application's pages: every notification a page
// makes goes to the application, which shows it on the desktop and tells the
// page when it is clicked or replaced. Runs at document start in the main
// frame, and acts only on https documents of the ORIGINS whose window has the
// "nuvaroNotify" handler.
(function () {
  'use strict';
  var ORIGINS = /*ORIGINS*/[];
  var permission = /*PERMISSION*/'default';
  if (location.protocol !== 'https:' || ORIGINS.indexOf(location.origin) < 0) return;
  // Taken now, before the page's own scripts run.
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nuvaroNotify;
  var postMessage = handler && handler.postMessage;
  if (typeof postMessage !== 'function') return;

  var live = new Map();
  var prefix = Math.random().toString(36).slice(2, 10);
  var sequence = 0;

  function send(body) {
    try {
      return Promise.resolve(postMessage.call(handler, body));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function adopt(answer) {
    if (typeof answer === 'string' && answer) permission = answer;
  }

  function refresh() {
    send({ op: 'permission' }).then(adopt, function () {});
  }

  function raise(notification, type) {
    var event;
    try {
      event = new Event(type);
      notification.dispatchEvent(event);
    } catch (e) {}
    var own = notification['on' + type];
    if (typeof own === 'function') {
      try {
        own.call(notification, event);
      } catch (e) {
        // The page's own error, reported outside the bridge.
        setTimeout(function () { throw e; }, 0);
      }
    }
  }

  function text(value) {
    return value === null || value === undefined ? '' : String(value);
  }

  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      if (arguments.length === 0) throw new TypeError("Failed to construct 'Notification': 1 argument required.");
      var o = options === null || options === undefined ? {} : Object(options);
      var id = prefix + '-' + (++sequence);
      Object.defineProperty(this, '_nuvaroID', { value: id, enumerable: false });
      this.title = String(title);
      this.body = text(o.body);
      this.tag = text(o.tag);
      this.icon = text(o.icon);
      this.data = o.data === undefined ? null : o.data;
      this.silent = !!o.silent;
      this.requireInteraction = !!o.requireInteraction;
      this.onclick = null;
      this.onshow = null;
      this.onclose = null;
      this.onerror = null;
      var self = this;
      if (permission !== 'granted') {
        setTimeout(function () { raise(self, 'error'); }, 0);
        return;
      }
      live.set(id, this);
      var data = this.data;
      var url = data !== null && typeof data === 'object' && typeof data.url === 'string' ? data.url : '';
      send({
        op: 'show', id: id, title: this.title, body: this.body, tag: this.tag, silent: this.silent,
        requireInteraction: this.requireInteraction, url: url
      }).then(function (shown) {
        if (shown === true) {
          raise(self, 'show');
        } else {
          live.delete(id);
          raise(self, 'error');
        }
      }, function () {
        live.delete(id);
        raise(self, 'error');
      });
    }

    close() {
      var id = this._nuvaroID;
      if (!live.has(id)) return;
      live.delete(id);
      send({ op: 'close', id: id }).catch(function () {});
      raise(this, 'close');
    }

    static get permission() { return permission; }
    static get maxActions() { return 0; }

    static requestPermission(callback) {
      var answer = send({ op: 'request' }).then(function (value) {
        adopt(value);
        return permission;
      }, function () {
        return permission;
      });
      if (typeof callback === 'function') answer.then(function (value) { callback(value); });
      return answer;
    }
  }

  Object.defineProperty(window, 'Notification', {
    value: Notification, writable: true, configurable: true, enumerable: false
  });
  // The application's way back in: a click or a close of notification `id`.
  Object.defineProperty(window, '__nuvaroNotify', {
    value: function (id, type) {
      var notification = live.get(id);
      if (!notification) return false;
      if (type === 'click' || type === 'close') live.delete(id);
      raise(notification, type);
      return true;
    },
    writable: false, enumerable: false, configurable: false
  });

  refresh();
  window.addEventListener('focus', refresh);
})();
