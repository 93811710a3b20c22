/*
 * Makes what the engine tests run against: a token with a chosen user id, and a loaded engine page
 * whose room client is replaced by a script. loadEngine() waits for the page before it runs the
 * script, because loading a document would discard globals set earlier. From then on the tests
 * drive the page through those globals.
 */
#include "EngineTestSupport.h"

#include <QByteArray>

namespace nuvaro::test {

QString makeJwt(const QString& userId)
{
    // JWT segments are base64url without padding; the payload below is encoded in the same way.
    const QByteArray header = QByteArray(R"({"alg":"HS256","typ":"JWT"})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QByteArray payload = QStringLiteral(R"({"user_id":"%1","exp":9999999999})").arg(userId).toUtf8().toBase64(
        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The third segment is fixed text and not computed from the other two, so the token serves
    // only where the signature is not checked.
    return QString::fromLatin1(header + '.' + payload + ".c2lnbmF0dXJl");
}

// emit() passes its remaining arguments to each handler registered under the event's name, so
// __agentData() reaches the handlers of DataReceived. An identity that was never added is given
// kind 0 instead of the agent's 4. Setting window.__failConnect makes connect() throw.
const char* const kFakeRoomScript = R"JS(
(function () {
  window.__sent = []; window.__data = []; window.__mics = []; window.__connects = 0;
  var E = { ParticipantConnected: 'pc', ParticipantDisconnected: 'pd', ParticipantAttributesChanged: 'pa',
            DataReceived: 'dr', ActiveSpeakersChanged: 'as', Disconnected: 'dc' };
  function Room() {
    this.handlers = {};
    this.remoteParticipants = new Map();
    this.localParticipant = {
      identity: 'user-local', audioLevel: 0,
      sendText: async function (text, options) { window.__sent.push({ text: text, options: options }); },
      publishData: async function (bytes) { window.__data.push(JSON.parse(new TextDecoder().decode(bytes))); },
      setMicrophoneEnabled: async function (on) { window.__mics.push(on); },
      registerRpcMethod: function (name, handler) { window.__rpc = handler; },
    };
    window.__room = this;
  }
  Room.prototype.on = function (event, handler) { (this.handlers[event] = this.handlers[event] || []).push(handler); return this; };
  Room.prototype.emit = function () {
    var args = Array.prototype.slice.call(arguments);
    (this.handlers[args.shift()] || []).forEach(function (h) { h.apply(null, args); });
  };
  Room.prototype.connect = async function (url, token) {
    window.__connects += 1;
    window.__connectArgs = { url: url, token: token };
    if (window.__failConnect) throw new Error('no room');
  };
  Room.prototype.disconnect = async function () { this.emit('dc'); };
  Room.prototype.registerTextStreamHandler = function () {};
  window.__addAgent = function (identity, state) {
    var agent = { identity: identity, kind: 4, attributes: { 'lk.agent.state': state }, audioLevel: 0 };
    window.__room.remoteParticipants.set(identity, agent);
    window.__room.emit('pc', agent);
    return true;
  };
  window.__agentData = function (object, identity) {
    var p = window.__room.remoteParticipants.get(identity) || { identity: identity, kind: 0 };
    window.__room.emit('dr', new TextEncoder().encode(JSON.stringify(object)), p);
    return true;
  };
  window.LivekitClient = { Room: Room, RoomEvent: E, ParticipantKind: { AGENT: 4 },
                           RpcError: function (code, message) { this.code = code; this.message = message; } };
  return true;
})()
)JS";

bool loadEngine(assistant::KovaEngine& engine)
{
    engine.makePage(true);
    if (!waitUntil([&] { return engine.pageLoaded(); }))
        return false;
    // The script ends by returning true. If it throws, no usable value comes back, and toBool()
    // turns that into false.
    return runInPage(engine.page(), QString::fromUtf8(kFakeRoomScript)).toBool();
}

} // namespace nuvaro::test
