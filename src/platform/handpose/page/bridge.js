// The application's end of the hand-pose page, in a world of its own so that
// no page script can reach the channel: relays frames to the page and what
// the page found back, with window.postMessage.
'use strict';

(() => {
  const origin = window.location.origin;
  let native = null;
  const early = [];
  const deliver = (m) => {
    if (m.kind === 'hands') native.handsFound(Number(m.id), Array.isArray(m.hands) ? m.hands : []);
    else if (m.kind === 'passed') native.framePassedOver(Number(m.id));
    else if (m.kind === 'ready') native.pageReady();
    else if (m.kind === 'failed') native.pageFailed(String(m.message));
    else if (m.kind === 'timings') native.timingsFound(Array.isArray(m.millis) ? m.millis : []);
  };
  window.addEventListener('message', (event) => {
    const m = event.data;
    if (event.source !== window || event.origin !== origin || !m || m.nuvaroHandPose !== true) return;
    if (m.kind === 'frame' || m.kind === 'timeSends') return; // our own
    if (native) deliver(m); else early.push(m);
  });
  new QWebChannel(qt.webChannelTransport, (channel) => {
    const handPose = channel.objects.handPose;
    handPose.frameReady.connect((id, jpeg) => {
      window.postMessage({ nuvaroHandPose: true, kind: 'frame', id, jpeg }, origin);
    });
    handPose.timeSendsRequested.connect((jpegs, rounds) => {
      window.postMessage({ nuvaroHandPose: true, kind: 'timeSends', jpegs, rounds }, origin);
    });
    native = handPose;
    early.splice(0).forEach(deliver);
  });
})();
