// The demo page in a real browser: headless Chromium loads it from the
// local server and it opens with the built-in picture reduced, as the
// program reduces it; a photo is dropped on it (and a picture with
// transparency chosen through the file input), and the page's nine results
// must equal the native library's on the pixels the page itself read. The
// PNG it offers is downloaded and read back; both files are decoded by the
// browser. Colour conversion, EXIF orientation, a tiny picture and a file
// that is not a picture each have a case.
//
//   CHROMIUM      the browser (default /usr/bin/chromium)
//   SCREENSHOT    where the screenshot of the page as it opens goes (default
//                 build-web-native/web-demo.png at the top of the repository)
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import puppeteer from "puppeteer-core";

import { startServer } from "../../demo/serve.js";
import { execFileSync } from "node:child_process";

import {
  PAIRS, REFERENCE, drawnPicture, firstDifference, matrixProfile, nativeRefine, nativeResults, readPNG, withExifOrientation,
  writeTrueColourPNG,
} from "../node/support.js";

const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
const PROGRAM = process.env.MORVELTA_PROGRAM ?? path.join(path.dirname(REFERENCE), "morvelta");
const DEMO_PICTURE = fileURLToPath(new URL("../../demo/demo.png", import.meta.url));
const SCREENSHOT =
  process.env.SCREENSHOT ?? path.join(path.dirname(REFERENCE), "web-demo.png");
const scratch = mkdtempSync(path.join(tmpdir(), "morvelta-web-"));
let server;
let browser;
let page;
let url;

before(async () => {
  ({ server, url } = await startServer(0));
  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    // As root (CI) Chromium runs only without its sandbox; no name but the
    // local server's resolves.
    args: [
      ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
      "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync",
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
      "--disable-dev-shm-usage", // containers give /dev/shm little room
      "--window-size=1400,1300",
    ],
    defaultViewport: { width: 1400, height: 1300 },
    userDataDir: path.join(scratch, "profile"),
  });
  page = await browser.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("requestfailed", (request) => problems.push(`${request.url()} failed`));
  page.problems = problems;
  // Everything comes from the local server.
  page.on("request", (request) => {
    const address = request.url();
    if (!address.startsWith(new URL(url).origin) && !/^(blob|data):/.test(address)) problems.push(`${address} requested`);
  });
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: path.join(scratch, "downloads") });
  await page.goto(url, { waitUntil: "load" });
});

after(async () => {
  await browser?.close();
  server?.close();
  rmSync(scratch, { recursive: true, force: true });
});

const fromBase64 = (text) => new Uint8Array(Buffer.from(text, "base64"));

async function waitUntilDone() {
  await page.waitForFunction(() => ["done", "error"].includes(document.body.dataset.state), { timeout: 240000 });
  const state = await page.evaluate(() => [document.body.dataset.state, document.getElementById("text").textContent]);
  assert.deepEqual(state.slice(0, 1), ["done"], state[1]);
}

// The page's nine results against the native library's on the page's own
// pixels (flattened onto background, as the page flattens them).
async function assertPageEqualsNative(background) {
  const dump = await page.evaluate(() => window.morveltaDemo.dump());
  const pixels = { width: dump.width, height: dump.height, data: fromBase64(dump.pixels) };
  const expected = nativeResults(pixels, background);
  for (let i = 0; i < PAIRS.length; i++) {
    const key = `${PAIRS[i].palette}/${PAIRS[i].dither}`;
    assert.ok(dump.results[key], `${key}: no result on the page`);
    assert.equal(firstDifference(fromBase64(dump.results[key].palette), expected[i].palette), -1, `${key}: palette`);
    assert.equal(firstDifference(fromBase64(dump.results[key].indices), expected[i].indices), -1, `${key}: indices`);
  }
  // The refining engine's two, on the same pixels flattened as the page
  // flattens them.
  const flat = new Uint8Array(pixels.width * pixels.height * 3);
  for (let s = 0, d = 0; d < flat.length; s += 4, d += 3) {
    const a = pixels.data[s + 3];
    for (let k = 0; k < 3; k++) flat[d + k] = ((pixels.data[s + k] * a + background[k] * (255 - a) + 127) / 255) | 0;
  }
  for (const dither of ["none", "diffuse"]) {
    const key = `refine/${dither}`;
    const want = nativeRefine({ width: pixels.width, height: pixels.height, data: flat }, 256, dither);
    assert.ok(dump.results[key], `${key}: no result on the page`);
    const rgb = fromBase64(dump.results[key].palette).subarray(0, 3 * want.count);
    assert.equal(firstDifference(rgb, want.palette.filter((_, i) => i % 4 !== 3)), -1, `${key}: palette`);
    assert.equal(firstDifference(fromBase64(dump.results[key].indices), want.indices), -1, `${key}: indices`);
  }
  return { pixels, dump };
}

// Drops the file bytes on the page under name, and waits for it to be done.
async function drop(bytes, name, type) {
  await page.evaluate(async (base64, name, type) => {
    const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([data], name, { type }));
    document.getElementById("drop").dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: transfer }));
  }, Buffer.from(bytes).toString("base64"), name, type);
  await page.waitForFunction((name) => document.getElementById("name").textContent.startsWith(name), {}, name);
  await waitUntilDone();
}

// The page's nine captions, by key.
const captions = () =>
  page.evaluate(() =>
    Object.fromEntries([...document.querySelectorAll("#grid button")].map((b) => [b.dataset.key, b.querySelector(".caption").textContent])));

test("the page opens with the built-in picture reduced, its PSNR and PNG sizes shown as the program's", async () => {
  await waitUntilDone();
  const name = await page.$eval("#name", (e) => e.textContent);
  assert.match(name, /^demo\.png \(\d+ KB\), the built-in picture of morvelta demo$/);
  const { dump } = await assertPageEqualsNative([255, 255, 255]);
  assert.deepEqual([dump.width, dump.height], [384, 288]);
  // Each caption's PSNR is the one the program reports for the same file
  // and methods (the page read the program's pixels), and its size is that
  // of the PNG the page offers.
  const shown = await captions();
  for (const { palette, dither } of PAIRS) {
    const key = `${palette}/${dither}`;
    const stats = execFileSync(PROGRAM, ["-q", "--stats", "-p", palette, "-d", dither, "--format", "bmp", "-o",
      path.join(scratch, "demo.bmp"), "--force", DEMO_PICTURE]).toString();
    const psnr = /PSNR (\S+) dB/.exec(stats)[1];
    const bytes = await page.evaluate((key) => window.morveltaDemo.encode(key, "png").then((b) => b.length), key);
    assert.match(shown[key], new RegExp(`^PSNR ${psnr.replace(".", "\\.")} dB, ${bytes} bytes · \\d+ colours · \\d+ ms$`), key);
  }
  const stats = await page.$eval("#stats", (e) => e.textContent);
  assert.match(stats, /^384 x 288 · PSNR \d+\.\d\d dB · \d+ bytes as PNG · \d+ colours used · \d+ ms$/);
  assert.equal(await page.$eval("#png", (e) => e.getAttribute("aria-disabled")), "false");
  await page.screenshot({ path: SCREENSHOT, fullPage: true });
  assert.deepEqual(page.problems, []);
});

test("a dropped photo: nine results equal the native library's on the page's pixels", async () => {
  const photo = drawnPicture("photo:960x640");
  const file = writeTrueColourPNG(photo);
  await page.select("#palette", "median-cut");
  await page.select("#dither", "ordered");
  await page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], "photo.png", { type: "image/png" }));
    const zone = document.getElementById("drop");
    for (const type of ["dragenter", "dragover", "drop"])
      zone.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
  }, file.toString("base64"));
  await waitUntilDone();
  const { pixels } = await assertPageEqualsNative([255, 255, 255]);
  // An opaque PNG reaches the library exactly as drawn.
  const rgb = new Uint8Array(pixels.width * pixels.height * 3);
  for (let s = 0, d = 0; d < rgb.length; s += 4, d += 3) rgb.set(pixels.data.subarray(s, s + 3), d);
  assert.equal(firstDifference(rgb, photo.data), -1, "the page's pixels differ from the file's");

  // The shown result, its statistics and the nine previews.
  const shown = await page.evaluate(() => ({
    chosen: document.getElementById("chosen").textContent,
    stats: document.getElementById("stats").textContent,
    size: [document.getElementById("reduced").width, document.getElementById("reduced").height],
    previews: [...document.querySelectorAll("#grid button")].filter((b) => !b.disabled).length,
  }));
  assert.equal(shown.chosen, "Reduced: median cut, ordered");
  assert.match(shown.stats, /^960 x 640 · PSNR \d+\.\d\d dB · \d+ bytes as PNG · \d+ colours used · \d+ ms$/);
  assert.deepEqual(shown.size, [960, 640]);
  assert.equal(shown.previews, 11);
  assert.deepEqual(page.problems, []);
});

test("the PNG download holds the shown result; the browser decodes the PNG and the GIF to it", async () => {
  const dump = await page.evaluate(() => window.morveltaDemo.dump());
  const chosen = dump.results["median-cut/ordered"];
  await page.click("#png");
  const folder = path.join(scratch, "downloads");
  let name;
  for (let tries = 0; tries < 200 && !name; tries++) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    try {
      name = readdirSync(folder).find((f) => f.endsWith(".png"));
    } catch {}
  }
  assert.equal(name, "photo-256.png");
  const png = readPNG(readFileSync(path.join(folder, name)));
  assert.deepEqual([png.width, png.height], [960, 640]);
  assert.equal(firstDifference(png.indices, fromBase64(chosen.indices)), -1);

  // Chromium's own decoders: every pixel is the palette entry of its index.
  const mismatches = await page.evaluate(async (key) => {
    const dump = await window.morveltaDemo.dump();
    const decode = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    const indices = decode(dump.results[key].indices);
    const palette = decode(dump.results[key].palette);
    const out = {};
    for (const format of ["png", "gif"]) {
      const bytes = await window.morveltaDemo.encode(key, format);
      const bitmap = await createImageBitmap(new Blob([bytes], { type: `image/${format}` }), {
        colorSpaceConversion: "none",
        premultiplyAlpha: "none",
      });
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext("2d");
      context.drawImage(bitmap, 0, 0);
      const { data } = context.getImageData(0, 0, bitmap.width, bitmap.height);
      let wrong = bitmap.width * bitmap.height === indices.length ? 0 : -1;
      for (let i = 0; wrong >= 0 && i < indices.length; i++)
        for (let c = 0; c < 3; c++) if (data[4 * i + c] !== palette[3 * indices[i] + c]) wrong++;
      out[format] = wrong;
    }
    return out;
  }, "median-cut/ordered");
  assert.deepEqual(mismatches, { png: 0, gif: 0 });
});

test("a dropped JPEG photo: the results equal the native library's on the pixels the browser decoded", async () => {
  const photo = drawnPicture("photo:801x533");
  // Chromium's own encoder makes the JPEG, in the page.
  await page.evaluate(async (base64, width, height) => {
    const rgb = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const rgba = new Uint8ClampedArray(width * height * 4);
    for (let s = 0, d = 0; s < rgb.length; s += 3, d += 4) rgba.set([rgb[s], rgb[s + 1], rgb[s + 2], 255], d);
    const canvas = new OffscreenCanvas(width, height);
    canvas.getContext("2d").putImageData(new ImageData(rgba, width, height), 0, 0);
    const jpeg = await canvas.convertToBlob({ type: "image/jpeg", quality: 0.9 });
    const transfer = new DataTransfer();
    transfer.items.add(new File([jpeg], "photo.jpg", { type: "image/jpeg" }));
    document.getElementById("drop").dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: transfer }));
  }, Buffer.from(photo.data).toString("base64"), photo.width, photo.height);
  await page.waitForFunction(() => document.getElementById("name").textContent.startsWith("photo.jpg"));
  await waitUntilDone();
  const { pixels } = await assertPageEqualsNative([255, 255, 255]);
  assert.deepEqual([pixels.width, pixels.height], [801, 533]);
  assert.deepEqual(page.problems, []);
});

test("a chosen picture with transparency is flattened onto the chosen background", async () => {
  const rgb = drawnPicture("photo:300x200");
  const rgba = new Uint8Array(300 * 200 * 4);
  for (let i = 0; i < 300 * 200; i++) {
    rgba.set(rgb.data.subarray(3 * i, 3 * i + 3), 4 * i);
    rgba[4 * i + 3] = i % 300 < 100 ? 255 : i % 300 < 200 ? (i * 7) & 255 : 0;
  }
  const file = path.join(scratch, "alpha.png");
  writeFileSync(file, writeTrueColourPNG({ width: 300, height: 200, data: rgba }));
  // The colour input changes the background; the chosen file is reduced
  // with it.
  await page.evaluate(() => {
    const input = document.getElementById("background");
    input.value = "#204080";
  });
  const input = await page.$("#file");
  await input.uploadFile(file);
  await page.waitForFunction(() => document.getElementById("name").textContent.startsWith("alpha.png"));
  await waitUntilDone();
  await assertPageEqualsNative([0x20, 0x40, 0x80]);
  const text = await page.$eval("#name", (e) => e.textContent);
  assert.match(text, /^alpha\.png \(\d+ KB\)$/);
  assert.deepEqual(page.problems, []);
});

test("PNG gamma is converted to sRGB by default; the switch gives the stored values", async () => {
  // Values stored for a gamma of 1.0 (linear light): sRGB holds them as
  // 255 * srgb(v / 255).
  const width = 64, height = 4;
  const data = new Uint8Array(width * height * 3).map((_, i) => Math.floor(i / 3) % 256);
  const file = writeTrueColourPNG({ width, height, data }, { gamma: 1.0 });
  const srgb = (v) => {
    const l = v / 255;
    return Math.round(255 * (l <= 0.0031308 ? 12.92 * l : 1.055 * l ** (1 / 2.4) - 0.055));
  };
  const pixelsOf = async () => {
    const dump = await page.evaluate(() => window.morveltaDemo.dump());
    return fromBase64(dump.pixels);
  };
  await drop(file, "linear.png", "image/png");
  let pixels = await pixelsOf();
  let worst = 0;
  for (let i = 0; i < width * height * 3; i++) worst = Math.max(worst, Math.abs(pixels[(i / 3 | 0) * 4 + (i % 3)] - srgb(data[i])));
  assert.ok(worst <= 1, `converted pixels are up to ${worst} from sRGB`);
  await assertPageEqualsNative([255, 255, 255]);

  // Unticked: the file is read again, its stored values as they are.
  await page.click("#convert");
  await page.waitForFunction(() => document.body.dataset.state === "working");
  await waitUntilDone();
  pixels = await pixelsOf();
  for (let i = 0; i < width * height; i++)
    assert.deepEqual([...pixels.subarray(4 * i, 4 * i + 3)], [...data.subarray(3 * i, 3 * i + 3)], `pixel ${i}`);
  await page.click("#convert");
  await waitUntilDone();
  assert.deepEqual(page.problems, []);
});

// The colours of the program's 8-bit BMP output, RGB, top row first.
function programColours(file) {
  const offset = file.readUInt32LE(10), width = file.readInt32LE(18), height = file.readInt32LE(22);
  const stride = (width + 3) & ~3;
  const rgb = new Uint8Array(width * height * 3);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const entry = 54 + 4 * file[offset + (height - 1 - y) * stride + x];
      rgb.set([file[entry + 2], file[entry + 1], file[entry]], 3 * (y * width + x));
    }
  return rgb;
}

// The PSNR of two RGB pictures of the same size, in dB.
function psnrOf(a, b) {
  let squared = 0;
  for (let i = 0; i < a.length; i++) squared += (a[i] - b[i]) ** 2;
  return squared ? 10 * Math.log10((255 * 255 * a.length) / squared) : Infinity;
}

test("an ICC profile is converted to sRGB: the page's reduction is close to the program's; the switch gives its --no-color-management", async () => {
  // A wide gamut (ProPhoto's primaries under D50, gamma 1.8): the stored
  // values taken as sRGB would be far off.
  const profile = matrixProfile("Test wide gamut", [[0.7977, 0.2880, 0], [0.1352, 0.7119, 0], [0.0313, 0.0001, 0.8252]], 1.8);
  const photo = drawnPicture("photo:240x160");
  const file = writeTrueColourPNG(photo, { profile });
  const input = path.join(scratch, "wide.png");
  writeFileSync(input, file);
  const program = {};
  for (const flags of [[], ["--no-color-management"]]) {
    execFileSync(PROGRAM, ["-q", "--force", ...flags, "--format", "bmp", "-o", path.join(scratch, "wide.bmp"), input]);
    program[flags.length ? "stored" : "converted"] = programColours(readFileSync(path.join(scratch, "wide.bmp")));
  }
  const pageColours = async () => {
    const dump = await page.evaluate(() => window.morveltaDemo.dump());
    const indices = fromBase64(dump.results["median-cut/none"].indices);
    const palette = fromBase64(dump.results["median-cut/none"].palette);
    const rgb = new Uint8Array(indices.length * 3);
    for (let i = 0; i < indices.length; i++) rgb.set(palette.subarray(3 * indices[i], 3 * indices[i] + 3), 3 * i);
    return rgb;
  };
  await page.select("#palette", "median-cut");
  await page.select("#dither", "none");
  await drop(file, "wide.png", "image/png");
  const converted = await pageColours();
  // The browser's colour engine and the program's round differently, so
  // some cells take another entry: close, not equal (37.6 dB on the
  // development machine). The stored values taken as sRGB are much further
  // (16.4 dB).
  assert.ok(psnrOf(converted, program.converted) >= 33, `converted: ${psnrOf(converted, program.converted).toFixed(2)} dB`);
  assert.ok(psnrOf(program.stored, program.converted) < 30, `the profile changes too little to tell: ${psnrOf(program.stored, program.converted).toFixed(2)} dB`);
  await page.click("#convert");
  await page.waitForFunction(() => document.body.dataset.state === "working");
  await waitUntilDone();
  assert.equal(psnrOf(await pageColours(), program.stored), Infinity, "unconverted: not the program's --no-color-management");
  await page.click("#convert");
  await waitUntilDone();
  assert.deepEqual(page.problems, []);
});

test("a JPEG is turned as its EXIF orientation says, as the program turns it", async () => {
  // 32 x 16, black in the top left 8 x 8 block, white elsewhere; orientation
  // 6 turns it a quarter clockwise: 16 x 32, black at the top right.
  const base64 = await page.evaluate(async () => {
    const canvas = new OffscreenCanvas(32, 16);
    const context = canvas.getContext("2d");
    context.fillStyle = "#fff";
    context.fillRect(0, 0, 32, 16);
    context.fillStyle = "#000";
    context.fillRect(0, 0, 8, 8);
    const jpeg = new Uint8Array(await (await canvas.convertToBlob({ type: "image/jpeg", quality: 0.95 })).arrayBuffer());
    return btoa(String.fromCharCode(...jpeg));
  });
  await drop(withExifOrientation(Buffer.from(base64, "base64"), 6), "turned.jpg", "image/jpeg");
  const dump = await page.evaluate(() => window.morveltaDemo.dump());
  assert.deepEqual([dump.width, dump.height], [16, 32]);
  const pixels = fromBase64(dump.pixels);
  const grey = (x, y) => pixels[(y * 16 + x) * 4 + 1];
  assert.ok(grey(12, 4) < 40 && grey(4, 4) > 215 && grey(12, 28) > 215, "the black block is not at the top right");
  assert.deepEqual(page.problems, []);
});

test("a tiny picture is shown a whole number of times larger, without smoothing", async () => {
  const data = new Uint8Array([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255]);
  await drop(writeTrueColourPNG({ width: 3, height: 2, data }), "tiny.png", "image/png");
  const shown = await page.evaluate(() =>
    ["original", "reduced"].map((id) => {
      const canvas = document.getElementById(id);
      const box = canvas.getBoundingClientRect();
      return [canvas.width, canvas.height, box.width / canvas.width, box.height / canvas.height, getComputedStyle(canvas).imageRendering];
    }));
  for (const [width, height, scaleX, scaleY, rendering] of shown) {
    assert.deepEqual([width, height, rendering], [3, 2, "pixelated"]);
    assert.ok(Number.isInteger(scaleX) && scaleX >= 8 && scaleY === scaleX, `shown ${scaleX} x ${scaleY} times`);
  }
  assert.deepEqual(page.problems, []);
});

test("a file that is not a picture is refused with a message and clears the last result", async () => {
  const file = path.join(scratch, "notes.png");
  writeFileSync(file, "not a picture at all");
  const input = await page.$("#file");
  await input.uploadFile(file);
  await page.waitForFunction(() => document.body.dataset.state === "error");
  assert.equal(await page.$eval("#text", (e) => e.textContent), "Cannot read notes.png: not a picture this browser can decode.");
  const left = await page.evaluate(() => ({
    canvases: ["original", "reduced"].map((id) => [document.getElementById(id).width, document.getElementById(id).height]),
    downloads: ["png", "gif"].map((id) => document.getElementById(id).getAttribute("aria-disabled")),
    previews: [...document.querySelectorAll("#grid button")].filter((b) => !b.disabled).length,
    stats: document.getElementById("stats").textContent,
  }));
  assert.deepEqual(left, { canvases: [[0, 0], [0, 0]], downloads: ["true", "true"], previews: 0, stats: "" });
  // Nor does the colour switch bring the last picture back.
  await page.click("#convert");
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual(await page.evaluate(() => [document.body.dataset.state, document.getElementById("original").width]), ["error", 0]);
  await page.click("#convert");
  assert.deepEqual(page.problems, []);
});
