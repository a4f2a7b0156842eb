// Compiled with tsc --noEmit --strict: the declarations describe the API as
// a caller uses it, and reject what it refuses.
import { decodeImage, encodeGIF, encodePNG, psnr, quantize, toImageData, type Quantized } from "morvelta";

async function reduce(file: File): Promise<Blob> {
  const image = await decodeImage(file, { colorManagement: false });
  const result: Quantized = await quantize(image, {
    palette: "popularity",
    dither: "ordered",
    background: [0, 0, 0],
    onProgress: (text: string, fraction: number) => console.log(text, fraction.toFixed(2)),
  });
  const preview: ImageData | { width: number; height: number; data: Uint8ClampedArray } = toImageData(result);
  void preview;
  const score: number = psnr(image, result, { background: [0, 0, 0] });
  void score;
  const gif: Uint8Array<ArrayBuffer> = encodeGIF(result);
  void gif;
  return new Blob([await encodePNG(result)], { type: "image/png" });
}

// @ts-expect-error: not a palette method
void quantize({ width: 1, height: 1, data: new Uint8Array(3) }, { palette: "octree" });
// @ts-expect-error: not an option of quantize
void quantize({ width: 1, height: 1, data: new Uint8Array(3) }, { colours: 16 });
// The refining engine: its dither and its number of colours.
void quantize({ width: 1, height: 1, data: new Uint8Array(4) }, { palette: "refine", dither: "diffuse", colors: 16 })
  .then((r: Quantized) => r.alpha?.subarray(0, r.count));
// @ts-expect-error: not an option of decodeImage
void decodeImage(new Blob(), { autoOrient: false });
// @ts-expect-error: 16-bit data is not accepted
void quantize({ width: 1, height: 1, data: new Uint16Array(3) });
void reduce;
