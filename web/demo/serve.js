#!/usr/bin/env node
// A static server for the demo, on 127.0.0.1 only: serves the package's
// folder (the page under /demo/, the module under /src/ and /dist/) and
// nothing outside it.
//
//   node demo/serve.js [PORT]     then open http://127.0.0.1:PORT/demo/
import { createReadStream } from "node:fs";
import { realpath, stat } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const ROOT = path.resolve(fileURLToPath(new URL("..", import.meta.url)));
const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".png": "image/png",
  ".ico": "image/x-icon",
};

function send(response, status, text) {
  response.writeHead(status, { "Content-Type": "text/plain; charset=utf-8" });
  response.end(`${text}\n`);
}

async function handle(root, rootReal, request, response) {
  if (request.method !== "GET" && request.method !== "HEAD") return send(response, 405, "only GET and HEAD");
  let pathname;
  try {
    pathname = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
  } catch {
    return send(response, 400, "bad address");
  }
  if (pathname === "/") {
    response.writeHead(302, { Location: "/demo/" });
    return response.end();
  }
  if (pathname.endsWith("/")) pathname += "index.html";
  const file = path.resolve(root, `.${pathname}`);
  const inside = file.startsWith(root + path.sep);
  const hidden = path.relative(root, file).split(path.sep).some((part) => part.startsWith(".") || part === "node_modules");
  if (!inside || hidden || pathname.includes("\0")) return send(response, 404, "not found");
  let info;
  try {
    // A link may not lead outside the folder either.
    const real = await realpath(file);
    if (!real.startsWith(rootReal + path.sep)) return send(response, 404, "not found");
    info = await stat(real);
  } catch {
    return send(response, 404, "not found");
  }
  if (info.isDirectory()) {
    response.writeHead(302, { Location: `${encodeURI(pathname)}/` });
    return response.end();
  }
  if (!info.isFile()) return send(response, 404, "not found");
  response.writeHead(200, {
    "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream",
    "Content-Length": info.size,
    "Cache-Control": "no-cache",
    "X-Content-Type-Options": "nosniff",
  });
  if (request.method === "HEAD") return response.end();
  createReadStream(file).on("error", () => response.destroy()).pipe(response);
}

/**
 * Starts the server on 127.0.0.1; resolves to {server, url} once it listens.
 * Port 0 picks a free one; root is the folder served (the package's).
 */
export async function startServer(port = 8080, root = ROOT) {
  const folder = path.resolve(root);
  const folderReal = await realpath(folder);
  const server = http.createServer((request, response) => {
    handle(folder, folderReal, request, response).catch(() => response.destroy());
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      resolve({ server, url: `http://127.0.0.1:${server.address().port}/demo/` });
    });
  });
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const port = Number(process.argv[2] ?? process.env.PORT ?? 8080);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error(`serve.js: bad port ${process.argv[2]}`);
    process.exit(2);
  }
  startServer(port).then(
    ({ url }) => console.log(`Serving the demo at ${url} (Ctrl-C stops)`),
    (error) => {
      console.error(`serve.js: ${error.message}`);
      process.exit(1);
    },
  );
}
