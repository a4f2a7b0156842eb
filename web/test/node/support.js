// What the tests share: the native library's answers, through the reference
// program that test/native/build.sh builds from the same sources.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";

export const REFERENCE =
  process.env.MORVELTA_REFERENCE ?? fileURLToPath(new URL("../../../build-web-native/reference", import.meta.url));

// The nine method pairs in the order the reference program writes them.
export const PAIRS = ["median-cut", "popularity", "default"].flatMap((palette) =>
  ["none", "ordered", "jitter"].map((dither) => ({ palette, dither })),
);

function reference(args, input) {
  if (!existsSync(REFERENCE))
    throw new Error(`the native reference program is missing: ${REFERENCE} (run test/native/build.sh)`);
  return execFileSync(REFERENCE, args, { input, maxBuffer: 1 << 30 });
}

/** The drawn picture name as {width, height, data} with R, G, B bytes. */
export function drawnPicture(name) {
  const out = reference(["pixels", name]);
  const newline = out.indexOf(10);
  const [width, height] = out.subarray(0, newline).toString().split(" ").map(Number);
  const data = new Uint8Array(out.subarray(newline + 1));
  if (data.length !== width * height * 3) throw new Error(`reference pixels ${name}: short output`);
  return { width, height, data };
}

/**
 * The native library's nine results for the pixels of image (3 or 4 bytes a
 * pixel), alpha flattened onto background: [{palette, indices}] in PAIRS
 * order.
 */
export function nativeResults(image, background = [255, 255, 255]) {
  const channels = image.data.length / (image.width * image.height);
  const out = reference(
    ["reduce", image.width, image.height, channels, ...background].map(String),
    Buffer.from(image.data.buffer, image.data.byteOffset, image.data.length),
  );
  const size = 768 + image.width * image.height;
  if (out.length !== 9 * size) throw new Error("reference reduce: short output");
  return PAIRS.map((_, i) => ({
    palette: new Uint8Array(out.subarray(i * size, i * size + 768)),
    indices: new Uint8Array(out.subarray(i * size + 768, (i + 1) * size)),
  }));
}

/** Where two byte arrays first differ, or -1. */
export function firstDifference(a, b) {
  if (a.length !== b.length) return Math.min(a.length, b.length);
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return i;
  return -1;
}
