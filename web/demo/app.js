// The demo page: takes a dropped or chosen picture, has the worker reduce
// it by all nine method pairs, and shows the chosen one beside the original.
const $ = (id) => document.getElementById(id);
const PALETTES = { "median-cut": "median cut", popularity: "popularity", default: "default" };
const DITHERS = { none: "no dither", ordered: "ordered", jitter: "jitter" };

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
  name: "",
  width: 0,
  height: 0,
  results: new Map(), // key -> {ms, colorsUsed}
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

function showProgress({ key, text, fraction }) {
  const done = state.results.size;
  $("progress").value = (done + fraction) / 9;
  $("text").textContent = `${label(key)} (${done + 1} of 9): ${text}`;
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

function setDownloads(enabled) {
  for (const id of ["png", "gif"]) $(id).setAttribute("aria-disabled", String(!enabled));
}

// Shows the chosen pair at full size, once its result is there.
async function choose() {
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
  $("stats").textContent = `${state.width} x ${state.height} · ${result.ms.toFixed(0)} ms · ${result.colorsUsed} colours used`;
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
      if (run !== state.run) return message.thumb.close();
      state.results.set(message.key, { ms: message.ms, colorsUsed: message.colorsUsed });
      const button = cellOf(message.key);
      drawBitmap(button.querySelector("canvas"), message.thumb);
      button.querySelector(".caption").textContent =
        `${label(message.key)} · ${message.ms.toFixed(0)} ms · ${message.colorsUsed} colours`;
      button.disabled = false;
      if (message.key === chosenKey()) choose();
    });
    if (run !== state.run || reply.stopped) return;
    $("progress").value = 1;
    $("text").textContent = `Done: nine reductions of ${state.name}.`;
    setState("done");
  } catch (error) {
    if (run === state.run) fail(`Could not reduce ${state.name}: ${error.message}`);
  }
}

async function open(file) {
  if (!file) return;
  $("name").textContent = `${file.name} (${(file.size / 1024).toFixed(0)} KB)`;
  state.run++;
  state.results = new Map();
  setState("working");
  $("text").textContent = `Reading ${file.name}...`;
  let bitmap;
  try {
    // As decoded: no colour management, no premultiplied alpha.
    bitmap = await createImageBitmap(file, { colorSpaceConversion: "none", premultiplyAlpha: "none" });
  } catch {
    return fail(`Cannot read ${file.name}: not a picture this browser can decode.`);
  }
  state.name = file.name;
  state.width = bitmap.width;
  state.height = bitmap.height;
  const canvas = $("original");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext("2d").drawImage(bitmap, 0, 0);
  try {
    await request("image", { bitmap }, [bitmap]);
  } catch (error) {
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
for (const format of ["png", "gif"])
  $(format).addEventListener("click", (event) => {
    event.preventDefault();
    download(format);
  });
choose();

// For the browser test: the worker's pixels and results (base64-coded), and
// the files it writes.
window.morveltaDemo = {
  dump: () => request("dump"),
  encode: (key, format) => request("encode", { key, format }).then((reply) => reply.bytes),
};
