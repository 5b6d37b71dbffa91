// OpenCV's QR Code decoder for the scan-quality tool, one long-lived process, so that loading
// OpenCV costs once. Each request on standard input is a header of three little-endian 32-bit
// words, width, height and channels (1 grey, 3 RGB), then the pixels row by row. Each answer on
// standard output is a 32-bit length and that many bytes of the decoded text as UTF-8, or the
// length 0xFFFFFFFF when nothing was decoded.
"use strict";

const cvModule = require("@techstark/opencv-js");

// The module is a thenable that gives itself, so a promise resolved with it never settles:
// wait for its runtime, and hand it on inside an object.
function loaded() {
  if (cvModule.Mat) return Promise.resolve({ cv: cvModule });
  return new Promise((resolve) => {
    cvModule.onRuntimeInitialized = () => resolve({ cv: cvModule });
  });
}

function decode(cv, detector, width, height, channels, pixels) {
  const input = cv.matFromArray(height, width, channels === 3 ? cv.CV_8UC3 : cv.CV_8UC1, pixels);
  const grey = new cv.Mat();
  const points = new cv.Mat();
  try {
    if (channels === 3) cv.cvtColor(input, grey, cv.COLOR_RGB2GRAY);
    else input.copyTo(grey);
    const text = detector.detectAndDecode(grey, points);
    return typeof text === "string" && text.length > 0 ? text : null;
  } catch (e) {
    if (process.env.QR_DEBUG) process.stderr.write(`read_qr.js: ${e}\n`);
    return null;
  } finally {
    input.delete();
    grey.delete();
    points.delete();
  }
}

async function main() {
  const { cv } = await loaded();
  const detector = new cv.QRCodeDetector();
  let pending = Buffer.alloc(0);
  const answer = (text) => {
    if (text === null) {
      const none = Buffer.alloc(4);
      none.writeUInt32LE(0xffffffff, 0);
      process.stdout.write(none);
      return;
    }
    const bytes = Buffer.from(text, "utf8");
    const length = Buffer.alloc(4);
    length.writeUInt32LE(bytes.length, 0);
    process.stdout.write(Buffer.concat([length, bytes]));
  };
  process.stdin.on("data", (chunk) => {
    pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
    for (;;) {
      if (pending.length < 12) return;
      const width = pending.readUInt32LE(0), height = pending.readUInt32LE(4);
      const channels = pending.readUInt32LE(8);
      const size = 12 + width * height * channels;
      if (pending.length < size) return;
      const pixels = new Uint8Array(pending.buffer, pending.byteOffset + 12, size - 12);
      answer(decode(cv, detector, width, height, channels, Uint8Array.from(pixels)));
      pending = pending.subarray(size);
    }
  });
  process.stdin.on("end", () => process.exit(0));
  // Ready: the tool waits for this byte before it sends anything.
  process.stdout.write(Buffer.from([0x2a]));
}

main().catch((e) => {
  process.stderr.write(`read_qr.js: ${e.stack || e}\n`);
  process.exit(1);
});
