// What the tests share: the native library's answers, through the reference
// program that test/native/build.sh builds from the same sources.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import zlib from "node:zlib";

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

/**
 * One morvelta_refine_quantize call of the native library on the pixels of
 * image (3 bytes a pixel RGB, 4 RGBA with alpha kept): {count, palette (R,
 * G, B, A per entry, count entries), indices}.
 */
export function nativeRefine(image, colors, dither) {
  const channels = image.data.length / (image.width * image.height);
  const out = reference(
    ["refine", image.width, image.height, channels, colors, dither === "diffuse" ? 1 : 0].map(String),
    Buffer.from(image.data.buffer, image.data.byteOffset, image.data.length),
  );
  if (out.length !== 1 + 1024 + image.width * image.height) throw new Error("reference refine: short output");
  const count = out[0] + 1;
  return { count, palette: new Uint8Array(out.subarray(1, 1 + 4 * count)), indices: new Uint8Array(out.subarray(1025)) };
}

/** Where two byte arrays first differ, or -1. */
export function firstDifference(a, b) {
  if (a.length !== b.length) return Math.min(a.length, b.length);
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return i;
  return -1;
}

// Reads a PNG's chunks, checking each CRC, and gives back what an 8-bit
// palette PNG without filters holds.
export function readPNG(file) {
  assert.deepEqual([...file.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);
  const view = new DataView(file.buffer, file.byteOffset, file.length);
  const chunks = [];
  for (let at = 8; at < file.length;) {
    const length = view.getUint32(at);
    const type = Buffer.from(file.subarray(at + 4, at + 8)).toString("latin1");
    const body = file.subarray(at + 8, at + 8 + length);
    assert.equal(view.getUint32(at + 8 + length), zlib.crc32(file.subarray(at + 4, at + 8 + length)), `${type} CRC`);
    chunks.push({ type, body });
    at += 12 + length;
  }
  assert.deepEqual(chunks.map((c) => c.type), ["IHDR", "PLTE", "IDAT", "IEND"]);
  const ihdr = new DataView(chunks[0].body.buffer, chunks[0].body.byteOffset, 13);
  const width = ihdr.getUint32(0);
  const height = ihdr.getUint32(4);
  assert.deepEqual([...chunks[0].body.subarray(8)], [8, 3, 0, 0, 0]); // 8 bits, palette, no interlace
  const rows = zlib.inflateSync(chunks[2].body);
  assert.equal(rows.length, (width + 1) * height);
  const indices = new Uint8Array(width * height);
  for (let y = 0; y < height; y++) {
    assert.equal(rows[y * (width + 1)], 0, "filter type of a row");
    indices.set(rows.subarray(y * (width + 1) + 1, (y + 1) * (width + 1)), y * width);
  }
  return { width, height, palette: chunks[1].body, indices };
}

/**
 * A true-colour PNG (RGB, or RGBA when the data has 4 bytes a pixel) of
 * image, for feeding a browser; with a gAMA chunk when gamma (the file's
 * gamma, 1 / 2.2 for sRGB-like values) is given, with an iCCP chunk when
 * profile (an ICC profile's bytes) is.
 */
export function writeTrueColourPNG(image, { gamma, profile } = {}) {
  const channels = image.data.length / (image.width * image.height);
  const rowBytes = image.width * channels;
  const raw = Buffer.alloc((rowBytes + 1) * image.height);
  for (let y = 0; y < image.height; y++) raw.set(image.data.subarray(y * rowBytes, (y + 1) * rowBytes), y * (rowBytes + 1) + 1);
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length);
    head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), body])));
    return Buffer.concat([head, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(image.width, 0);
  ihdr.writeUInt32BE(image.height, 4);
  ihdr[8] = 8;
  ihdr[9] = channels === 4 ? 6 : 2;
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", ihdr),
    ...(gamma === undefined ? [] : [chunk("gAMA", (() => {
      const body = Buffer.alloc(4);
      body.writeUInt32BE(Math.round(gamma * 100000));
      return body;
    })())]),
    ...(profile === undefined ? [] : [chunk("iCCP", Buffer.concat([
      Buffer.from("test profile\0\0", "latin1"), // its name, the name's end, compression 0
      zlib.deflateSync(profile),
    ]))]),
    chunk("IDAT", zlib.deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/**
 * The JPEG file jpeg with an EXIF block (APP1) right after its SOI marker
 * that holds only the orientation tag (0x0112) with value orientation.
 */
export function withExifOrientation(jpeg, orientation) {
  const file = Buffer.from(jpeg);
  assert.deepEqual([...file.subarray(0, 2)], [0xff, 0xd8], "not a JPEG");
  // "Exif\0\0", then a little-endian TIFF header, one IFD of one entry:
  // tag 0x0112, type SHORT, count 1, the value, and no next IFD.
  const tiff = Buffer.from([0x49, 0x49, 0x2a, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
    orientation, 0, 0, 0, 0, 0, 0, 0]);
  const body = Buffer.concat([Buffer.from("Exif\0\0", "latin1"), tiff]);
  const head = Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 255]);
  return Buffer.concat([file.subarray(0, 2), head, body, file.subarray(2)]);
}

/**
 * An RGB display profile (ICC version 2.1) of matrix and curves: the
 * colorants [[X, Y, Z] of red, green, blue] under D50 and one gamma for the
 * three curves.
 */
export function matrixProfile(description, colorants, gamma) {
  const be32 = (v) => {
    const b = Buffer.alloc(4);
    b.writeUInt32BE(v >>> 0);
    return b;
  };
  const s15 = (v) => be32(Math.round(v * 65536));
  const xyz = ([x, y, z]) => Buffer.concat([Buffer.from("XYZ \0\0\0\0", "latin1"), s15(x), s15(y), s15(z)]);
  const d50 = [0.9642, 1.0, 0.8249];
  const desc = Buffer.concat([Buffer.from("desc\0\0\0\0", "latin1"), be32(description.length + 1),
    Buffer.from(`${description}\0`, "latin1"), Buffer.alloc(4 + 4 + 2 + 1 + 67)]);
  const trc = Buffer.concat([Buffer.from("curv\0\0\0\0", "latin1"), be32(1),
    Buffer.from([Math.round(gamma * 256) >> 8, Math.round(gamma * 256) & 255])]);
  const tags = [["desc", desc], ["wtpt", xyz(d50)], ["rXYZ", xyz(colorants[0])], ["gXYZ", xyz(colorants[1])],
    ["bXYZ", xyz(colorants[2])], ["rTRC", trc], ["gTRC", trc], ["bTRC", trc]];
  const dataStart = 128 + 4 + 12 * tags.length;
  const table = [be32(tags.length)];
  const data = [];
  let size = 0;
  for (const [name, body] of tags) {
    const pad = (4 - (size % 4)) % 4;
    data.push(Buffer.alloc(pad));
    size += pad;
    table.push(Buffer.from(name, "latin1"), be32(dataStart + size), be32(body.length));
    data.push(body);
    size += body.length;
  }
  const header = Buffer.alloc(128);
  const profile = Buffer.concat([header, ...table, ...data]);
  profile.writeUInt32BE(profile.length, 0);
  profile.writeUInt32BE(0x02100000, 8);
  profile.write("mntrRGB XYZ ", 12, "latin1");
  profile.write("acsp", 36, "latin1");
  s15(d50[0]).copy(profile, 68);
  s15(d50[1]).copy(profile, 72);
  s15(d50[2]).copy(profile, 76);
  return profile;
}
