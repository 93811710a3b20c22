// The page side of the hand-pose detector: MediaPipe Hands on the frames the
// application sends. Talks to the application's bridge (in a world of its
// own) with window.postMessage only.
'use strict';

(() => {
  const origin = window.location.origin;
  const post = (message) => window.postMessage(Object.assign({ nuvaroHandPose: true }, message), origin);
  const fail = (what, error) => post({ kind: 'failed', message: what + ': ' + String(error && error.message || error) });

  // MediaPipe needs WebGL; say so plainly rather than let it fail deep inside.
  const probe = document.createElement('canvas');
  if (!probe.getContext('webgl2') && !probe.getContext('webgl')) {
    fail('hand-pose detection needs WebGL', 'the web engine offers none here');
    return;
  }

  let hands;
  try {
    // Every file comes from this page's own server.
    hands = new Hands({ locateFile: (file) => file });
    hands.setOptions({ maxNumHands: 2, modelComplexity: 0, selfieMode: false,
                       minDetectionConfidence: 0.5, minTrackingConfidence: 0.5 });
  } catch (error) {
    fail('MediaPipe Hands did not load', error);
    return;
  }

  let pending = null; // resolves with the hands of the frame being sent
  hands.onResults((results) => {
    const found = (results.multiHandLandmarks || []).map((landmarks, i) => ({
      score: (results.multiHandedness && results.multiHandedness[i]) ? results.multiHandedness[i].score : 0,
      landmarks: landmarks.map((p) => [p.x, p.y]),
    }));
    if (pending) {
      const resolve = pending;
      pending = null;
      resolve(found);
    }
  });

  const decode = (jpegBase64) => {
    const text = atob(jpegBase64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    // A page that is not shown never resolves img.decode(); this works.
    return createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
  };

  const analyse = async (bitmap) => {
    const found = new Promise((resolve) => { pending = resolve; });
    await hands.send({ image: bitmap });
    return found;
  };

  let busy = Promise.resolve();
  window.addEventListener('message', (event) => {
    const m = event.data;
    if (event.source !== window || !m || m.nuvaroHandPose !== true) return;
    if (m.kind === 'frame') {
      busy = busy.then(async () => {
        let found = [];
        try {
          const bitmap = await decode(m.jpeg);
          found = await analyse(bitmap);
          bitmap.close();
        } catch (error) {
          console.warn('hand pose: frame ' + m.id + ': ' + error);
        }
        post({ kind: 'hands', id: m.id, hands: found });
      });
    } else if (m.kind === 'timeSends') {
      // MediaPipe's own pace on frames already decoded, for the benchmarks:
      // a picture of its own for every send, as camera frames are.
      busy = busy.then(async () => {
        const millis = [];
        try {
          const rounds = [];
          for (let round = 0; round < m.rounds; ++round) rounds.push(await Promise.all(m.jpegs.map(decode)));
          for (const bitmaps of rounds) {
            for (const bitmap of bitmaps) {
              const start = performance.now();
              await analyse(bitmap);
              millis.push(performance.now() - start);
              bitmap.close();
            }
          }
        } catch (error) {
          console.warn('hand pose: timing: ' + error);
        }
        post({ kind: 'timings', millis });
      });
    }
  });

  hands.initialize().then(() => post({ kind: 'ready' }), (error) => fail('MediaPipe Hands did not start', error));
})();
