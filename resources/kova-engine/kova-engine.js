// The assistant's engine page: joins the agent's real-time room with the
// room client (the global LivekitClient, read at each connect) and reports
// to the application through the "kovaEngine" message handler. Every method
// of window.kovaEngine returns a promise; a rejection is a failure.
//
// Reports: "_state" (loaded, ready, agent_left, disconnected), "_log",
// "_transcript", "_agent_state", "_mic", "_speaking", "_levels" (at most 20
// a second), and each data message of the room's agent, unchanged. No
// report carries a token.
(function () {
  'use strict';

  var AUTH_METHOD = 'kova.auth.v1';
  var CHAT_TOPIC = 'lk.chat';
  var TRANSCRIPTION_TOPIC = 'lk.transcription';
  var AGENT_STATE_ATTRIBUTE = 'lk.agent.state';
  var AGENT_JOIN_TIMEOUT_MS = 20000;
  var AGENT_READY_GRACE_MS = 1500;
  var LEVELS_INTERVAL_MS = 50;

  function post(message) {
    try {
      window.webkit.messageHandlers.kovaEngine.postMessage(message);
    } catch (e) {
      // No bridge: nobody to tell.
    }
  }
  function log(text) { post({ type: '_log', text: String(text) }); }
  function state(name) { post({ type: '_state', state: name }); }

  var room = null;
  var jwt = null;
  var connected = false;
  var agent = null;
  var readySent = false;
  var joinTimer = null;
  var graceTimer = null;
  var levelsTimer = null;
  var lastLevels = '';

  function isAgent(participant) {
    if (!participant) return false;
    var lk = window.LivekitClient;
    if (participant.isAgent === true) return true;
    return !!(lk && lk.ParticipantKind && participant.kind === lk.ParticipantKind.AGENT);
  }

  function clearTimers() {
    if (joinTimer) clearTimeout(joinTimer);
    if (graceTimer) clearTimeout(graceTimer);
    if (levelsTimer) clearInterval(levelsTimer);
    joinTimer = graceTimer = levelsTimer = null;
  }

  function agentStateOf(participant) {
    var attributes = (participant && participant.attributes) || {};
    return typeof attributes[AGENT_STATE_ATTRIBUTE] === 'string' ? attributes[AGENT_STATE_ATTRIBUTE] : '';
  }

  // "ready" once the room is joined and the agent is there with a state past
  // its start, or a short grace after it joined.
  function maybeReady() {
    if (!connected || !agent || readySent) return;
    var s = agentStateOf(agent);
    if (s && s !== 'initializing') {
      readySent = true;
      if (graceTimer) clearTimeout(graceTimer);
      graceTimer = null;
      state('ready');
    } else if (!graceTimer) {
      graceTimer = setTimeout(function () {
        graceTimer = null;
        if (connected && agent && !readySent) {
          readySent = true;
          state('ready');
        }
      }, AGENT_READY_GRACE_MS);
    }
  }

  function agentJoined(participant) {
    if (agent || !isAgent(participant)) return;
    agent = participant;
    if (joinTimer) clearTimeout(joinTimer);
    joinTimer = null;
    var s = agentStateOf(participant);
    if (s) post({ type: '_agent_state', state: s });
    maybeReady();
  }

  function agentLeft(participant) {
    if (!agent || participant !== agent) return;
    agent = null;
    readySent = false;
    state('agent_left');
  }

  function startLevels() {
    if (levelsTimer) clearInterval(levelsTimer);
    levelsTimer = setInterval(function () {
      if (!room) return;
      var user = room.localParticipant ? Number(room.localParticipant.audioLevel) || 0 : 0;
      var kova = agent ? Number(agent.audioLevel) || 0 : 0;
      var key = kova.toFixed(3) + ',' + user.toFixed(3);
      if (key === lastLevels) return;
      lastLevels = key;
      post({ type: '_levels', kova: kova, user: user });
    }, LEVELS_INTERVAL_MS);
  }

  function watch(lk, r) {
    var E = lk.RoomEvent;
    r.on(E.ParticipantConnected, function (p) { if (r === room) agentJoined(p); });
    r.on(E.ParticipantDisconnected, function (p) { if (r === room) agentLeft(p); });
    r.on(E.ParticipantAttributesChanged, function (changed, p) {
      if (r !== room || !p || p !== agent) return;
      if (changed && typeof changed[AGENT_STATE_ATTRIBUTE] === 'string') {
        post({ type: '_agent_state', state: changed[AGENT_STATE_ATTRIBUTE] });
        maybeReady();
      }
    });
    r.on(E.DataReceived, function (payload, participant) {
      if (r !== room || !participant || participant !== agent) return;
      var message;
      try {
        message = JSON.parse(new TextDecoder().decode(payload));
      } catch (e) {
        log('agent data that is not JSON');
        return;
      }
      if (message && typeof message === 'object' && !Array.isArray(message) && typeof message.type === 'string')
        post(message);
    });
    r.on(E.ActiveSpeakersChanged, function (speakers) {
      if (r !== room) return;
      var local = r.localParticipant;
      post({ type: '_speaking', user: (speakers || []).indexOf(local) >= 0 });
    });
    r.on(E.Disconnected, function () {
      if (r !== room) return;
      room = null;
      connected = false;
      agent = null;
      readySent = false;
      clearTimers();
      post({ type: '_mic', on: false });
      state('disconnected');
    });
    if (typeof r.registerTextStreamHandler === 'function') {
      r.registerTextStreamHandler(TRANSCRIPTION_TOPIC, function (reader, info) {
        var identity = info && info.identity;
        var who = r.localParticipant && identity === r.localParticipant.identity ? 'user' : 'agent';
        var attributes = (reader.info && reader.info.attributes) || {};
        var id = attributes['lk.segment_id'] || (reader.info && reader.info.id) || '';
        var isFinal = attributes['lk.transcription_final'] === 'true';
        reader.readAll().then(function (text) {
          post({ type: '_transcript', who: who, id: String(id), text: String(text), final: isFinal });
        }, function () { log('a transcript could not be read'); });
      });
    }
    if (r.localParticipant && typeof r.localParticipant.registerRpcMethod === 'function') {
      // Only the room's agent gets the user's token.
      r.localParticipant.registerRpcMethod(AUTH_METHOD, function (data) {
        var caller = data && data.callerIdentity;
        if (!agent || caller !== agent.identity || !jwt)
          return Promise.reject(new lk.RpcError(1403, 'not allowed'));
        return Promise.resolve(JSON.stringify({ jwt: jwt }));
      });
    }
  }

  function ensureRoom() {
    if (!room || !connected) throw new Error('not connected');
    return room;
  }

  window.kovaEngine = {
    connect: async function (o) {
      var lk = window.LivekitClient;
      if (!lk || !lk.Room) throw new Error('the room client is missing');
      if (!o || typeof o.url !== 'string' || typeof o.token !== 'string') throw new Error('bad connect arguments');
      if (room) {
        var old = room;
        room = null;
        connected = false;
        clearTimers();
        try { await old.disconnect(); } catch (e) { /* gone already */ }
      }
      jwt = typeof o.jwt === 'string' ? o.jwt : null;
      agent = null;
      readySent = false;
      var r = new lk.Room({ adaptiveStream: false, dynacast: false });
      room = r;
      watch(lk, r);
      try {
        await r.connect(o.url, o.token, { autoSubscribe: true });
      } catch (e) {
        if (room === r) room = null;
        // The error's own text may quote the server's address with the token.
        log('connect failed: ' + (e && typeof e.name === 'string' ? e.name : 'error') +
            (e && typeof e.reason === 'number' ? ' (reason ' + e.reason + ')' : ''));
        throw new Error('connect failed');
      }
      if (room !== r) throw new Error('superseded');
      connected = true;
      log('joined the room');
      startLevels();
      var present = r.remoteParticipants ? Array.from(r.remoteParticipants.values()) : [];
      present.forEach(agentJoined);
      if (!agent) {
        joinTimer = setTimeout(function () {
          joinTimer = null;
          if (room === r && !agent) {
            log('the agent did not join');
            state('agent_left');
          }
        }, AGENT_JOIN_TIMEOUT_MS);
      }
      return true;
    },

    send: async function (text, clientId, extras) {
      var r = ensureRoom();
      var attributes = { client_id: String(clientId) };
      if (extras && typeof extras === 'object') attributes.extras = JSON.stringify(extras);
      await r.localParticipant.sendText(String(text), { topic: CHAT_TOPIC, attributes: attributes });
      return true;
    },

    respond: async function (obj) {
      var r = ensureRoom();
      var bytes = new TextEncoder().encode(JSON.stringify(obj));
      await r.localParticipant.publishData(bytes, { reliable: true });
      return true;
    },

    setMic: async function (on) {
      var r = ensureRoom();
      await r.localParticipant.setMicrophoneEnabled(!!on);
      post({ type: '_mic', on: !!on });
      return true;
    },

    refreshJwt: async function (fresh) {
      if (typeof fresh !== 'string' || !fresh) throw new Error('no token');
      jwt = fresh;
      return true;
    },

    disconnect: async function () {
      var r = room;
      if (!r) return true;
      await r.disconnect();
      return true;
    },
  };

  state('loaded');
})();
