// The demo PC in the page: v86 with FreeDOS on C:, the demo's D: and the
// distribution set for drive A; a disk control, a reset, and at the end
// the list of what INSTALL left on C:, read from the emulated disk.
"use strict";

const TITLE_TEXT = "This program will install FORGE LEDGER";
// WEBDEMO.BAT echoes this once INSTALL has returned to DOS.
const ENDED_TEXT = "INSTALL has ended.";
// The files INSTALL touches besides its own directory.
const START_FILES = ["CONFIG.SYS", "AUTOEXEC.BAT"];

const $ = (id) => document.getElementById(id);

// What the page shows and a test reads: the disk in drive A, the phase,
// when the title screen appeared, and the result of the installation.
const state = {
  phase: "loading", // loading, running, ended
  disk: 0,
  disks: 0,
  label: "",
  titleMs: null,
  result: null,
};
window.flweb = {
  state,
  screenText,
  nextDisk: () => nextDisk(),
  reset: () => reset(),
  // The files on the emulated C: now, as the page reads them.
  listC: () => FAT.list(new Uint8Array(drives.c)).map((f) => ({ path: f.path, size: f.size })),
};

let pristine = null; // {c, d, floppies: [ArrayBuffer], labels: [..], listing}
let emulator = null;
let floppies = [];
let drives = {};
let watch = 0;
let downloadUrl = null;

async function gunzip(url) {
  const res = await fetch(url);
  if (!res.ok) throw new Error(url + ": " + res.status);
  const stream = res.body.pipeThrough(new DecompressionStream("gzip"));
  return new Response(stream).arrayBuffer();
}

async function load() {
  const res = await fetch("disks.json");
  const set = await res.json();
  const [c, d, ...fl] = await Promise.all([
    gunzip(set.c), set.d ? gunzip(set.d) : null, ...set.floppies.map((f) => gunzip(f.image))]);
  pristine = {
    c, d, floppies: fl,
    labels: set.floppies.map((f) => f.label),
    listing: FAT.list(new Uint8Array(c)),
  };
}

// The 25 rows the emulator draws as text (the cursor is an element of
// its own inside a row, so the rows are read one by one).
function screenText() {
  const text = document.querySelector("#screen .text");
  return text ? [...text.children].map((row) => row.textContent).join("\n") : "";
}

function showDisk() {
  const n = state.disk;
  $("drive-a").textContent = n
    ? `Drive A: disk ${n} of ${state.disks} (${state.label})`
    : "Drive A: no disk";
}

function setStatus(s) {
  $("status").textContent = s;
}

function nextDisk() {
  if (!emulator || state.phase === "loading") return;
  const n = state.disk % state.disks + 1;
  emulator.set_fda({ buffer: floppies[n - 1] });
  holdKeys();
  setStatus(`Disk ${n} is going in; keys wait for two seconds`);
  state.disk = n;
  state.label = pristine.labels[n - 1];
  showDisk();
}

async function start() {
  state.phase = "loading";
  state.result = null;
  $("result").hidden = true;
  setStatus("Booting FreeDOS...");
  // Fresh copies every time: a reset starts over from clean disks.
  floppies = pristine.floppies.map((b) => b.slice(0));
  drives = { c: pristine.c.slice(0), d: pristine.d ? pristine.d.slice(0) : null };
  state.disks = floppies.length;
  state.disk = 1;
  state.label = pristine.labels[0];
  showDisk();
  const opts = {
    wasm_path: "v86.wasm",
    memory_size: 32 * 1024 * 1024,
    vga_memory_size: 2 * 1024 * 1024,
    screen_container: $("screen"),
    bios: { url: "bios.bin" },
    vga_bios: { url: "vgabios.bin" },
    hda: { buffer: drives.c },
    fda: { buffer: floppies[0] },
    // Hard disk first, then floppy, then CD: FreeDOS boots from C: with
    // disk 1 in drive A.
    boot_order: 0x312,
    disable_mouse: true,
    autostart: true,
  };
  if (drives.d) opts.hdb = { buffer: drives.d };
  emulator = new V86(opts);
  emulator.add_listener("emulator-ready", () => {
    state.phase = "running";
    setStatus("Running");
  });
  watch = setInterval(look, 200);
}

// Follows the screen: the title screen's first appearance, and the end.
function look() {
  const s = screenText();
  if (state.titleMs === null && s.includes(TITLE_TEXT)) {
    state.titleMs = Math.round(performance.now());
  }
  if (state.phase === "running" && s.includes(ENDED_TEXT)) {
    state.phase = "ended";
    setStatus("INSTALL has ended");
    showResult();
  }
}

function esc(s) {
  return s.replace(/[&<>]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;" })[c]);
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// The lines of b against a: [" ", line] kept, ["+", line] added, ["-",
// line] removed (a longest common subsequence; the files are short).
function diffLines(a, b) {
  const L = Array.from({ length: a.length + 1 }, () => new Array(b.length + 1).fill(0));
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      L[i][j] = a[i] === b[j] ? L[i + 1][j + 1] + 1 : Math.max(L[i + 1][j], L[i][j + 1]);
    }
  }
  const out = [];
  let i = 0, j = 0;
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) out.push([" ", a[i++]]), j++;
    else if (j < b.length && (i === a.length || L[i][j + 1] >= L[i + 1][j])) out.push(["+", b[j++]]);
    else out.push(["-", a[i++]]);
  }
  return out;
}

// New and changed files of C: against the clean disk, and the two
// start-up files with the lines INSTALL added.
function showResult() {
  const img = new Uint8Array(drives.c);
  const now = FAT.list(img);
  const before = new Map(pristine.listing.map((f) => [f.path, f]));
  const files = [];
  for (const f of now) {
    const old = before.get(f.path);
    let how = null;
    if (!old) how = "new";
    else if (!f.dir && (old.dir || !sameBytes(old.data, f.data))) how = "changed";
    if (how) files.push({ path: f.path, dir: f.dir, size: f.dir ? null : f.size, date: f.date, how });
  }
  const texts = {};
  for (const name of START_FILES) {
    const f = now.find((x) => x.path === name);
    const old = before.get(name);
    texts[name] = {
      now: f ? FAT.text(f.data) : null,
      before: old ? FAT.text(old.data) : null,
    };
  }
  state.result = { files, texts };

  let html = "<table><tr><th>file</th><th>size</th><th>date</th><th></th></tr>";
  for (const f of files) {
    html += `<tr><td>${esc(f.path)}${f.dir ? "\\" : ""}</td><td class="size">${f.size ?? ""}</td>` +
      `<td>${f.date}</td><td>${f.how}</td></tr>`;
  }
  html += "</table>";
  if (!files.length) html = "<p>Nothing on C: is new or changed.</p>";
  for (const name of START_FILES) {
    const t = texts[name];
    if (t.now === null) continue;
    const lines = (x) => (x || "").replace(/\r\n$/, "").split("\r\n");
    html += `<h3>${name}</h3><pre>` + diffLines(lines(t.before), lines(t.now)).map(([how, l]) =>
      `<span class="${{ " ": "old", "+": "new", "-": "gone" }[how]}">${how} ${esc(l)}</span>`,
    ).join("\n") + "</pre>";
  }
  $("listing").innerHTML = html;
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = URL.createObjectURL(new Blob([img], { type: "application/octet-stream" }));
  $("download").href = downloadUrl;
  $("download-size").textContent = `${img.length.toLocaleString("en")} bytes`;
  const off = FAT.partitionOffset(img);
  $("part-offset").textContent = off;
  document.querySelector(".part-offset").textContent = off;
  $("result").hidden = false;
}

async function reset() {
  clearInterval(watch);
  clearTimeout(releaseTimer);
  holdUntil = 0;
  held = [];
  if (emulator) {
    const old = emulator;
    emulator = null;
    await old.destroy();
  }
  // The old screen's text must not count for the new run.
  document.querySelector("#screen .text").textContent = "";
  await start();
}

// F12 is the disk swap, as in an emulator's menu: it never reaches the PC.
// Keys typed within two seconds of a disk change wait, then go to the PC
// in their order: DOS takes a floppy as unchanged within two seconds of
// its last access to it when the drive cannot tell, so an ENTER that came
// sooner would still find the old disk.  The two seconds are the PC's own,
// counted by the BIOS timer ticks (18.2 a second at 0040:006C), so a slow
// emulator waits as long as DOS does.
const SETTLE_TICKS = 40;
const SETTLE_MAX_MS = 15000;
let holdUntil = 0;
let holdFrom = 0;
let held = [];
let releaseTimer = 0;
const replayed = new WeakSet();

function biosTicks() {
  const b = emulator.read_memory(0x46c, 4);
  return (b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24) >>> 0;
}

function holdKeys() {
  holdFrom = biosTicks();
  holdUntil = performance.now() + SETTLE_MAX_MS;
  clearTimeout(releaseTimer);
  releaseTimer = setTimeout(settle, 50);
}

function settle() {
  const ticks = emulator ? biosTicks() : holdFrom;
  // The count goes back to 0 at midnight.
  const passed = ticks >= holdFrom ? ticks - holdFrom : SETTLE_TICKS;
  if (passed >= SETTLE_TICKS || performance.now() >= holdUntil) releaseKeys();
  else releaseTimer = setTimeout(settle, 50);
}

function releaseKeys() {
  holdUntil = 0;
  if (state.phase === "running") setStatus("Running");
  const keys = held;
  held = [];
  for (const k of keys) {
    const ev = new KeyboardEvent(k.type, k.init);
    replayed.add(ev);
    document.body.dispatchEvent(ev);
  }
}

function onKey(e) {
  if (replayed.has(e)) return;
  if (e.code === "F12" || e.key === "F12") {
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.type === "keydown" && !e.repeat) nextDisk();
    return;
  }
  if (holdUntil && emulator) {
    e.preventDefault();
    e.stopImmediatePropagation();
    held.push({
      type: e.type,
      init: {
        code: e.code, key: e.key, repeat: e.repeat, bubbles: true, cancelable: true,
        shiftKey: e.shiftKey, ctrlKey: e.ctrlKey, altKey: e.altKey, metaKey: e.metaKey,
      },
    });
  }
}
window.addEventListener("keydown", onKey, true);
window.addEventListener("keyup", onKey, true);

// The controls never take the keyboard's focus, so ENTER and SPACE keep
// going to the PC after a click.
for (const id of ["next-disk", "list-c", "reset"]) {
  $(id).addEventListener("mousedown", (e) => e.preventDefault());
}
$("next-disk").addEventListener("click", () => nextDisk());
$("reset").addEventListener("click", () => reset());
// After INSTALL has ended the list comes by itself; this reads C: again at
// any time (after a run typed at the DOS prompt, say).
$("list-c").addEventListener("click", () => {
  if (emulator && state.phase !== "loading") showResult();
});

load().then(start).catch((err) => {
  state.phase = "failed";
  setStatus("The PC could not start: " + err.message);
  throw err;
});
