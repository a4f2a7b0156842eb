import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { startServer } from "../../demo/serve.js";

// A folder like the package's, a file beside it and a link out of it.
const scratch = mkdtempSync(path.join(tmpdir(), "morvelta-serve-"));
const root = path.join(scratch, "web");
let server;
let origin;

before(async () => {
  mkdirSync(path.join(root, "demo"), { recursive: true });
  mkdirSync(path.join(root, "node_modules", "x"), { recursive: true });
  writeFileSync(path.join(root, "demo", "index.html"), "<p>page</p>\n");
  writeFileSync(path.join(root, "demo", "app.js"), "export {};\n");
  writeFileSync(path.join(root, ".env"), "secret\n");
  writeFileSync(path.join(root, "node_modules", "x", "index.js"), "secret\n");
  writeFileSync(path.join(scratch, "beside.txt"), "secret\n");
  symlinkSync(path.join(scratch, "beside.txt"), path.join(root, "demo", "link.txt"));
  let url;
  ({ server, url } = await startServer(0, root));
  origin = new URL(url).origin;
  assert.match(origin, /^http:\/\/127\.0\.0\.1:\d+$/);
});

after(() => {
  server?.close();
  rmSync(scratch, { recursive: true, force: true });
});

// A raw request, so that the path reaches the server as written.
function get(pathname, method = "GET") {
  return new Promise((resolve, reject) => {
    const request = http.request(origin, { path: pathname, method }, (res) => {
      let body = "";
      res.on("data", (chunk) => (body += chunk));
      res.on("end", () => resolve({ status: res.statusCode, type: res.headers["content-type"], location: res.headers.location, body }));
    });
    request.on("error", reject);
    request.end();
  });
}

test("the page and its scripts are served with their types", async () => {
  for (const [pathname, type, body] of [
    ["/demo/", /^text\/html/, "<p>page</p>\n"],
    ["/demo/index.html", /^text\/html/, "<p>page</p>\n"],
    ["/demo/app.js", /^text\/javascript/, "export {};\n"],
  ]) {
    const response = await get(pathname);
    assert.deepEqual([response.status, response.body], [200, body], pathname);
    assert.match(response.type, type, pathname);
  }
  for (const [from, to] of [["/", "/demo/"], ["/demo", "/demo/"]]) {
    const response = await get(from);
    assert.deepEqual([response.status, response.location], [302, to], from);
  }
});

test("nothing outside the package's folder, hidden or installed is served", async () => {
  for (const pathname of [
    "/../beside.txt",
    "/demo/../../beside.txt",
    "/%2e%2e/beside.txt",
    "/demo/%2e%2e%2f%2e%2e%2fbeside.txt",
    "/demo/..%5c..%5cbeside.txt",
    "/demo/link.txt",
    "/node_modules/x/index.js",
    "/.env",
    "/demo/%E0%A4%A",
    "/demo/%00",
    "/demo/nothing-here.html",
  ]) {
    const response = await get(pathname);
    assert.ok([400, 404].includes(response.status), `${pathname}: ${response.status}`);
    assert.ok(!response.body.includes("secret"), pathname);
  }
  assert.equal((await get("/demo/", "POST")).status, 405);
});
