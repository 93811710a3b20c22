// The local page's behaviour: the sign-in as the web app keeps it (one JSON
// text in local storage, which the application mirrors into the keychain),
// a web notification, and the actions a link may ask for (?do=sign-in,notify).
(function () {
  'use strict';
  var KEY = 'nuvaro_auth_tokens';

  function $(id) { return document.getElementById(id); }

  function session() {
    try {
      var value = JSON.parse(localStorage.getItem(KEY) || 'null');
      return value && typeof value.accessToken === 'string' && value.accessToken ? value : null;
    } catch (e) {
      return null;
    }
  }

  function render() {
    var s = session();
    var user = s && s.userData ? s.userData : {};
    $('state').textContent = s ? 'Signed in as ' + (user.name || user.id || 'the sample user') +
      (user.email ? ' (' + user.email + ')' : '') : 'Signed out';
    document.body.dataset.signedIn = s ? 'yes' : 'no';
    $('sign-in').disabled = !!s;
    $('sign-out').disabled = !s;
    $('permission').textContent = typeof Notification === 'function' ? Notification.permission : 'unavailable';
    $('outside-link').textContent = location.origin + '/?do=notify';
  }

  // The fake service answers the sample user's sign-in; the page stores it
  // where the web app does.
  function signIn() {
    return fetch('/rpc/local_sign_in', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })
      .then(function (response) {
        if (!response.ok) throw new Error('the sign-in answered ' + response.status);
        return response.json();
      })
      .then(function (value) {
        localStorage.setItem(KEY, JSON.stringify(value));
        render();
      })
      .catch(function (error) {
        $('state').textContent = 'Sign-in failed: ' + error.message;
      });
  }

  function signOut() {
    localStorage.removeItem(KEY);
    render();
  }

  function notify() {
    if (typeof Notification !== 'function') {
      $('notification-state').textContent = 'No notifications in this window.';
      return Promise.resolve();
    }
    return Promise.resolve(Notification.requestPermission()).then(function (permission) {
      render();
      if (permission !== 'granted') {
        $('notification-state').textContent = 'Notifications are ' + permission + ' (no notification server?).';
        return;
      }
      var n = new Notification('Hello from the local Nuvaro', {
        body: 'A web notification of the local page. Click it to come back here.',
        tag: 'local-hello',
        data: { url: location.origin + '/?from=notification' }
      });
      n.onshow = function () { $('notification-state').textContent = 'Shown on the desktop.'; };
      n.onclick = function () { $('notification-state').textContent = 'Clicked.'; };
      n.onerror = function () { $('notification-state').textContent = 'The desktop did not show it.'; };
    });
  }

  var actions = { 'sign-in': signIn, 'sign-out': signOut, notify: notify };

  document.addEventListener('DOMContentLoaded', function () {
    $('sign-in').addEventListener('click', signIn);
    $('sign-out').addEventListener('click', signOut);
    $('notify').addEventListener('click', notify);
    render();
    // The link's actions, one after the other.
    var asked = (new URLSearchParams(location.search).get('do') || '').split(',');
    asked.reduce(function (done, name) {
      var action = Object.prototype.hasOwnProperty.call(actions, name) ? actions[name] : null;
      return action ? done.then(action) : done;
    }, Promise.resolve());
  });
})();
