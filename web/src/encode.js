// Indexed PNG and GIF files of a result ({width, height, indices, palette}),
// written here so that a page needs nothing but the package.

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes, start, end) {
  let c = 0xffffffff;
  for (let i = start; i < end; i++) c = CRC_TABLE[(c ^ bytes[i]) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function checkResult(result) {
  const { width, height, indices, palette } = result ?? {};
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1 ||
      !(indices instanceof Uint8Array) || indices.length !== width * height ||
      !(palette instanceof Uint8Array) || palette.length !== 768)
    throw new Error("not a result of quantize(): {width, height, indices, palette}");
}

// The palette entries a file needs: up to the highest index used.
function paletteLength(indices) {
  let top = 0;
  for (let i = 0; i < indices.length; i++) if (indices[i] > top) top = indices[i];
  return top + 1;
}

// zlib-wrapped deflate through the platform's CompressionStream (pages,
// workers and Node 18 and later).
async function deflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream("deflate"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

/**
 * An 8-bit indexed PNG of result: the palette up to the highest index used,
 * every row filtered with "none". Resolves to the file's bytes.
 */
export async function encodePNG(result) {
  checkResult(result);
  const { width, height, indices, palette } = result;
  const raw = new Uint8Array((width + 1) * height);
  for (let y = 0; y < height; y++) raw.set(indices.subarray(y * width, (y + 1) * width), y * (width + 1) + 1);
  const data = await deflate(raw);
  const entries = paletteLength(indices);

  const chunks = [];
  const chunk = (type, body) => {
    const bytes = new Uint8Array(12 + body.length);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, body.length);
    for (let i = 0; i < 4; i++) bytes[4 + i] = type.charCodeAt(i);
    bytes.set(body, 8);
    view.setUint32(8 + body.length, crc32(bytes, 4, 8 + body.length));
    chunks.push(bytes);
  };
  const ihdr = new Uint8Array(13);
  const view = new DataView(ihdr.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 3; // colour type: palette
  chunk("IHDR", ihdr);
  chunk("PLTE", palette.subarray(0, entries * 3));
  // A result of palette "refine" carries its entries' alpha: tRNS up to the
  // last translucent entry the file holds.
  if (result.alpha instanceof Uint8Array && result.alpha.length === 256) {
    let last = -1;
    for (let i = 0; i < entries; i++) if (result.alpha[i] !== 255) last = i;
    if (last >= 0) chunk("tRNS", result.alpha.subarray(0, last + 1));
  }
  chunk("IDAT", data);
  chunk("IEND", new Uint8Array(0));

  const signature = [137, 80, 78, 71, 13, 10, 26, 10];
  const file = new Uint8Array(8 + chunks.reduce((n, c) => n + c.length, 0));
  file.set(signature, 0);
  let at = 8;
  for (const c of chunks) {
    file.set(c, at);
    at += c.length;
  }
  return file;
}

// A growing byte buffer.
class Bytes {
  constructor(size) {
    this.bytes = new Uint8Array(size);
    this.length = 0;
  }
  push(value) {
    if (this.length === this.bytes.length) {
      const bigger = new Uint8Array(this.bytes.length * 2);
      bigger.set(this.bytes);
      this.bytes = bigger;
    }
    this.bytes[this.length++] = value;
  }
  word(value) {
    this.push(value & 255);
    this.push(value >> 8);
  }
  result() {
    return this.bytes.slice(0, this.length);
  }
}

/**
 * A GIF of result: one frame, a global colour table of 256 entries, the
 * indices LZW-coded with 8-bit codes. Throws when a side exceeds the
 * format's 65535 pixels.
 */
export function encodeGIF(result) {
  checkResult(result);
  const { width, height, indices, palette } = result;
  if (width > 65535 || height > 65535)
    throw new Error(`GIF sides are at most 65535 pixels (got ${width} x ${height})`);
  const out = new Bytes(1024 + (indices.length >> 1));
  for (const c of "GIF89a") out.push(c.charCodeAt(0));
  out.word(width);
  out.word(height);
  out.push(0xf7); // a global table of 2^(7+1) entries, 8 bits per component
  out.push(0); // background index
  out.push(0); // no aspect ratio
  for (let i = 0; i < 768; i++) out.push(palette[i]);
  out.push(0x2c); // image descriptor
  out.word(0);
  out.word(0);
  out.word(width);
  out.word(height);
  out.push(0); // no local table, not interlaced
  out.push(8); // minimum code size

  // Codes are packed least significant bit first into sub-blocks of up to
  // 255 bytes.
  const block = new Uint8Array(255);
  let blockLength = 0;
  let bits = 0;
  let bitCount = 0;
  const flushByte = (byte) => {
    block[blockLength++] = byte;
    if (blockLength === 255) {
      out.push(255);
      for (let i = 0; i < 255; i++) out.push(block[i]);
      blockLength = 0;
    }
  };
  let codeSize = 9;
  const emit = (code) => {
    bits |= code << bitCount;
    bitCount += codeSize;
    while (bitCount >= 8) {
      flushByte(bits & 255);
      bits >>>= 8;
      bitCount -= 8;
    }
  };

  // The string table: code[prefix * 256 + byte] holds the code of a string
  // while stamp[] of the same slot equals the current generation, so that a
  // clear is one increment.
  const CLEAR = 256;
  const END = 257;
  const code = new Uint16Array(4096 * 256);
  const stamp = new Uint32Array(4096 * 256);
  let generation = 1;
  let next = END + 1;
  emit(CLEAR);
  let prefix = indices[0];
  for (let i = 1; i < indices.length; i++) {
    const c = indices[i];
    const key = prefix * 256 + c;
    if (stamp[key] === generation) {
      prefix = code[key];
      continue;
    }
    emit(prefix);
    if (next === 4096) {
      emit(CLEAR);
      codeSize = 9;
      next = END + 1;
      generation++;
    } else {
      // The decoder adds this entry only after reading the next code, so
      // the width grows as the new code reaches it.
      if (next >= 1 << codeSize) codeSize++;
      code[key] = next++;
      stamp[key] = generation;
    }
    prefix = c;
  }
  emit(prefix);
  emit(END);
  if (bitCount > 0) flushByte(bits & 255);
  if (blockLength > 0) {
    out.push(blockLength);
    for (let i = 0; i < blockLength; i++) out.push(block[i]);
  }
  out.push(0); // end of the image data
  out.push(0x3b); // trailer
  return out.result();
}
