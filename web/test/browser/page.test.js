// The demo page in a real browser: headless Chromium loads it from the
// local server, a photo is dropped on it (and a picture with transparency
// chosen through the file input), and the page's nine results must equal
// the native library's on the pixels the page itself read. The PNG it
// offers is downloaded and read back; both files are decoded by the browser.
//
//   CHROMIUM      the browser (default /usr/bin/chromium)
//   SCREENSHOT    where the page's screenshot goes (default
//                 build-web-native/web-demo.png at the top of the repository)
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import puppeteer from "puppeteer-core";

import { startServer } from "../../demo/serve.js";
import { PAIRS, REFERENCE, drawnPicture, firstDifference, nativeResults, readPNG, writeTrueColourPNG } from "../node/support.js";

const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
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
  return { pixels, dump };
}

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
  assert.match(shown.stats, /^960 x 640 · \d+ ms · \d+ colours used$/);
  assert.deepEqual(shown.size, [960, 640]);
  assert.equal(shown.previews, 9);
  await page.screenshot({ path: SCREENSHOT, fullPage: true });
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

test("a file that is not a picture is refused with a message, and the page still works", async () => {
  const file = path.join(scratch, "notes.png");
  writeFileSync(file, "not a picture at all");
  const input = await page.$("#file");
  await input.uploadFile(file);
  await page.waitForFunction(() => document.body.dataset.state === "error");
  assert.equal(await page.$eval("#text", (e) => e.textContent), "Cannot read notes.png: not a picture this browser can decode.");
  assert.deepEqual(page.problems, []);
});
