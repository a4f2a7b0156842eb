// The demo's worker: reads the picture's pixels, runs the eleven reductions
// and encodes the files, so that the page stays responsive on a large photo.
//
// Messages in:  {type: "image", id, bitmap}      an ImageBitmap to reduce
//               {type: "reduce", id, first, background}
//                                                 the eleven pairs, first first
//               {type: "show", id, key}          the full-size picture of key
//               {type: "encode", id, key, format} "png" or "gif"
//               {type: "dump", id}               pixels and indices (tests)
// Messages out: {type: "progress", id, key, text, fraction} while reducing,
//               and one reply per
//               message in: {type: "reply", id, ...} or {type: "error", id,
//               message}, after replies with partial: true (for "reduce",
//               each result as it is made, then the size of each one's PNG
//               file).
import { colorsUsed, encodeGIF, encodePNG, psnr, quantizeSync, ready, toRGBA } from "../src/index.js";

// The nine pairs of the specified reduction, then the refining engine's
// two (its alpha flattened onto the page's background like the others').
const KEYS = ["median-cut", "popularity", "default"]
  .flatMap((p) => ["none", "ordered", "jitter"].map((d) => `${p}/${d}`))
  .concat(["refine/none", "refine/diffuse"]);
const THUMB = 360; // the longer side of a preview

let image = null; // {width, height, data} as read
let results = new Map(); // "palette/dither" -> result
let pngs = new Map(); // "palette/dither" -> its PNG file, made to weigh it
let generation = 0; // a new picture stops the reductions of the old one

// The pixels of bitmap as the page decoded it (converted to sRGB or not,
// turned by its EXIF orientation), through a canvas that keeps them as
// they are.
function readPixels(bitmap) {
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext("2d", { willReadFrequently: true, colorSpace: "srgb" });
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  const { data } = context.getImageData(0, 0, canvas.width, canvas.height, { colorSpace: "srgb" });
  return { width: canvas.width, height: canvas.height, data };
}

// A preview of a result: every pixel of the smaller picture is the index at
// the matching place in the result (no blending, so the colours stay the
// palette's).
function thumbnail(result) {
  const scale = Math.min(1, THUMB / Math.max(result.width, result.height));
  const width = Math.max(1, Math.round(result.width * scale));
  const height = Math.max(1, Math.round(result.height * scale));
  const rgba = new Uint8ClampedArray(width * height * 4);
  const { indices, palette } = result;
  for (let y = 0, d = 0; y < height; y++) {
    const row = Math.min(result.height - 1, Math.floor(((y + 0.5) * result.height) / height)) * result.width;
    for (let x = 0; x < width; x++, d += 4) {
      const p = indices[row + Math.min(result.width - 1, Math.floor(((x + 0.5) * result.width) / width))] * 3;
      rgba[d] = palette[p];
      rgba[d + 1] = palette[p + 1];
      rgba[d + 2] = palette[p + 2];
      rgba[d + 3] = 255;
    }
  }
  return createImageBitmap(new ImageData(rgba, width, height));
}

function base64(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// Lets the messages that wait (a new picture, a file to encode) run
// between two reductions.
const yieldToMessages = () => new Promise((resolve) => setTimeout(resolve, 0));

const handlers = {
  async image({ bitmap }) {
    generation++;
    results = new Map();
    pngs = new Map();
    image = readPixels(bitmap);
    return { width: image.width, height: image.height };
  },

  async reduce({ id, first, background }, reply) {
    if (!image) throw new Error("no picture yet");
    await ready();
    const mine = ++generation;
    results = new Map();
    pngs = new Map();
    const keys = [...KEYS];
    keys.sort((a, b) => (b === first) - (a === first));
    for (const key of keys) {
      if (mine !== generation) return { stopped: true };
      const [palette, dither] = key.split("/");
      let last = -1;
      const started = performance.now();
      const result = quantizeSync(image, {
        palette,
        dither,
        background,
        // The refining engine sends no progress texts.
        onProgress: palette === "refine" ? undefined : (text, fraction) => {
          // One message per percent, not per row.
          const percent = Math.floor(fraction * 100);
          if (percent !== last || !/%$/.test(text)) postMessage({ type: "progress", id, key, text, fraction });
          last = percent;
        },
      });
      const ms = performance.now() - started;
      results.set(key, result);
      // The PSNR against the pixels the library was given, as the
      // program's overview shows it.
      const score = psnr(image, result, { background });
      const thumb = await thumbnail(result);
      reply({ type: "result", key, ms, colorsUsed: colorsUsed(result), psnr: score, thumb }, [thumb]);
      await yieldToMessages();
    }
    // The size of each PNG file the page offers, once all are shown:
    // compressing a result takes about three times as long as making it.
    for (const key of keys) {
      if (mine !== generation) return { stopped: true };
      const png = await encodePNG(results.get(key));
      if (mine !== generation) return { stopped: true };
      pngs.set(key, png);
      reply({ type: "size", key, pngBytes: png.length });
      await yieldToMessages();
    }
    return { done: true };
  },

  async show({ key }) {
    const result = results.get(key);
    if (!result) throw new Error(`no result for ${key} yet`);
    const bitmap = await createImageBitmap(new ImageData(toRGBA(result), result.width, result.height));
    return { bitmap, transfer: [bitmap] };
  },

  async encode({ key, format }) {
    const result = results.get(key);
    if (!result) throw new Error(`no result for ${key} yet`);
    // A copy of the PNG, so that the next download of it can be sent too.
    const bytes = format === "gif" ? encodeGIF(result) : (pngs.get(key) ?? (await encodePNG(result))).slice();
    return { bytes, transfer: [bytes.buffer] };
  },

  async dump() {
    if (!image) throw new Error("no picture yet");
    const out = {};
    for (const [key, result] of results) out[key] = { indices: base64(result.indices), palette: base64(result.palette) };
    return { width: image.width, height: image.height, pixels: base64(image.data), results: out };
  },
};

onmessage = async ({ data: message }) => {
  const { id, type } = message;
  const reply = (body, transfer = []) => postMessage({ ...body, id, partial: true }, transfer);
  try {
    const handler = handlers[type];
    if (!handler) throw new Error(`unknown message ${type}`);
    const { transfer = [], ...body } = (await handler(message, reply)) ?? {};
    postMessage({ type: "reply", id, ...body }, transfer);
  } catch (error) {
    postMessage({ type: "error", id, message: error instanceof Error ? error.message : String(error) });
  }
};
