// The storage page: the signed-in user's usage as the fake service counts it
// (the call the application makes for the same figures).
(function () {
  'use strict';

  function size(bytes) {
    return bytes >= 1e9 ? (bytes / 1e9).toFixed(bytes < 1e10 ? 1 : 0) + ' GB'
                        : (bytes / 1e6).toFixed(bytes < 1e7 ? 1 : 0) + ' MB';
  }

  function token() {
    try {
      var value = JSON.parse(localStorage.getItem('nuvaro_auth_tokens') || 'null');
      return value && typeof value.accessToken === 'string' ? value.accessToken : '';
    } catch (e) {
      return '';
    }
  }

  document.addEventListener('DOMContentLoaded', function () {
    var usage = document.getElementById('usage');
    var bearer = token();
    if (!bearer) {
      usage.textContent = 'Sign in on the local page to see the sample user\u2019s usage.';
      return;
    }
    fetch('/rpc/files_user_quota_status', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + bearer },
      body: '{}'
    })
      .then(function (response) {
        if (!response.ok) throw new Error('the service answered ' + response.status);
        return response.json();
      })
      .then(function (status) {
        usage.textContent = size(status.used_bytes) + ' of ' + size(status.quota_bytes) + ' used';
      })
      .catch(function (error) {
        usage.textContent = 'The usage could not be read: ' + error.message;
      });
  });
})();
