// The hand-pose page's worker: MediaPipe's hand landmarker on the pictures
// the page hands it, one at a time, on a thread of its own, so that the page
// goes on hearing of frames and decoding them while a picture is analysed.
//
// The models run on the processor (WebAssembly with SIMD): in software WebGL,
// as machines without a GPU have it, they took several times longer. WebGL
// (on an offscreen canvas) still carries each picture into the runtime.
'use strict';

// Every file comes from the page's own server.
const local = (file) => new URL(file, self.location.href).href;
const fail = (what, error) =>
  self.postMessage({ kind: 'failed', message: what + ': ' + String((error && error.message) || error) });

const start = async () => {
  importScripts(local('vision_bundle.js'));
  const { HandLandmarker } = self.Vision;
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

  self.onmessage = (event) => {
    const m = event.data;
    if (m.kind === 'frame') {
      let hands = [];
      try {
        hands = analyse(m.bitmap);
      } catch (error) {
        console.warn('hand pose: frame ' + m.id + ': ' + error);
      }
      m.bitmap.close();
      self.postMessage({ kind: 'hands', id: m.id, hands });
    } else if (m.kind === 'timeSends') {
      // The landmarker's own pace on pictures already decoded, for the
      // benchmarks.
      const millis = [];
      try {
        for (const bitmap of m.bitmaps) {
          const begin = performance.now();
          analyse(bitmap);
          millis.push(performance.now() - begin);
        }
      } catch (error) {
        console.warn('hand pose: timing: ' + error);
      }
      m.bitmaps.forEach((bitmap) => bitmap.close());
      self.postMessage({ kind: 'timings', millis });
    }
  };
  self.postMessage({ kind: 'ready' });
};

start().catch((error) => fail('the hand landmarker did not start', error));
