// Measures the demo page on a 12-megapixel photo (the drawn "photo12",
// 4000 x 3000) in headless Chromium: the time to the first (chosen) result,
// to all nine and to the sizes of their PNG files, and the longest gap between two animation frames of the
// page meanwhile, which shows whether the page stayed responsive.
//
//   node bench/large-photo.js [PICTURE]     (after test/native/build.sh)
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import puppeteer from "puppeteer-core";

import { startServer } from "../demo/serve.js";
import { drawnPicture, writeTrueColourPNG } from "../test/node/support.js";

const name = process.argv[2] ?? "photo12";
const photo = drawnPicture(name);
const file = writeTrueColourPNG(photo);
const scratch = mkdtempSync(path.join(tmpdir(), "morvelta-bench-"));
const { server, url } = await startServer(0);
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: [
    ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
    "--disable-dev-shm-usage", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
  ],
  userDataDir: path.join(scratch, "profile"),
});
try {
  const page = await browser.newPage();
  await page.goto(url, { waitUntil: "load" });
  // The page opens with its built-in picture: that is done first.
  await page.waitForFunction(() => document.body.dataset.state === "done", { timeout: 60000 });
  // The file is made first, so that only the page's own work is timed.
  await page.evaluate((base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    window.benchFile = new File([bytes], "photo.png", { type: "image/png" });
  }, file.toString("base64"));
  const started = Date.now();
  await page.evaluate(() => {
    window.frameGaps = [];
    let last = performance.now();
    const tick = (now) => {
      window.frameGaps.push(now - last);
      last = now;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const transfer = new DataTransfer();
    transfer.items.add(window.benchFile);
    document.getElementById("drop").dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: transfer }));
  });
  const size = `${photo.width} x ${photo.height}`;
  await page.waitForFunction((size) => document.getElementById("stats").textContent.startsWith(size), { timeout: 600000, polling: 50 }, size);
  const first = Date.now() - started;
  await page.waitForFunction(() => [...document.querySelectorAll("#grid button")].every((b) => !b.disabled),
    { timeout: 600000, polling: 50 });
  const all = Date.now() - started;
  await page.waitForFunction(() => document.body.dataset.state !== "working", { timeout: 600000, polling: 100 });
  const weighed = Date.now() - started;
  const report = await page.evaluate(() => ({
    state: document.body.dataset.state,
    longestFrameGap: Math.max(...window.frameGaps),
    frames: window.frameGaps.length,
    captions: [...document.querySelectorAll("#grid .caption")].map((c) => c.textContent),
  }));
  console.log(`${name}: ${photo.width} x ${photo.height}, state ${report.state}`);
  console.log(`first result shown after ${first} ms, all nine after ${all} ms, their PNG sizes after ${weighed} ms`);
  console.log(`page frames meanwhile: ${report.frames}, longest gap ${report.longestFrameGap.toFixed(0)} ms`);
  for (const caption of report.captions) console.log(`  ${caption}`);
} finally {
  await browser.close();
  server.close();
  rmSync(scratch, { recursive: true, force: true });
}
