// Morvelta in JavaScript: the library compiled to WebAssembly, and the small
// layer that turns an RGBA or RGB picture into the packed 24-bit DIB the
// library takes and its 8-bit result back into indices and a palette.
import createMorveltaModule from "../dist/morvelta-wasm.mjs";

export { encodePNG, encodeGIF } from "./encode.js";

// "refine" and "diffuse" select the refining engine (morvelta_refine.h) and
// its error diffusion; the others are QUANTIZEDIB's codes.
const PALETTES = { "median-cut": 0, popularity: 1, default: 2, refine: -1 };
const DITHERS = { none: 0, ordered: 1, jitter: 2, diffuse: -1 };
const REFINE_DITHERS = { none: 0, diffuse: 1 };
const LIMIT = 0x7fffffff; // the library's sizes are 32-bit and signed

let wasm = null;
let loading = null;

/**
 * Loads the WebAssembly module once; later calls return the same promise.
 * quantize() calls it itself; quantizeSync() needs it to have finished.
 */
export function ready() {
  if (!loading) {
    loading = createMorveltaModule().then((module) => {
      wasm = module;
    });
  }
  return loading;
}

/** quantize() once the module is loaded: same arguments and result. */
export async function quantize(image, options) {
  await ready();
  return quantizeSync(image, options);
}

/**
 * Parses a colour for `background`: "#rrggbb", "rrggbb", "R,G,B", "white",
 * "black" or an array [R, G, B] of integers 0 .. 255. Throws on anything
 * else, naming it.
 */
export function parseColor(value) {
  if (Array.isArray(value)) {
    if (value.length === 3 && value.every((v) => Number.isInteger(v) && v >= 0 && v <= 255))
      return [value[0], value[1], value[2]];
  } else if (typeof value === "string") {
    const s = value.trim().toLowerCase();
    if (s === "white") return [255, 255, 255];
    if (s === "black") return [0, 0, 0];
    let m = /^#?([0-9a-f]{6})$/.exec(s);
    if (m) {
      const v = parseInt(m[1], 16);
      return [v >> 16, (v >> 8) & 255, v & 255];
    }
    m = /^(\d{1,3}),(\d{1,3}),(\d{1,3})$/.exec(s);
    if (m) {
      const rgb = [Number(m[1]), Number(m[2]), Number(m[3])];
      if (rgb.every((v) => v <= 255)) return rgb;
    }
  }
  throw new Error(`bad background colour ${JSON.stringify(value)} (#rrggbb, R,G,B or [R, G, B])`);
}

// Which method a name selects; throws on an unknown name.
function method(table, value, what) {
  if (value === undefined) return 0;
  if (!Object.prototype.hasOwnProperty.call(table, value))
    throw new Error(`unknown ${what} method ${JSON.stringify(value)} (${Object.keys(table).join(", ")})`);
  return table[value];
}

// The sizes of the DIB for width x height, or an Error: the same limits as
// the program's (each 32-bit size of the input and the output must fit).
function dibSizes(width, height) {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const outStride = Math.ceil(width / 4) * 4;
  const total = 40 + stride * height;
  const outTotal = 1064 + outStride * height;
  if (total > LIMIT || outTotal > LIMIT)
    throw new Error(`image too large for the library (${width} x ${height})`);
  return { stride, outStride, total };
}

// Checks the picture and returns what the call uses of it: its width,
// height and data, each read once (an object whose getters answer
// differently on a second read cannot pass the checks with one size and be
// copied with another), and its bytes per pixel.
function pictureOf(image) {
  if (image === null || typeof image !== "object")
    throw new Error("image must be an ImageData or {width, height, data}");
  const { width, height, data } = image;
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1)
    throw new Error(`image size must be positive whole numbers (got ${width} x ${height})`);
  dibSizes(width, height); // a picture too large is refused before its data is looked at
  if (!(data instanceof Uint8Array || data instanceof Uint8ClampedArray))
    throw new Error("image data must be a Uint8Array or Uint8ClampedArray");
  const pixels = width * height;
  const length = data.length;
  if (length === pixels * 4 || length === pixels * 3) return { width, height, data, channels: length / pixels };
  throw new Error(
    `image data holds ${data.length} bytes; ${width} x ${height} needs ${pixels * 4} (RGBA) or ${pixels * 3} (RGB)`,
  );
}

// Writes the standard DIB at heap[at ..], as the command-line program builds
// it: a 40-byte header, no colour table, the rows bottom-up (positive
// height: the picture's last row first in memory), each padded to 4 bytes,
// pixels B, G, R, with alpha flattened onto the background (rounded, as the
// program does). The library visits the pixels in memory order and the first
// colour looked up in a histogram cell decides the index of the whole cell,
// so the row order is part of the result.
function writeDib(heap, at, picture, background, stride) {
  const { width, height, data, channels } = picture;
  const view = new DataView(heap.buffer, heap.byteOffset + at, 40);
  heap.fill(0, at, at + 40);
  view.setUint32(0, 40, true);
  view.setInt32(4, width, true);
  view.setInt32(8, height, true);
  view.setUint16(12, 1, true);
  view.setUint16(14, 24, true);
  view.setUint32(20, stride * height, true);
  const [br, bg, bb] = background;
  const pad = stride - width * 3;
  const rowBytes = width * channels;
  for (let y = 0; y < height; y++) {
    let s = (height - 1 - y) * rowBytes;
    let d = at + 40 + y * stride;
    if (channels === 3) {
      for (let x = 0; x < width; x++, s += 3, d += 3) {
        heap[d] = data[s + 2];
        heap[d + 1] = data[s + 1];
        heap[d + 2] = data[s];
      }
    } else {
      for (let x = 0; x < width; x++, s += 4, d += 3) {
        const a = data[s + 3];
        if (a === 255) {
          heap[d] = data[s + 2];
          heap[d + 1] = data[s + 1];
          heap[d + 2] = data[s];
        } else {
          const b = 255 - a;
          heap[d] = ((data[s + 2] * a + bb * b + 127) / 255) | 0;
          heap[d + 1] = ((data[s + 1] * a + bg * b + 127) / 255) | 0;
          heap[d + 2] = ((data[s] * a + br * b + 127) / 255) | 0;
        }
      }
    }
    for (let p = 0; p < pad; p++) heap[d++] = 0;
  }
}

// How far through the whole call a progress text is, 0 .. 1: counting the
// colours is the first half (none for the default palette), building the
// image the second.
function fractionOf(text, countsColours) {
  const m = /(\d+)%$/.exec(text);
  const percent = m ? Math.min(100, Number(m[1])) / 100 : 0;
  if (text.startsWith("Finding all colors")) return percent / 2;
  if (text.startsWith("Building new Image")) return countsColours ? 0.5 + percent / 2 : percent;
  return countsColours ? 0.5 : 0;
}

// The option names quantize() takes; any other is refused, so that a
// misspelt or foreign option ({colors: 16}) is not silently ignored.
const OPTIONS = ["palette", "dither", "background", "onProgress", "colors"];

// Throws when options is not an object or names an option not in known.
function checkOptionNames(options, known, what) {
  if (options === null || typeof options !== "object" || Array.isArray(options))
    throw new Error(`${what} options must be an object`);
  for (const name of Object.keys(options)) {
    if (!known.includes(name)) {
      const hint = /^colou?rs$/i.test(name) ? '; "colors" takes a number of entries, with palette "refine"' : "";
      throw new Error(`unknown ${what} option ${JSON.stringify(name)} (${known.join(", ")})${hint}`);
    }
  }
}

/**
 * Reduces image to 256 colours. Throws an Error when the image or an option
 * is refused, or when memory runs out; every block it allocated is released
 * on every path. An exception thrown by onProgress is rethrown once the
 * library has finished (its later texts are then not passed on).
 */
export function quantizeSync(image, options) {
  options = options ?? {};
  checkOptionNames(options, OPTIONS, "quantize");
  if (!wasm) throw new Error("the WebAssembly module is not loaded yet (await ready() first)");
  const picture = pictureOf(image);
  const palette = method(PALETTES, options.palette, "palette");
  const dither = method(DITHERS, options.dither, "dither");
  const background = options.background === undefined ? [255, 255, 255] : parseColor(options.background);
  const onProgress = options.onProgress;
  if (onProgress !== undefined && typeof onProgress !== "function")
    throw new Error("onProgress must be a function");
  if (palette === PALETTES.refine) return refine(picture, options, background);
  if (dither === DITHERS.diffuse) throw new Error('dither "diffuse" needs palette "refine"');
  if (options.colors !== undefined)
    throw new Error('colors needs palette "refine" (the other methods give 256 colours)');
  const { width, height } = picture;
  const { stride, outStride, total } = dibSizes(width, height);

  const input = wasm._malloc(total);
  if (!input) throw new Error(`out of memory for a ${width} x ${height} image`);
  let callback = 0;
  let output = 0;
  let thrown = null;
  try {
    writeDib(wasm.HEAPU8, input, picture, background, stride);
    if (onProgress) {
      // No exception may unwind through the library: the first one is kept
      // and rethrown after the call, which then frees what it allocated.
      callback = wasm.addFunction((textPointer) => {
        if (thrown) return;
        const text = wasm.UTF8ToString(textPointer);
        try {
          onProgress(text, fractionOf(text, palette !== PALETTES.default));
        } catch (error) {
          thrown = { error };
        }
      }, "vi");
    }
    output = wasm._QUANTIZEDIB(input, palette, dither, callback);
    if (thrown) throw thrown.error;
    if (!output) throw new Error(`out of memory reducing a ${width} x ${height} image`);
    const heap = wasm.HEAPU8; // after the call: memory may have grown
    const header = new DataView(heap.buffer, output, 40);
    if (header.getUint32(0, true) !== 40 || header.getInt32(4, true) !== width || header.getInt32(8, true) !== height)
      throw new Error("unexpected result from the library");
    const rgb = new Uint8Array(256 * 3);
    for (let i = 0; i < 256; i++) {
      rgb[3 * i] = heap[output + 40 + 4 * i + 2];
      rgb[3 * i + 1] = heap[output + 40 + 4 * i + 1];
      rgb[3 * i + 2] = heap[output + 40 + 4 * i];
    }
    // The result's rows are bottom-up too; indices are top row first.
    const indices = new Uint8Array(width * height);
    for (let y = 0; y < height; y++) {
      const row = output + 1064 + (height - 1 - y) * outStride;
      indices.set(heap.subarray(row, row + width), y * width);
    }
    return { width, height, indices, palette: rgb };
  } finally {
    if (output) {
      const handle = wasm._GlobalHandle(output);
      wasm._GlobalUnlock(handle);
      wasm._GlobalFree(handle);
    }
    if (callback) wasm.removeFunction(callback);
    wasm._free(input);
  }
}

// palette "refine": one morvelta_refine_quantize call on the pixels, top
// row first, alpha kept unless a background is given (as the program's
// -p refine). The result is quantize()'s with the entries' alpha and count:
// palette holds 256 R, G, B entries (zero after count), alpha 256 values.
function refine(picture, options, background) {
  if (!Object.prototype.hasOwnProperty.call(REFINE_DITHERS, options.dither ?? "none"))
    throw new Error(`palette "refine" takes dither "none" or "diffuse", not ${JSON.stringify(options.dither)}`);
  const colors = options.colors ?? 256;
  if (!Number.isInteger(colors) || colors < 2 || colors > 256)
    throw new Error(`colors must be a whole number 2 .. 256 (got ${JSON.stringify(colors)})`);
  if (options.onProgress !== undefined) throw new Error('palette "refine" reports no progress: leave onProgress out');
  const { width, height, data, channels } = picture;
  if (width >= 2 ** 28 || height >= 2 ** 28 || width * height > 2 ** 28)
    throw new Error(`image too large for the refining engine (${width} x ${height}; at most 2^28 pixels)`);
  const keepAlpha = channels === 4 && options.background === undefined;
  const bytes = keepAlpha ? 4 : 3;
  const pixels = width * height;
  // The image record (pointer, width, height, stride, format: five 32-bit
  // fields in wasm32), the options (four), the result (four) and the
  // palette's 1024 bytes, in one block beside the pixels and indices.
  const block = wasm._malloc(20 + 16 + 16 + 1024);
  const input = block ? wasm._malloc(pixels * bytes) : 0;
  const output = input ? wasm._malloc(pixels) : 0;
  try {
    if (!output) throw new Error(`out of memory for a ${width} x ${height} image`);
    const heap = wasm.HEAPU8;
    if (keepAlpha) heap.set(data, input);
    else if (channels === 3) heap.set(data, input);
    else {
      const [br, bg, bb] = background;
      for (let s = 0, d = input; s < data.length; s += 4, d += 3) {
        const a = data[s + 3], na = 255 - a;
        heap[d] = ((data[s] * a + br * na + 127) / 255) | 0;
        heap[d + 1] = ((data[s + 1] * a + bg * na + 127) / 255) | 0;
        heap[d + 2] = ((data[s + 2] * a + bb * na + 127) / 255) | 0;
      }
    }
    const image = block, opts = block + 20, result = block + 36, table = block + 52;
    const words = new Int32Array(heap.buffer, block, 13);
    words.set([input, width, height, width * bytes, keepAlpha ? 3 : 1], 0);
    wasm._morvelta_refine_default_options(opts);
    words[6] = colors;
    words[7] = REFINE_DITHERS[options.dither ?? "none"];
    words.set([output, width, table, 0], 9);
    const status = wasm._morvelta_refine_quantize(image, opts, result);
    const after = wasm.HEAPU8; // memory may have grown
    if (status !== 0) throw new Error(`the refining engine failed: ${wasm.UTF8ToString(wasm._morvelta_refine_status_text(status))}`);
    const count = new Int32Array(after.buffer, block, 13)[12];
    const rgb = new Uint8Array(768);
    const alpha = new Uint8Array(256).fill(255);
    for (let i = 0; i < count; i++) {
      rgb.set(after.subarray(table + 4 * i, table + 4 * i + 3), 3 * i);
      alpha[i] = after[table + 4 * i + 3];
    }
    return { width, height, indices: after.slice(output, output + pixels), palette: rgb, alpha, count };
  } finally {
    wasm._free(output);
    wasm._free(input);
    wasm._free(block);
  }
}

/**
 * Bytes of WebAssembly memory the module holds (0 before it is loaded). It
 * grows as larger images need and never shrinks; repeated calls on the same
 * image leave it unchanged, since each call frees what it allocated.
 */
export function memoryBytes() {
  return wasm ? wasm.HEAPU8.length : 0;
}

/**
 * The RGBA pixels of a result, top row first: opaque, or with the entries'
 * alpha for a result of palette "refine".
 */
export function toRGBA(result) {
  const { width, height, indices, palette } = result;
  const alpha = result.alpha instanceof Uint8Array && result.alpha.length === 256 ? result.alpha : null;
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let i = 0, d = 0; i < indices.length; i++, d += 4) {
    const p = indices[i] * 3;
    rgba[d] = palette[p];
    rgba[d + 1] = palette[p + 1];
    rgba[d + 2] = palette[p + 2];
    rgba[d + 3] = alpha ? alpha[indices[i]] : 255;
  }
  return rgba;
}

/**
 * The result as an ImageData where the environment has one (pages and
 * workers), else as {width, height, data} with the same RGBA data.
 */
export function toImageData(result) {
  const data = toRGBA(result);
  if (typeof ImageData === "function") return new ImageData(data, result.width, result.height);
  return { width: result.width, height: result.height, data };
}

/** How many distinct palette entries the pixels use. */
export function colorsUsed(result) {
  const seen = new Uint8Array(256);
  const { indices } = result;
  for (let i = 0; i < indices.length; i++) seen[indices[i]] = 1;
  return seen.reduce((n, v) => n + v, 0);
}

/**
 * The PSNR of result against image, in dB, as the command-line program
 * reports it: over the red, green and blue samples of the pixels the library
 * was given (alpha flattened onto background, white when left out),
 * 10 log10(255^2 / mean squared error); Infinity when they are equal.
 * Throws when the two are not the same size.
 */
export function psnr(image, result, options) {
  options = options ?? {};
  checkOptionNames(options, ["background"], "psnr");
  const picture = pictureOf(image);
  const [br, bg, bb] = options.background === undefined ? [255, 255, 255] : parseColor(options.background);
  const { width, height, data, channels } = picture;
  if (!result || result.width !== width || result.height !== height ||
      !(result.indices instanceof Uint8Array) || result.indices.length !== width * height)
    throw new Error("psnr: the result is not of the image's size");
  const { indices, palette } = result;
  let squared = 0;
  for (let i = 0, s = 0; i < indices.length; i++, s += channels) {
    let r = data[s], g = data[s + 1], b = data[s + 2];
    if (channels === 4 && data[s + 3] !== 255) {
      const a = data[s + 3], na = 255 - a;
      r = ((r * a + br * na + 127) / 255) | 0;
      g = ((g * a + bg * na + 127) / 255) | 0;
      b = ((b * a + bb * na + 127) / 255) | 0;
    }
    const p = indices[i] * 3;
    const dr = r - palette[p], dg = g - palette[p + 1], db = b - palette[p + 2];
    squared += dr * dr + dg * dg + db * db;
  }
  if (squared === 0) return Infinity;
  return 10 * Math.log10((255 * 255) / (squared / (3 * indices.length)));
}

/**
 * Decodes a picture file (a Blob or File, or another source that
 * createImageBitmap takes) with the browser's own decoders, in a page or a
 * worker, and resolves to {width, height, data} with RGBA data, top row
 * first, alpha kept and not premultiplied: the pixels that quantize() takes.
 *
 * By default the pixels are read as the command-line program reads them:
 * converted to sRGB from an embedded ICC profile or PNG gamma, by the
 * browser's colour engine (not the program's lcms2, so a converted pixel
 * may differ from the program's by a step or two, and the indices with it).
 * {colorManagement: false} gives the stored values instead, as the
 * program's --no-color-management. The browser always turns a picture as
 * its EXIF orientation says, as the program does by default; there is no
 * way here to keep the stored order (the program's --no-auto-orient).
 * Rejects under Node, which has no image decoders, and for a file the
 * browser cannot decode.
 */
export async function decodeImage(source, options) {
  options = options ?? {};
  checkOptionNames(options, ["colorManagement"], "decodeImage");
  if (options.colorManagement !== undefined && typeof options.colorManagement !== "boolean")
    throw new Error("decodeImage: colorManagement must be true or false");
  if (typeof createImageBitmap !== "function" || typeof OffscreenCanvas !== "function")
    throw new Error("decodeImage needs a browser's createImageBitmap and OffscreenCanvas (a page or a worker)");
  const bitmap = await createImageBitmap(source, {
    colorSpaceConversion: options.colorManagement === false ? "none" : "default",
    imageOrientation: "from-image",
    premultiplyAlpha: "none",
  });
  try {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d", { willReadFrequently: true, colorSpace: "srgb" });
    context.drawImage(bitmap, 0, 0);
    const { data } = context.getImageData(0, 0, bitmap.width, bitmap.height, { colorSpace: "srgb" });
    return { width: bitmap.width, height: bitmap.height, data };
  } finally {
    bitmap.close();
  }
}
