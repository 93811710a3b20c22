// The page side of the hand-pose detector: hands the frames the application
// sends to MediaPipe's hand landmarker, which runs in a worker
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

  const decode = (jpegBase64) => {
    const text = atob(jpegBase64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    // A page that is not shown never resolves img.decode(); this works.
    return createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
  };

  // Frames come as the camera delivers them, also while one is analysed, and
  // are decoded here as they come, so that the landmarker never waits for
  // the application to hear its answer and send the next, nor for a picture
  // to be decoded. When the worker is free it gets the newest decoded frame;
  // the older ones are passed over, being older than what it would tell.
  let newest = null; // { id, bitmap, passed }
  // A timing run asked for, which waits for the frame being analysed.
  let timing = null;
  let working = false;
  const worker = new Worker('landmarker.js');

  const pass = (frame) => {
    frame.passed = true;
    if (frame.bitmap) frame.bitmap.close();
    post({ kind: 'passed', id: frame.id });
  };
  const handOver = () => {
    if (working) return;
    if (timing && timing.bitmaps) {
      const bitmaps = timing.bitmaps;
      timing = null;
      working = true;
      worker.postMessage({ kind: 'timeSends', bitmaps }, bitmaps);
    } else if (!timing && newest && newest.bitmap) {
      const frame = newest;
      newest = null;
      working = true;
      worker.postMessage({ kind: 'frame', id: frame.id, bitmap: frame.bitmap }, [frame.bitmap]);
    }
  };

  worker.onmessage = (event) => {
    const m = event.data;
    if (m.kind === 'hands') {
      working = false;
      post({ kind: 'hands', id: m.id, hands: m.hands });
      handOver();
    } else if (m.kind === 'timings') {
      working = false;
      post({ kind: 'timings', millis: m.millis });
      handOver();
    } else if (m.kind === 'ready') {
      post({ kind: 'ready' });
    } else if (m.kind === 'failed') {
      post({ kind: 'failed', message: String(m.message) });
    }
  };
  worker.onerror = (event) => {
    event.preventDefault();
    fail('the hand landmarker stopped', event.message || 'its worker failed');
  };

  window.addEventListener('message', (event) => {
    const m = event.data;
    if (event.source !== window || !m || m.nuvaroHandPose !== true) return;
    if (m.kind === 'frame') {
      if (newest) pass(newest);
      const frame = { id: m.id, bitmap: null, passed: false };
      newest = frame;
      decode(m.jpeg).then(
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
      for (let round = 0; round < m.rounds; ++round) decodes.push(...m.jpegs.map(decode));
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
