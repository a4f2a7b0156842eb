// The demo page: opens with the built-in picture of `morvelta demo`, takes a
// dropped or chosen picture, has the worker reduce it by every method pair
// (the nine of the specified reduction and the refining engine's two), and
// shows the chosen one beside the original.
const $ = (id) => document.getElementById(id);
const PALETTES = { "median-cut": "median cut", popularity: "popularity", default: "default", refine: "refine" };
const DITHERS = { none: "no dither", ordered: "ordered", jitter: "jitter", diffuse: "diffuse" };
// The pairs that go together, in the grid's order: the refining engine
// takes no dither or its own diffusion, and the diffusion is its alone.
const PAIRS = Object.keys(PALETTES).flatMap((p) =>
  Object.keys(DITHERS).filter((d) => (p === "refine") === (d === "diffuse") || (p === "refine" && d === "none"))
    .map((d) => `${p}/${d}`));

const worker = new Worker(new URL("./worker.js", import.meta.url), { type: "module" });
const pending = new Map(); // id -> {resolve, reject, onPartial}
let nextId = 1;

function request(type, body = {}, transfer = [], onPartial = null) {
  const id = nextId++;
  if (type === "reduce") state.reduceId = id;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject, onPartial });
    worker.postMessage({ type, id, ...body }, transfer);
  });
}

worker.onmessage = ({ data }) => {
  if (data.type === "progress") return data.id === state.reduceId && showProgress(data);
  const waiting = pending.get(data.id);
  if (!waiting) return;
  if (data.partial) return waiting.onPartial?.(data);
  pending.delete(data.id);
  if (data.type === "error") waiting.reject(new Error(data.message));
  else waiting.resolve(data);
};
worker.onerror = (event) => fail(`the worker stopped: ${event.message ?? "unknown error"}`);

const state = {
  file: null, // the picture shown, read again when the colour switch changes
  description: "", // what is said of it after its name
  name: "",
  width: 0,
  height: 0,
  results: new Map(), // key -> {ms, colorsUsed, psnr, pngBytes (null until weighed)}
  run: 0, // the reduction being shown; older ones are ignored
  reduceId: 0, // the worker's request for it, whose progress is shown
};

const chosenKey = () => `${$("palette").value}/${$("dither").value}`;
const label = (key) => {
  const [p, d] = key.split("/");
  return `${PALETTES[p]}, ${DITHERS[d]}`;
};

function setState(name) {
  document.body.dataset.state = name;
}

function fail(message) {
  $("text").textContent = message;
  $("progress").value = 0;
  setState("error");
}

// After a picture that cannot be read: nothing of the last one stays to be
// taken for this one's result.
function clearResult() {
  state.run++;
  state.file = null;
  state.name = "";
  state.width = state.height = 0;
  state.results = new Map();
  for (const id of ["original", "reduced"]) {
    const canvas = $(id);
    canvas.width = canvas.height = 0;
    canvas.style.width = "";
  }
  resetGrid();
  setDownloads(false);
  $("stats").textContent = "";
}

// The PSNR as the program writes it: two decimals, or "inf" for no change.
const psnrText = (psnr) => (Number.isFinite(psnr) ? `PSNR ${psnr.toFixed(2)} dB` : "PSNR inf");

function showProgress({ key, text, fraction }) {
  const done = state.results.size;
  $("progress").value = (done + fraction) / PAIRS.length;
  $("text").textContent = `${label(key)} (${done + 1} of ${PAIRS.length}): ${text}`;
}

// The grid of previews: one row per palette method, one column per dither
// method, as the program's overview.
function buildGrid() {
  const body = $("grid").tBodies[0];
  for (const palette of Object.keys(PALETTES)) {
    const row = body.insertRow();
    const head = document.createElement("th");
    head.textContent = PALETTES[palette];
    row.append(head);
    for (const dither of Object.keys(DITHERS)) {
      const key = `${palette}/${dither}`;
      if (!PAIRS.includes(key)) {
        row.insertCell();
        continue;
      }
      const button = document.createElement("button");
      button.dataset.key = key;
      button.disabled = true;
      button.title = label(key);
      button.innerHTML = `<canvas width="4" height="3"></canvas><span class="caption">${label(key)}</span>`;
      button.onclick = () => {
        $("palette").value = palette;
        $("dither").value = dither;
        choose();
      };
      row.insertCell().append(button);
    }
  }
}

const cellOf = (key) => $("grid").querySelector(`button[data-key="${key}"]`);

function resetGrid() {
  for (const button of $("grid").querySelectorAll("button")) {
    button.disabled = true;
    const canvas = button.querySelector("canvas");
    canvas.getContext("2d").clearRect(0, 0, canvas.width, canvas.height);
    button.querySelector(".caption").textContent = label(button.dataset.key);
  }
}

function drawBitmap(canvas, bitmap) {
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext("2d").drawImage(bitmap, 0, 0);
  bitmap.close();
}

// A picture narrower than half its column is shown a whole number of times
// larger, each pixel a square of that many screen pixels (the canvas is
// drawn without smoothing), so a tiny picture can be seen; the others fit
// the column.
function fitCanvas(canvas) {
  const room = canvas.parentElement.clientWidth;
  const scale = canvas.width > 0 ? Math.floor(room / canvas.width) : 1;
  canvas.style.width = scale >= 2 ? `${canvas.width * Math.min(scale, 64)}px` : "";
}

function setDownloads(enabled) {
  for (const id of ["png", "gif"]) $(id).setAttribute("aria-disabled", String(!enabled));
}

const sizeText = (bytes) => (bytes === null ? "PNG size to come" : `${bytes} bytes`);

function showStats(result) {
  $("stats").textContent =
    `${state.width} x ${state.height} · ${psnrText(result.psnr)} · ${sizeText(result.pngBytes)} as PNG · ` +
    `${result.colorsUsed} colours used · ${result.ms.toFixed(0)} ms`;
}

function showCaption(key) {
  const { ms, colorsUsed, psnr, pngBytes } = state.results.get(key);
  cellOf(key).querySelector(".caption").textContent =
    `${psnrText(psnr)}, ${sizeText(pngBytes)} · ${colorsUsed} colours · ${ms.toFixed(0)} ms`;
}

// Shows the chosen pair at full size, once its result is there.
async function choose() {
  // A pair that does not go together is turned into the nearest one that
  // does: the refining engine keeps "none", any other dither becomes its
  // diffusion; "diffuse" with another palette becomes no dither.
  if (!PAIRS.includes(chosenKey())) {
    if ($("palette").value === "refine") $("dither").value = $("dither").value === "none" ? "none" : "diffuse";
    else $("dither").value = "none";
  }
  const key = chosenKey();
  for (const button of $("grid").querySelectorAll("button")) button.classList.toggle("chosen", button.dataset.key === key);
  $("chosen").textContent = `Reduced: ${label(key)}`;
  const result = state.results.get(key);
  if (!result) {
    setDownloads(false);
    $("stats").textContent = state.name ? "working..." : "";
    return;
  }
  const run = state.run;
  let bitmap;
  try {
    ({ bitmap } = await request("show", { key }));
  } catch (error) {
    if (run === state.run) fail(`Cannot show ${label(key)}: ${error.message}`);
    return;
  }
  if (run !== state.run || key !== chosenKey()) return bitmap.close();
  drawBitmap($("reduced"), bitmap);
  fitCanvas($("reduced"));
  showStats(result);
  setDownloads(true);
}

async function reduceAll() {
  const run = ++state.run;
  state.results = new Map();
  resetGrid();
  setDownloads(false);
  setState("working");
  choose();
  const background = $("background").value;
  try {
    const reply = await request("reduce", { first: chosenKey(), background }, [], (message) => {
      if (run !== state.run) return message.thumb?.close();
      if (message.type === "size") {
        state.results.get(message.key).pngBytes = message.pngBytes;
        showCaption(message.key);
        if (message.key === chosenKey() && $("reduced").width) showStats(state.results.get(message.key));
        $("text").textContent = `${PAIRS.length} reductions of ${state.name}; weighing their PNG files...`;
        return;
      }
      const { ms, colorsUsed, psnr } = message;
      state.results.set(message.key, { ms, colorsUsed, psnr, pngBytes: null });
      const button = cellOf(message.key);
      drawBitmap(button.querySelector("canvas"), message.thumb);
      showCaption(message.key);
      button.disabled = false;
      if (message.key === chosenKey()) choose();
    });
    if (run !== state.run || reply.stopped) return;
    $("progress").value = 1;
    $("text").textContent = `Done: ${PAIRS.length} reductions of ${state.name}.`;
    setState("done");
  } catch (error) {
    if (run === state.run) fail(`Could not reduce ${state.name}: ${error.message}`);
  }
}

async function open(file, description = "") {
  if (!file) return;
  $("name").textContent = `${file.name} (${(file.size / 1024).toFixed(0)} KB)${description}`;
  const run = ++state.run;
  state.results = new Map();
  setState("working");
  $("text").textContent = `Reading ${file.name}...`;
  let bitmap;
  try {
    // As the program reads a file by default: turned by its EXIF
    // orientation and converted to sRGB (the browser's decoder does both);
    // with the switch off, the stored values. Alpha not premultiplied.
    bitmap = await createImageBitmap(file, {
      colorSpaceConversion: $("convert").checked ? "default" : "none",
      imageOrientation: "from-image",
      premultiplyAlpha: "none",
    });
  } catch {
    if (run !== state.run) return;
    clearResult();
    return fail(`Cannot read ${file.name}: not a picture this browser can decode.`);
  }
  if (run !== state.run) return bitmap.close();
  state.file = file;
  state.description = description;
  state.name = file.name;
  state.width = bitmap.width;
  state.height = bitmap.height;
  const canvas = $("original");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext("2d").drawImage(bitmap, 0, 0);
  fitCanvas(canvas);
  $("reduced").width = $("reduced").height = 0;
  try {
    await request("image", { bitmap }, [bitmap]);
  } catch (error) {
    if (run !== state.run) return;
    clearResult();
    return fail(`Cannot read ${file.name}: ${error.message}`);
  }
  const base = file.name.replace(/\.[^.]*$/, "") || "image";
  $("png").dataset.name = `${base}-256.png`;
  $("gif").dataset.name = `${base}-256.gif`;
  await reduceAll();
}

// The files are written when asked for: the worker encodes the shown result.
async function download(format) {
  const key = chosenKey();
  if (!state.results.has(key)) return;
  try {
    const { bytes } = await request("encode", { key, format });
    const url = URL.createObjectURL(new Blob([bytes], { type: `image/${format}` }));
    const link = document.createElement("a");
    link.href = url;
    link.download = $(format).dataset.name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  } catch (error) {
    fail(`Cannot write the ${format.toUpperCase()} file: ${error.message}`);
  }
}

buildGrid();
const drop = $("drop");
for (const type of ["dragenter", "dragover"])
  drop.addEventListener(type, (event) => {
    event.preventDefault();
    drop.classList.add("over");
  });
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  open(event.dataTransfer.files[0]);
});
// A picture dropped beside the zone is not opened by the browser instead.
for (const type of ["dragover", "drop"]) document.addEventListener(type, (event) => event.preventDefault());
$("file").addEventListener("change", (event) => {
  open(event.target.files[0]);
  event.target.value = ""; // the same file chosen again is read again
});
drop.addEventListener("keydown", (event) => {
  if (event.key === "Enter" || event.key === " ") {
    event.preventDefault();
    $("file").click();
  }
});
$("palette").addEventListener("change", choose);
$("dither").addEventListener("change", choose);
$("background").addEventListener("change", () => state.name && reduceAll());
$("convert").addEventListener("change", () => state.file && open(state.file, state.description));
window.addEventListener("resize", () => {
  fitCanvas($("original"));
  fitCanvas($("reduced"));
});
for (const format of ["png", "gif"])
  $(format).addEventListener("click", (event) => {
    event.preventDefault();
    download(format);
  });
choose();

// The first look: the built-in picture (what `morvelta demo` writes as
// original.png), already reduced.
(async () => {
  try {
    const response = await fetch(new URL("demo.png", import.meta.url));
    if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
    const blob = await response.blob();
    // A picture dropped meanwhile is not replaced by it.
    if (state.file || document.body.dataset.state !== "empty") return;
    await open(new File([blob], "demo.png", { type: "image/png" }), ", the built-in picture of morvelta demo");
  } catch (error) {
    if (document.body.dataset.state === "empty") fail(`Cannot open the built-in picture: ${error.message}`);
  }
})();

// For the browser test: the worker's pixels and results (base64-coded), and
// the files it writes.
window.morveltaDemo = {
  dump: () => request("dump"),
  encode: (key, format) => request("encode", { key, format }).then((reply) => reply.bytes),
};
