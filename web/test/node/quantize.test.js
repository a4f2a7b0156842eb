import assert from "node:assert/strict";
import { test } from "node:test";

import { decodeImage, memoryBytes, psnr, quantize, quantizeSync, ready, toImageData, colorsUsed } from "../../src/index.js";
import { PAIRS, drawnPicture, firstDifference, nativeResults } from "./support.js";

// Each result equals the native library's, byte for byte, for all nine pairs.
async function assertSameAsNative(image, expected, options = {}) {
  for (let i = 0; i < PAIRS.length; i++) {
    const got = await quantize(image, { ...PAIRS[i], ...options });
    const what = `${PAIRS[i].palette}/${PAIRS[i].dither}`;
    assert.equal(got.width, image.width);
    assert.equal(got.height, image.height);
    assert.equal(firstDifference(got.palette, expected[i].palette), -1, `${what}: palette differs`);
    assert.equal(firstDifference(got.indices, expected[i].indices), -1, `${what}: indices differ`);
  }
}

// Photographs and flat pictures; odd widths pad the DIB's rows, one pixel
// and one column are the smallest pictures.
for (const name of ["photo12", "flat12", "photo1", "photo:317x211", "flat:640x400", "flat:37x7", "photo:1x7", "photo:1x1", "photo:5x2"]) {
  test(`the nine reductions of the drawn picture ${name} equal the native library's`, async () => {
    const rgb = drawnPicture(name);
    await assertSameAsNative(rgb, nativeResults(rgb));
  });
}

test("opaque RGBA, as an ImageData holds it, gives the same results as RGB", async () => {
  const rgb = drawnPicture("photo:203x97");
  const rgba = new Uint8ClampedArray(rgb.width * rgb.height * 4);
  for (let s = 0, d = 0; s < rgb.data.length; s += 3, d += 4) {
    rgba.set(rgb.data.subarray(s, s + 3), d);
    rgba[d + 3] = 255;
  }
  await assertSameAsNative({ width: rgb.width, height: rgb.height, data: rgba }, nativeResults(rgb));
});

test("alpha is flattened onto the background as the program flattens it", async () => {
  const rgb = drawnPicture("photo:151x89");
  const rgba = new Uint8Array(rgb.width * rgb.height * 4);
  for (let s = 0, d = 0, i = 0; s < rgb.data.length; s += 3, d += 4, i++) {
    rgba.set(rgb.data.subarray(s, s + 3), d);
    rgba[d + 3] = [0, 1, 127, 128, 200, 254, 255][i % 7] ^ (i >> 9);
  }
  const image = { width: rgb.width, height: rgb.height, data: rgba };
  await assertSameAsNative(image, nativeResults(image, [51, 102, 153]), { background: "#336699" });
  await assertSameAsNative(image, nativeResults(image), {}); // white when not given
  await assertSameAsNative(image, nativeResults(image, [0, 0, 0]), { background: [0, 0, 0] });
});

test("progress: the library's texts in order, with a fraction that only grows to 1", async () => {
  const image = drawnPicture("photo:40x30");
  for (const palette of ["median-cut", "popularity", "default"]) {
    const texts = [];
    const fractions = [];
    await quantize(image, { palette, onProgress: (text, fraction) => (texts.push(text), fractions.push(fraction)) });
    const counting = palette === "default" ? [] : texts.slice(0, 30);
    assert.ok(counting.every((t) => /^Finding all colors, \d+%$/.test(t)), palette);
    const rest = texts.slice(counting.length);
    assert.equal(rest[0], "Building new palette...");
    const boxes = rest.filter((t) => t.startsWith("splitting box "));
    assert.deepEqual(boxes, palette === "median-cut" ? Array.from({ length: 247 }, (_, i) => `splitting box ${i + 9}`) : []);
    const building = rest.slice(1 + boxes.length);
    assert.equal(building.length, 31);
    assert.ok(building.every((t) => /^Building new Image, \d+%$/.test(t)));
    assert.equal(building.at(-1), "Building new Image, 100%");
    assert.ok(fractions.every((f, i) => f >= 0 && f <= 1 && (i === 0 || f >= fractions[i - 1])), palette);
    assert.equal(fractions.at(-1), 1);
  }
});

test("a call from inside another call's progress callback gives both their own results", async () => {
  const outer = drawnPicture("photo:64x48");
  const inner = drawnPicture("flat:80x60");
  const [outerAlone, innerAlone] = [quantizeSync(outer, { dither: "ordered" }), quantizeSync(inner, { palette: "popularity" })];
  let nested = null;
  const got = quantizeSync(outer, {
    dither: "ordered",
    onProgress: (text) => {
      if (text === "splitting box 100") nested = quantizeSync(inner, { palette: "popularity" });
    },
  });
  assert.equal(firstDifference(got.indices, outerAlone.indices), -1);
  assert.equal(firstDifference(nested.indices, innerAlone.indices), -1);
  assert.equal(firstDifference(nested.palette, innerAlone.palette), -1);
});

test("refused inputs and options throw an Error that says why", async () => {
  const ok = { width: 2, height: 2, data: new Uint8Array(12) };
  const cases = [
    [null, {}, /ImageData or \{width, height, data\}/],
    [{ width: 0, height: 2, data: new Uint8Array(0) }, {}, /positive whole numbers \(got 0 x 2\)/],
    [{ width: 1.5, height: 2, data: new Uint8Array(9) }, {}, /positive whole numbers/],
    [{ width: 2, height: -1, data: new Uint8Array(0) }, {}, /positive whole numbers/],
    [{ width: 2, height: 2, data: [1, 2, 3] }, {}, /Uint8Array or Uint8ClampedArray/],
    [{ width: 2, height: 2, data: new Uint16Array(12) }, {}, /Uint8Array or Uint8ClampedArray/],
    [{ width: 2, height: 2, data: new Uint8Array(13) }, {}, /holds 13 bytes; 2 x 2 needs 16 \(RGBA\) or 12 \(RGB\)/],
    [{ width: 30000, height: 30000, data: new Uint8Array(0) }, {}, /too large for the library \(30000 x 30000\)/],
    [{ width: 0x7fffffff, height: 1, data: new Uint8Array(0) }, {}, /too large/],
    [ok, { palette: "octree" }, /unknown palette method "octree" \(median-cut, popularity, default\)/],
    [ok, { dither: "floyd" }, /unknown dither method "floyd"/],
    [ok, { dither: "toString" }, /unknown dither method/],
    [ok, { background: "#12345" }, /bad background colour "#12345"/],
    [ok, { background: "256,0,0" }, /bad background colour/],
    [ok, { background: [1, 2] }, /bad background colour/],
    [ok, { onProgress: "yes" }, /onProgress must be a function/],
    [ok, "ordered", /options must be an object/],
    [ok, [], /options must be an object/],
    // Option names are checked as the Python package checks its arguments.
    [ok, { colors: 16 }, /unknown quantize option "colors" \(palette, dither, background, onProgress\); the library always gives 256 colours/],
    [ok, { Palette: "popularity" }, /unknown quantize option "Palette"/],
    [ok, { dither: "ordered", progress: () => {} }, /unknown quantize option "progress"/],
  ];
  for (const [image, options, message] of cases) {
    await assert.rejects(quantize(image, options), (error) => error instanceof Error && message.test(error.message),
      `${JSON.stringify(options)} ${message}`);
  }
});

test("every call releases its memory: refused, thrown from onProgress, or done", async () => {
  await ready();
  const image = drawnPicture("photo:700x500");
  const expected = quantizeSync(image, { dither: "jitter" });
  const before = memoryBytes();
  for (let round = 0; round < 12; round++) {
    // The progress callback throws at a different point each round; the
    // same error comes out once the library has finished.
    const stop = new Error(`stop ${round}`);
    let seen = 0;
    assert.throws(() => quantizeSync(image, { dither: "jitter", onProgress: () => {
      if (++seen === 1 + round * 100) throw stop;
    } }), (e) => e === stop);
    assert.throws(() => quantizeSync({ ...image, data: image.data.subarray(1) }), /holds/);
    const again = quantizeSync(image, { dither: "jitter" });
    assert.equal(firstDifference(again.indices, expected.indices), -1);
  }
  assert.equal(memoryBytes(), before, "the WebAssembly memory grew across identical calls");
});

test("one pixel: its index, toImageData and colorsUsed agree", async () => {
  await ready();
  const result = quantizeSync({ width: 1, height: 1, data: new Uint8Array([10, 20, 30]) });
  assert.equal(result.indices.length, 1);
  const rgba = toImageData(result).data;
  assert.deepEqual([...rgba], [...result.palette.subarray(result.indices[0] * 3, result.indices[0] * 3 + 3), 255]);
  assert.equal(colorsUsed(result), 1);
});

test("an image is read once: getters that answer differently later change nothing", async () => {
  await ready();
  const small = drawnPicture("photo:4x4");
  const expected = nativeResults(small)[0];
  let reads = 0;
  // The first read of each field gives the 4 x 4 picture, every later one a
  // picture 1000 times wider; copying with those would write past the block.
  const shifty = {
    get width() { return reads++ < 1 ? 4 : 4000; },
    get height() { return 4; },
    get data() { return small.data; },
  };
  const got = quantizeSync(shifty, PAIRS[0]);
  assert.equal(got.width, 4);
  assert.equal(firstDifference(got.palette, expected.palette), -1);
  assert.equal(firstDifference(got.indices, expected.indices), -1);
  assert.equal(reads, 1);
});

test("psnr: refused options and sizes; decodeImage: browsers only, its options checked", async () => {
  await ready();
  const image = drawnPicture("photo:9x4");
  const result = quantizeSync(image);
  assert.throws(() => psnr(image, result, { backgound: "black" }), /unknown psnr option "backgound" \(background\)/);
  assert.throws(() => psnr(drawnPicture("photo:4x9"), result), /not of the image's size/);
  await assert.rejects(decodeImage(new Uint8Array(4), { colourManagement: false }), /unknown decodeImage option "colourManagement" \(colorManagement\)/);
  await assert.rejects(decodeImage(new Uint8Array(4), { colorManagement: "no" }), /colorManagement must be true or false/);
  await assert.rejects(decodeImage(new Uint8Array(4)), /needs a browser's createImageBitmap and OffscreenCanvas/);
});
