import assert from "node:assert/strict";
import { test } from "node:test";

import { decodeImage, memoryBytes, psnr, quantize, quantizeSync, ready, toImageData, toRGBA, colorsUsed } from "../../src/index.js";
import { PAIRS, drawnPicture, firstDifference, nativeRefine, nativeResults } from "./support.js";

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
    [ok, { palette: "octree" }, /unknown palette method "octree" \(median-cut, popularity, default, refine\)/],
    [ok, { dither: "floyd" }, /unknown dither method "floyd"/],
    [ok, { dither: "toString" }, /unknown dither method/],
    [ok, { background: "#12345" }, /bad background colour "#12345"/],
    [ok, { background: "256,0,0" }, /bad background colour/],
    [ok, { background: [1, 2] }, /bad background colour/],
    [ok, { onProgress: "yes" }, /onProgress must be a function/],
    [ok, "ordered", /options must be an object/],
    [ok, [], /options must be an object/],
    // Option names are checked as the Python package checks its arguments.
    [ok, { colours: 16 }, /unknown quantize option "colours" \(palette, dither, background, onProgress, colors\); "colors" takes a number of entries, with palette "refine"/],
    // The refining engine's options go with it alone, and it with its own.
    [ok, { colors: 16 }, /colors needs palette "refine"/],
    [ok, { palette: "popularity", colors: 256 }, /colors needs palette "refine"/],
    [ok, { dither: "diffuse" }, /dither "diffuse" needs palette "refine"/],
    [ok, { palette: "refine", dither: "ordered" }, /palette "refine" takes dither "none" or "diffuse", not "ordered"/],
    [ok, { palette: "refine", dither: "jitter" }, /takes dither "none" or "diffuse"/],
    [ok, { palette: "refine", colors: 1 }, /colors must be a whole number 2 \.\. 256 \(got 1\)/],
    [ok, { palette: "refine", colors: 257 }, /colors must be a whole number 2 \.\. 256/],
    [ok, { palette: "refine", colors: 16.5 }, /colors must be a whole number/],
    [ok, { palette: "refine", colors: "16" }, /colors must be a whole number/],
    [ok, { palette: "refine", onProgress: () => {} }, /reports no progress/],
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

// An RGBA picture with every level of alpha, fully transparent corners.
function softAlpha(rgb) {
  const { width, height } = rgb;
  const data = new Uint8Array(width * height * 4);
  for (let y = 0, s = 0, d = 0; y < height; y++)
    for (let x = 0; x < width; x++, s += 3, d += 4) {
      data.set(rgb.data.subarray(s, s + 3), d);
      const distance = Math.hypot((x - width / 2) / width, (y - height / 2) / height);
      data[d + 3] = Math.max(0, Math.min(255, Math.round(255 - (distance - 0.2) * 900)));
    }
  return { width, height, data };
}

test('palette "refine": the same bytes as a native morvelta_refine_quantize call, RGB and RGBA', async () => {
  for (const name of ["photo:203x97", "flat:37x7", "photo:1x1"]) {
    const rgb = drawnPicture(name);
    for (const image of [rgb, softAlpha(rgb)])
      for (const dither of ["none", "diffuse"])
        for (const colors of [256, 16, 2]) {
          const what = `${name} ${image.data.length / (image.width * image.height)} bytes ${dither} ${colors}`;
          const want = nativeRefine(image, colors, dither);
          const got = await quantize(image, { palette: "refine", dither, colors });
          assert.equal(got.count, want.count, what);
          assert.equal(firstDifference(got.indices, want.indices), -1, `${what}: indices differ`);
          const rgba = new Uint8Array(4 * got.count);
          for (let i = 0; i < got.count; i++) {
            rgba.set(got.palette.subarray(3 * i, 3 * i + 3), 4 * i);
            rgba[4 * i + 3] = got.alpha[i];
          }
          assert.equal(firstDifference(rgba, want.palette), -1, `${what}: palette differs`);
        }
  }
});

test('palette "refine" keeps alpha unless a background is given; toRGBA gives it back', async () => {
  const rgb = drawnPicture("photo:151x89");
  const image = softAlpha(rgb);
  const kept = await quantize(image, { palette: "refine", colors: 64 });
  const pixels = toRGBA(kept);
  for (let i = 0; i < image.width * image.height; i++)
    if (image.data[4 * i + 3] === 0) assert.deepEqual([...pixels.subarray(4 * i, 4 * i + 4)], [0, 0, 0, 0]);
  assert.ok(kept.alpha.subarray(0, kept.count).some((a) => a > 0 && a < 255));

  // Flattened onto the background first, as the program's -b.
  const flat = new Uint8Array(rgb.data.length);
  for (let i = 0; i < image.width * image.height; i++) {
    const a = image.data[4 * i + 3];
    for (let k = 0; k < 3; k++) flat[3 * i + k] = ((image.data[4 * i + k] * a + [0, 0, 255][k] * (255 - a) + 127) / 255) | 0;
  }
  const want = nativeRefine({ width: image.width, height: image.height, data: flat }, 64, "none");
  const got = await quantize(image, { palette: "refine", colors: 64, background: "#0000ff" });
  assert.equal(firstDifference(got.indices, want.indices), -1);
  assert.ok(got.alpha.every((a) => a === 255));
});
