// The page side of the hand-pose detector: MediaPipe's hand landmarker on the
// frames the application sends. Talks to the application's bridge (in a
// world of its own) with window.postMessage only.
//
// The models run on the processor (WebAssembly with SIMD): in software WebGL,
// as machines without a GPU have it, they took several times longer. WebGL
// still carries each picture into the runtime.
import { HandLandmarker } from './vision_bundle.mjs';

const origin = window.location.origin;
const post = (message) => window.postMessage(Object.assign({ nuvaroHandPose: true }, message), origin);
const fail = (what, error) => post({ kind: 'failed', message: what + ': ' + String(error && error.message || error) });
// Every file comes from this page's own server.
const local = (file) => new URL(file, window.location.href).href;

const start = async () => {
  // The runtime needs WebGL for its pictures; say so plainly rather than let
  // it fail deep inside.
  const probe = document.createElement('canvas');
  if (!probe.getContext('webgl2') && !probe.getContext('webgl')) {
    fail('hand-pose detection needs WebGL', 'the web engine offers none here');
    return;
  }

  let landmarker;
  try {
    landmarker = await HandLandmarker.createFromOptions(
      { wasmLoaderPath: local('vision_wasm_internal.js'), wasmBinaryPath: local('vision_wasm_internal.wasm') },
      {
        baseOptions: { modelAssetPath: local('hand_landmarker.task'), delegate: 'CPU' },
        // Video: a hand found in one frame is followed into the next.
        runningMode: 'VIDEO',
        numHands: 2,
        minHandDetectionConfidence: 0.5,
        minHandPresenceConfidence: 0.5,
        minTrackingConfidence: 0.5,
      });
  } catch (error) {
    fail('the hand landmarker did not start', error);
    return;
  }

  // Video mode wants a timestamp that only grows, in milliseconds.
  let lastTime = 0;
  const analyse = (bitmap) => {
    lastTime = Math.max(performance.now(), lastTime + 1);
    const result = landmarker.detectForVideo(bitmap, lastTime);
    return (result.landmarks || []).map((landmarks, i) => {
      const handedness = result.handedness && result.handedness[i] && result.handedness[i][0];
      return { score: handedness ? handedness.score : 0, landmarks: landmarks.map((p) => [p.x, p.y]) };
    });
  };

  const decode = (jpegBase64) => {
    const text = atob(jpegBase64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    // A page that is not shown never resolves img.decode(); this works.
    return createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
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
          found = analyse(bitmap);
          bitmap.close();
        } catch (error) {
          console.warn('hand pose: frame ' + m.id + ': ' + error);
        }
        post({ kind: 'hands', id: m.id, hands: found });
      });
    } else if (m.kind === 'timeSends') {
      // The landmarker's own pace on frames already decoded, for the
      // benchmarks: a picture of its own for every call, as camera frames are.
      busy = busy.then(async () => {
        const millis = [];
        try {
          const rounds = [];
          for (let round = 0; round < m.rounds; ++round) rounds.push(await Promise.all(m.jpegs.map(decode)));
          for (const bitmaps of rounds) {
            for (const bitmap of bitmaps) {
              const begin = performance.now();
              analyse(bitmap);
              millis.push(performance.now() - begin);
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

  post({ kind: 'ready' });
};

start().catch((error) => fail('the hand landmarker did not start', error));
