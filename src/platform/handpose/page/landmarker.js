// The hand-pose page's workers: MediaPipe's hand landmarker on the pictures
// the page hands them, on threads of their own, so that the page goes on
// hearing of frames and decoding them while a picture is analysed.
//
// A worker takes one of two parts, told in its first message:
// - the follower analyses the frames the page hands it and answers with the
//   hands it found;
// - the searcher looks now and then, at a frame of its own, for hands the
//   follower is not following, and answers with how many hands it saw.
//
// The models run on the processor (WebAssembly with SIMD): in software WebGL,
// as machines without a GPU have it, they took several times longer. WebGL
// (on an offscreen canvas) still carries each picture into the runtime.
'use strict';

// Every file comes from the page's own server.
const local = (file) => new URL(file, self.location.href).href;
const fail = (what, error) =>
  self.postMessage({ kind: 'failed', message: what + ': ' + String((error && error.message) || error) });

const create = (runningMode, numHands) => self.Vision.HandLandmarker.createFromOptions(
  { wasmLoaderPath: local('vision_wasm_internal.js'), wasmBinaryPath: local('vision_wasm_internal.wasm') },
  {
    baseOptions: { modelAssetPath: local('hand_landmarker.task'), delegate: 'CPU' },
    runningMode,
    numHands,
    minHandDetectionConfidence: 0.5,
    minHandPresenceConfidence: 0.5,
    minTrackingConfidence: 0.5,
  });

const count = (result) => (result.landmarks || []).length;

// A hand the landmarker followed from an old place can come out as a second
// copy of a hand it also found afresh: of two hands whose boxes mostly
// cover each other, the likelier one stays.
const box = (hand) => {
  const xs = hand.landmarks.map((p) => p[0]);
  const ys = hand.landmarks.map((p) => p[1]);
  return { left: Math.min(...xs), top: Math.min(...ys), right: Math.max(...xs), bottom: Math.max(...ys) };
};
const kSameHandCover = 0.5;
const distinct = (hands) => {
  if (hands.length < 2) return hands;
  const [a, b] = hands.map(box);
  const area = (r) => Math.max(0, r.right - r.left) * Math.max(0, r.bottom - r.top);
  const common = area({
    left: Math.max(a.left, b.left), top: Math.max(a.top, b.top),
    right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom),
  });
  const smaller = Math.min(area(a), area(b));
  if (smaller <= 0 || common / smaller <= kSameHandCover) return hands;
  return [hands[0].score >= hands[1].score ? hands[0] : hands[1]];
};

// MediaPipe looks for palms in every frame while it follows fewer hands than
// it was asked for, and its palm model costs twice its landmark model: asked
// for two hands with one in view, it would run both models on every frame.
// So the follower has a landmarker for one hand, which follows a single hand
// from frame to frame, and one for two hands, which runs while it sees no
// hand or two, and on the frame after the searcher saw more hands than the
// follower follows.
const follow = async () => {
  // Video: a hand found in one frame is followed into the next.
  const both = await create('VIDEO', 2);
  const single = await create('VIDEO', 1);
  // Video mode wants a timestamp that only grows, in milliseconds.
  let lastTime = 0;
  const detect = (landmarker, bitmap) => {
    lastTime = Math.max(performance.now(), lastTime + 1);
    return landmarker.detectForVideo(bitmap, lastTime);
  };
  // Hands in the previous frame; whether `single` follows the one hand in
  // view (it ran on a recent frame and found it), so that its answer on the
  // next frame can be trusted.
  let lastCount = 0;
  let singleFollows = false;
  const handsOf = (result) => distinct((result.landmarks || []).map((landmarks, i) => {
    const handedness = result.handedness && result.handedness[i] && result.handedness[i][0];
    return { score: handedness ? handedness.score : 0, landmarks: landmarks.map((p) => [p.x, p.y]) };
  }));
  const analyse = (bitmap, lookWide) => {
    let hands;
    if (lastCount === 1 && singleFollows && !lookWide) {
      hands = handsOf(detect(single, bitmap));
      singleFollows = hands.length > 0;
      // Lost: the palm model looks at this frame at once. That also brings
      // the two-hand landmarker's memory up to date, which would otherwise
      // still hold where a hand was when it last ran, long ago.
      if (!singleFollows) hands = handsOf(detect(both, bitmap));
    } else {
      hands = handsOf(detect(both, bitmap));
      // One hand in view: `single` takes over from the next frame, shown
      // this frame first unless it follows the hand already (else it would
      // look where a hand was long ago, and miss the next frame's).
      if (hands.length !== 1) singleFollows = false;
      else if (!singleFollows) singleFollows = count(detect(single, bitmap)) > 0;
    }
    lastCount = hands.length;
    return hands;
  };
  return (m) => {
    if (m.kind === 'frame') {
      let hands = [];
      try {
        hands = analyse(m.bitmap, m.lookWide === true);
      } catch (error) {
        console.warn('hand pose: frame ' + m.id + ': ' + error);
      }
      m.bitmap.close();
      self.postMessage({ kind: 'hands', id: m.id, hands });
    } else if (m.kind === 'timeSends') {
      // The follower's own pace on pictures already decoded, for the
      // benchmarks.
      const millis = [];
      try {
        for (const bitmap of m.bitmaps) {
          const begin = performance.now();
          analyse(bitmap, false);
          millis.push(performance.now() - begin);
        }
      } catch (error) {
        console.warn('hand pose: timing: ' + error);
      }
      m.bitmaps.forEach((bitmap) => bitmap.close());
      self.postMessage({ kind: 'timings', millis });
    }
  };
};

// Each picture on its own (image mode): palms anywhere in it, then their
// landmarks.
const search = async () => {
  const landmarker = await create('IMAGE', 2);
  return (m) => {
    if (m.kind !== 'search') return;
    let hands = 0;
    try {
      hands = count(landmarker.detect(m.bitmap));
    } catch (error) {
      console.warn('hand pose: search: ' + error);
    }
    m.bitmap.close();
    self.postMessage({ kind: 'searched', hands });
  };
};

self.onmessage = (event) => {
  const m = event.data;
  if (m.kind !== 'start') return;
  self.onmessage = null;
  try {
    importScripts(local('vision_bundle.js'));
  } catch (error) {
    fail('the hand landmarker did not start', error);
    return;
  }
  (m.part === 'searcher' ? search() : follow()).then(
    (handle) => {
      self.onmessage = (later) => handle(later.data);
      self.postMessage({ kind: 'ready' });
    },
    (error) => fail('the hand landmarker did not start', error));
};
