// The package against the command-line program on the same file: the
// program reads a PNG, flattens its alpha and builds its DIB; the package is
// given the PNG's pixels. Both must give the same palette and indices, which
// holds only when the package builds the DIB as the program does (rows
// bottom-up, the last row first) and flattens alpha as it does.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { psnr, quantize } from "../../src/index.js";
import { PAIRS, REFERENCE, drawnPicture, firstDifference, writeTrueColourPNG } from "./support.js";

const PROGRAM = process.env.MORVELTA_PROGRAM ?? path.join(path.dirname(REFERENCE), "morvelta");
const scratch = mkdtempSync(path.join(tmpdir(), "morvelta-program-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

// The palette and indices of an 8-bit BMP the program wrote.
function readBmp8(file) {
  const view = new DataView(file.buffer, file.byteOffset, file.length);
  assert.equal(view.getUint16(0, true), 0x4d42);
  const offset = view.getUint32(10, true);
  assert.equal(view.getUint32(14, true), 40);
  const width = view.getInt32(18, true);
  const height = view.getInt32(22, true);
  assert.equal(view.getUint16(28, true), 8);
  const rows = Math.abs(height);
  const stride = (width + 3) & ~3;
  const palette = new Uint8Array(768);
  for (let i = 0; i < 256; i++) palette.set([file[54 + 4 * i + 2], file[54 + 4 * i + 1], file[54 + 4 * i]], 3 * i);
  const indices = new Uint8Array(width * rows);
  for (let y = 0; y < rows; y++) {
    const row = offset + (height < 0 ? y : rows - 1 - y) * stride;
    indices.set(file.subarray(row, row + width), y * width);
  }
  return { width, height: rows, palette, indices };
}

test("the nine results and their PSNR equal the program's for the same PNG, alpha flattened onto its background", async () => {
  assert.ok(existsSync(PROGRAM), `the program is missing: ${PROGRAM} (run test/native/build.sh)`);
  const rgb = drawnPicture("photo:203x97");
  const rgba = new Uint8Array(203 * 97 * 4);
  for (let i = 0; i < 203 * 97; i++) {
    rgba.set(rgb.data.subarray(3 * i, 3 * i + 3), 4 * i);
    rgba[4 * i + 3] = i % 203 < 70 ? 255 : (i * 13) & 255;
  }
  const image = { width: 203, height: 97, data: rgba };
  const input = path.join(scratch, "in.png");
  writeFileSync(input, writeTrueColourPNG(image));
  for (const { palette, dither } of PAIRS) {
    const output = path.join(scratch, `${palette}-${dither}.bmp`);
    const stats = execFileSync(PROGRAM, ["-q", "--stats", "-p", palette, "-d", dither, "-b", "#336699", "--format", "bmp",
      "-o", output, input]).toString();
    const expected = readBmp8(readFileSync(output));
    const got = await quantize(image, { palette, dither, background: "#336699" });
    // The PSNR the program reports, to its two decimals.
    const reported = /PSNR (\S+) dB/.exec(stats);
    assert.ok(reported, `no PSNR in ${JSON.stringify(stats)}`);
    assert.equal(psnr(image, got, { background: "#336699" }).toFixed(2), reported[1], `${palette}/${dither}: PSNR`);
    assert.deepEqual([expected.width, expected.height], [203, 97]);
    assert.equal(firstDifference(got.palette, expected.palette), -1, `${palette}/${dither}: palette`);
    assert.equal(firstDifference(got.indices, expected.indices), -1, `${palette}/${dither}: indices`);
  }
});

test("a picture the palette holds exactly: PSNR inf in the program, Infinity here", async () => {
  // Black and white are entries of every median-cut palette.
  const data = new Uint8Array(6 * 5 * 3).map((_, i) => (Math.floor(i / 3) % 3 === 0 ? 255 : 0));
  const image = { width: 6, height: 5, data };
  const input = path.join(scratch, "bw.png");
  writeFileSync(input, writeTrueColourPNG(image));
  const stats = execFileSync(PROGRAM, ["-q", "--stats", "--format", "bmp", "-o", path.join(scratch, "bw.bmp"), input]).toString();
  assert.match(stats, /PSNR inf dB/);
  assert.equal(psnr(image, await quantize(image)), Infinity);
});
