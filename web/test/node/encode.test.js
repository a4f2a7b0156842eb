import assert from "node:assert/strict";
import { test } from "node:test";

import { encodeGIF, encodePNG, quantize } from "../../src/index.js";
import { drawnPicture, firstDifference, readPNG } from "./support.js";

// A GIF reader of its own for what the encoder writes: one frame at 0, 0
// with the global table, not interlaced.
function readGIF(file) {
  assert.equal(Buffer.from(file.subarray(0, 6)).toString("latin1"), "GIF89a");
  const word = (at) => file[at] | (file[at + 1] << 8);
  const width = word(6);
  const height = word(8);
  assert.equal(file[10] & 0x87, 0x87, "a global table of 256 entries");
  const palette = file.subarray(13, 13 + 768);
  let at = 13 + 768;
  assert.equal(file[at], 0x2c);
  assert.deepEqual([word(at + 1), word(at + 3), word(at + 5), word(at + 7), file[at + 9]], [0, 0, width, height, 0]);
  at += 10;
  assert.equal(file[at++], 8, "minimum code size");
  const data = [];
  for (let n; (n = file[at++]) !== 0; at += n) data.push(...file.subarray(at, at + n));
  assert.equal(file[at], 0x3b, "trailer right after the image");
  assert.equal(at, file.length - 1);

  const out = [];
  let dict = [];
  const reset = () => {
    dict = Array.from({ length: 258 }, (_, i) => (i < 256 ? [i] : null));
  };
  let size = 9;
  let pos = 0;
  let previous = null;
  reset();
  for (;;) {
    let code = 0;
    for (let b = 0; b < size; b++, pos++) code |= ((data[pos >> 3] >> (pos & 7)) & 1) << b;
    assert.ok(pos <= data.length * 8, "codes run past the data");
    if (code === 256) {
      reset();
      size = 9;
      previous = null;
      continue;
    }
    if (code === 257) break;
    let entry;
    if (code < dict.length) entry = dict[code];
    else {
      assert.equal(code, dict.length, "code beyond the table");
      entry = [...previous, previous[0]];
    }
    out.push(...entry);
    if (previous && dict.length < 4096) dict.push([...previous, entry[0]]);
    if (dict.length === 1 << size && size < 12) size++;
    previous = entry;
  }
  return { width, height, palette, indices: Uint8Array.from(out) };
}

const encoders = [
  ["PNG", encodePNG, readPNG, (result, read) => read.palette.length <= 768 && result.palette.subarray(0, read.palette.length)],
  ["GIF", encodeGIF, readGIF, (result) => result.palette],
];

// Noisy pictures fill the GIF's table many times over (clear codes);
// flat ones make long strings; one pixel is the smallest file.
for (const [format, encode, read, expectedPalette] of encoders) {
  test(`${format}: the file holds the result's palette and indices`, async () => {
    for (const [name, options] of [["photo:301x203", { dither: "jitter" }], ["flat:640x400", {}], ["photo:1x1", {}]]) {
      const result = await quantize(drawnPicture(name), options);
      const got = read(await encode(result));
      assert.equal(got.width, result.width, name);
      assert.equal(got.height, result.height, name);
      assert.equal(firstDifference(got.indices, result.indices), -1, `${name}: indices`);
      assert.equal(firstDifference(got.palette, expectedPalette(result, got)), -1, `${name}: palette`);
    }
  });
}

test("PNG: the palette stops at the highest index used", async () => {
  const png = readPNG(await encodePNG({ width: 2, height: 1, indices: Uint8Array.of(0, 4), palette: new Uint8Array(768).fill(9) }));
  assert.equal(png.palette.length, 15);
});

test("the encoders refuse what is not a result, and GIF sides over 65535", async () => {
  await assert.rejects(encodePNG({ width: 2, height: 2, indices: new Uint8Array(3), palette: new Uint8Array(768) }), /not a result/);
  assert.throws(() => encodeGIF({ width: 1, height: 1, indices: new Uint8Array(1), palette: new Uint8Array(3) }), /not a result/);
  assert.throws(() => encodeGIF(null), /not a result/);
  assert.throws(() => encodeGIF({ width: 65536, height: 1, indices: new Uint8Array(65536), palette: new Uint8Array(768) }),
    /at most 65535 pixels \(got 65536 x 1\)/);
});
