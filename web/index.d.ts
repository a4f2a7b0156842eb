// Type declarations of the morvelta package (TypeScript 5.7 or later: the
// arrays it returns are typed as held in an ArrayBuffer).

/** Pixels to reduce: 4 bytes per pixel (R, G, B, A) or 3 (R, G, B), top row first. */
export interface Picture {
  width: number;
  height: number;
  data: Uint8Array | Uint8ClampedArray;
}

/** A colour: "#rrggbb", "rrggbb", "R,G,B", "white", "black" or [R, G, B]. */
export type Color = string | [number, number, number];

/** The options of quantize(); any other name is refused at run time. */
export interface QuantizeOptions {
  /**
   * How the colours are chosen; "median-cut" when left out. "refine" is the
   * refining engine: up to `colors` entries fitted to the picture, alpha
   * kept unless a background is given.
   */
  palette?: "median-cut" | "popularity" | "default" | "refine";
  /** How pixels are mapped to them; "none" when left out. "diffuse" needs palette "refine", which takes "none" or "diffuse" only. */
  dither?: "none" | "ordered" | "jitter" | "diffuse";
  /** With palette "refine" only: the palette's entries at most, 2 .. 256; 256 when left out. */
  colors?: number;
  /** The colour alpha is flattened onto; white when left out (with palette "refine": alpha kept). */
  background?: Color;
  /**
   * Called with each of the library's progress texts ("Finding all colors,
   * N%", "Building new palette...", "splitting box N", "Building new Image,
   * N%") and how far the whole call is, 0 .. 1.
   */
  onProgress?: (text: string, fraction: number) => void;
}

export interface Quantized {
  width: number;
  height: number;
  /** One palette index per pixel, top row first, no padding. */
  indices: Uint8Array<ArrayBuffer>;
  /** 256 entries of R, G, B (with palette "refine", zero after count). */
  palette: Uint8Array<ArrayBuffer>;
  /** With palette "refine": each entry's alpha (255 after count). */
  alpha?: Uint8Array<ArrayBuffer>;
  /** With palette "refine": the entries set, 1 .. colors. */
  count?: number;
}

/** Loads the WebAssembly module; quantizeSync() needs it loaded. */
export function ready(): Promise<void>;
/** Reduces image to 256 colours; rejects with an Error saying why an input is refused. */
export function quantize(image: Picture | ImageData, options?: QuantizeOptions): Promise<Quantized>;
/** quantize() once ready() has resolved; throws where quantize() rejects. */
export function quantizeSync(image: Picture | ImageData, options?: QuantizeOptions): Quantized;
/** The [R, G, B] of a colour; throws on anything else. */
export function parseColor(value: Color): [number, number, number];
/** The RGBA pixels of a result, top row first: opaque, or with the entries' alpha (palette "refine"). */
export function toRGBA(result: Quantized): Uint8ClampedArray<ArrayBuffer>;
/** The result as an ImageData where there is one, else {width, height, data}. */
export function toImageData(result: Quantized): ImageData | { width: number; height: number; data: Uint8ClampedArray };
/** How many distinct palette entries the pixels use. */
export function colorsUsed(result: Quantized): number;
/** Bytes of WebAssembly memory the module holds; it only grows. */
export function memoryBytes(): number;
/** An 8-bit indexed PNG file of the result. */
export function encodePNG(result: Quantized): Promise<Uint8Array<ArrayBuffer>>;
/** A GIF file of the result; throws when a side exceeds 65535 pixels. */
export function encodeGIF(result: Quantized): Uint8Array<ArrayBuffer>;
/** The PSNR of result against image in dB, as the program reports it; Infinity when equal. */
export function psnr(image: Picture | ImageData, result: Quantized, options?: { background?: Color }): number;

export interface DecodeOptions {
  /**
   * Convert an ICC profile or PNG gamma to sRGB, as the program does by
   * default (true when left out); false gives the stored values.
   */
  colorManagement?: boolean;
}
/**
 * Decodes a picture file with the browser's own decoders (a page or a
 * worker): RGBA pixels, top row first, turned by the EXIF orientation and
 * converted as options say. Rejects under Node.
 */
export function decodeImage(
  source: ImageBitmapSource,
  options?: DecodeOptions,
): Promise<{ width: number; height: number; data: Uint8ClampedArray<ArrayBuffer> }>;
