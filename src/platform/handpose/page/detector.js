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

  // MediaPipe looks for palms in every frame while it follows fewer hands
  // than it was asked for, and its palm model costs about as much as its
  // landmark model: asked for two hands with one in view, it would run both
  // models on every frame. So a landmarker for one hand follows a single
  // hand, and the one for two hands looks for a second hand every
  // kSecondHandEvery frames, and takes every frame while it sees no hand or
  // two.
  const create = (numHands) => HandLandmarker.createFromOptions(
    { wasmLoaderPath: local('vision_wasm_internal.js'), wasmBinaryPath: local('vision_wasm_internal.wasm') },
    {
      baseOptions: { modelAssetPath: local('hand_landmarker.task'), delegate: 'CPU' },
      // Video: a hand found in one frame is followed into the next.
      runningMode: 'VIDEO',
      numHands,
      minHandDetectionConfidence: 0.5,
      minHandPresenceConfidence: 0.5,
      minTrackingConfidence: 0.5,
    });
  let both, single;
  try {
    both = await create(2);
    single = await create(1);
  } catch (error) {
    fail('the hand landmarker did not start', error);
    return;
  }

  const kSecondHandEvery = 4;
  // Video mode wants a timestamp that only grows, in milliseconds.
  let lastTime = 0;
  const detect = (landmarker, bitmap) => {
    lastTime = Math.max(performance.now(), lastTime + 1);
    return landmarker.detectForVideo(bitmap, lastTime);
  };
  // Hands in the previous frame; frames since `both` last ran; whether
  // `single` follows the one hand in view (it ran on a recent frame and
  // found it), so that its answer on the next frame can be trusted.
  let lastCount = 0;
  let sinceBoth = 0;
  let singleFollows = false;
  const count = (result) => (result.landmarks || []).length;
  const analyse = (bitmap) => {
    let result;
    if (lastCount === 1 && singleFollows && sinceBoth < kSecondHandEvery - 1) {
      result = detect(single, bitmap);
      ++sinceBoth;
      singleFollows = count(result) > 0;
    } else {
      result = detect(both, bitmap);
      sinceBoth = 0;
      // One hand in view: `single` takes over from the next frame, shown
      // this frame first unless it follows the hand already (else it would
      // look where a hand was long ago, and miss the next frame's).
      if (count(result) !== 1) singleFollows = false;
      else if (!singleFollows) singleFollows = count(detect(single, bitmap)) > 0;
    }
    lastCount = count(result);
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

  // Frames come as the camera delivers them, also while one is analysed, so
  // that the landmarker never waits for the application to hear its answer
  // and send the next. Those that came meanwhile wait here until it is free:
  // it takes the newest and passes over the others, which are older than
  // what it would tell. A frame is decoded only once taken.
  let newest = null;
  // A timing run asked for, which waits for the frame being analysed.
  let timing = null;
  let working = false;

  const analyseFrame = async (frame) => {
    let found = [];
    try {
      const bitmap = await decode(frame.jpeg);
      found = analyse(bitmap);
      bitmap.close();
    } catch (error) {
      console.warn('hand pose: frame ' + frame.id + ': ' + error);
    }
    post({ kind: 'hands', id: frame.id, hands: found });
  };
  // The landmarker's own pace on frames already decoded, for the
  // benchmarks: a picture of its own for every call, as camera frames are.
  const timeSends = async (m) => {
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
  };

  // The next piece of work starts on a task of its own, queued behind the
  // frames that came during the last one, so that it takes the newest: the
  // bridge hears of a frame first and posts it on, hence two hops. A message
  // port, as timers in a page with no view run once a second at most.
  const later = new MessageChannel();
  let due = false;
  const workSoon = () => {
    if (due || working) return;
    due = true;
    later.port2.postMessage('hop');
  };
  later.port1.onmessage = async (event) => {
    if (event.data === 'hop') {
      later.port2.postMessage('work');
      return;
    }
    due = false;
    if (working) return;
    working = true;
    if (timing) {
      const m = timing;
      timing = null;
      await timeSends(m);
    } else if (newest) {
      const frame = newest;
      newest = null;
      await analyseFrame(frame);
    }
    working = false;
    if (newest || timing) workSoon();
  };

  window.addEventListener('message', (event) => {
    const m = event.data;
    if (event.source !== window || !m || m.nuvaroHandPose !== true) return;
    if (m.kind === 'frame') {
      if (newest) post({ kind: 'passed', id: newest.id });
      newest = { id: m.id, jpeg: m.jpeg };
      workSoon();
    } else if (m.kind === 'timeSends') {
      timing = m;
      workSoon();
    }
  });

  post({ kind: 'ready' });
};

start().catch((error) => fail('the hand landmarker did not start', error));
