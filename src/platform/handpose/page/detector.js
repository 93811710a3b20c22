// The page side of the hand-pose detector: hands the frames the application
// sends to MediaPipe's hand landmarker, which runs in two workers
// (landmarker.js), and what it finds back. Talks to the application's bridge
// (in a world of its own) with window.postMessage only.
'use strict';

const origin = window.location.origin;
const post = (message) => window.postMessage(Object.assign({ nuvaroHandPose: true }, message), origin);
const fail = (what, error) => post({ kind: 'failed', message: what + ': ' + String((error && error.message) || error) });

const start = () => {
  // The runtime needs WebGL for its pictures; say so plainly rather than let
  // it fail deep inside.
  const probe = document.createElement('canvas');
  if (!probe.getContext('webgl2') && !probe.getContext('webgl')) {
    fail('hand-pose detection needs WebGL', 'the web engine offers none here');
    return;
  }

  const blobOf = (jpegBase64) => {
    const text = atob(jpegBase64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return new Blob([bytes], { type: 'image/jpeg' });
  };
  // A page that is not shown never resolves img.decode(); this works.
  const decode = (blob, options) => createImageBitmap(blob, options);

  // Frames come as the camera delivers them, also while one is analysed, and
  // are decoded here as they come, so that the follower never waits for the
  // application to hear its answer and send the next, nor for a picture to
  // be decoded. When the follower is free it gets the newest decoded frame;
  // the older ones are passed over, being older than what it would tell.
  let newest = null; // { id, blob, bitmap, passed }
  // A timing run asked for, which waits for the frame being analysed.
  let timing = null;
  let working = false;
  // While the follower follows one hand, the searcher looks at a frame for
  // more, at most every kSearchEveryMs: a second hand that comes into view
  // is followed from the frame after the searcher saw it.
  const kSearchEveryMs = 500;
  let searching = false;
  let lastSearch = -Infinity;
  let following = 0; // hands in the follower's last answer
  let lookWide = false;
  let latestBlob = null; // the newest frame's picture
  let unready = 2;
  const follower = new Worker('landmarker.js');
  const searcher = new Worker('landmarker.js');

  const pass = (frame) => {
    frame.passed = true;
    if (frame.bitmap) frame.bitmap.close();
    post({ kind: 'passed', id: frame.id });
  };
  // The palm model looks at a picture smaller than half the camera's: the
  // searcher gets one of that size, which costs the follower less of the
  // software GL they share.
  const search = () => {
    if (searching || unready > 0 || following !== 1 || !latestBlob || performance.now() - lastSearch < kSearchEveryMs)
      return;
    searching = true;
    lastSearch = performance.now();
    decode(latestBlob, { resizeWidth: 320, resizeQuality: 'medium' }).then(
      (bitmap) => searcher.postMessage({ kind: 'search', bitmap }, [bitmap]),
      () => { searching = false; });
  };
  const handOver = () => {
    if (working) return;
    if (timing && timing.bitmaps) {
      const bitmaps = timing.bitmaps;
      timing = null;
      working = true;
      follower.postMessage({ kind: 'timeSends', bitmaps }, bitmaps);
    } else if (!timing && newest && newest.bitmap) {
      const frame = newest;
      newest = null;
      working = true;
      follower.postMessage({ kind: 'frame', id: frame.id, bitmap: frame.bitmap, lookWide }, [frame.bitmap]);
      lookWide = false;
    }
  };

  const failed = (what) => (event) => {
    event.preventDefault();
    fail('the hand landmarker stopped', event.message || what);
  };
  const started = () => {
    if (--unready === 0) post({ kind: 'ready' });
  };
  follower.onmessage = (event) => {
    const m = event.data;
    if (m.kind === 'hands') {
      working = false;
      following = Array.isArray(m.hands) ? m.hands.length : 0;
      post({ kind: 'hands', id: m.id, hands: m.hands });
      handOver();
      // While the follower analyses the next frame, not while its picture
      // is decoded.
      search();
    } else if (m.kind === 'timings') {
      working = false;
      post({ kind: 'timings', millis: m.millis });
      handOver();
    } else if (m.kind === 'ready') {
      started();
    } else if (m.kind === 'failed') {
      post({ kind: 'failed', message: String(m.message) });
    }
  };
  searcher.onmessage = (event) => {
    const m = event.data;
    if (m.kind === 'searched') {
      searching = false;
      if (Number(m.hands) > following) lookWide = true;
    } else if (m.kind === 'ready') {
      started();
    } else if (m.kind === 'failed') {
      post({ kind: 'failed', message: String(m.message) });
    }
  };
  follower.onerror = failed('its worker failed');
  searcher.onerror = failed('its searching worker failed');
  follower.postMessage({ kind: 'start', part: 'follower' });
  searcher.postMessage({ kind: 'start', part: 'searcher' });

  window.addEventListener('message', (event) => {
    const m = event.data;
    if (event.source !== window || !m || m.nuvaroHandPose !== true) return;
    if (m.kind === 'frame') {
      if (newest) pass(newest);
      const frame = { id: m.id, blob: blobOf(m.jpeg), bitmap: null, passed: false };
      newest = frame;
      latestBlob = frame.blob;
      decode(frame.blob).then(
        (bitmap) => {
          if (frame.passed) {
            bitmap.close();
            return;
          }
          frame.bitmap = bitmap;
          handOver();
        },
        (error) => {
          if (frame.passed) return;
          console.warn('hand pose: frame ' + frame.id + ': ' + error);
          newest = null;
          post({ kind: 'hands', id: frame.id, hands: [] });
        });
    } else if (m.kind === 'timeSends') {
      // The landmarker's own pace on frames already decoded, for the
      // benchmarks: a picture of its own for every call, as camera frames are.
      const asked = { bitmaps: null };
      timing = asked;
      const decodes = [];
      const blobs = m.jpegs.map(blobOf);
      for (let round = 0; round < m.rounds; ++round) decodes.push(...blobs.map((blob) => decode(blob)));
      Promise.all(decodes).then(
        (bitmaps) => {
          asked.bitmaps = bitmaps;
          handOver();
        },
        (error) => {
          console.warn('hand pose: timing: ' + error);
          if (timing === asked) timing = null;
          post({ kind: 'timings', millis: [] });
          handOver();
        });
    }
  });
};

try {
  start();
} catch (error) {
  fail('the hand landmarker did not start', error);
}
