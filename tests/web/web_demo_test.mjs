// The browser demo end to end, as a visitor meets it: headless Chromium
// opens the page that scripts/web-demo.sh built, waits for the installer's
// title screen on the emulator's text screen, types the README's keys with
// the disk control at each disk prompt, and checks what landed on C: in the
// downloaded image (read with mtools) against the demo's files and against
// the host build's run of the same keys.  Then the reset control.
//   node web_demo_test.mjs BUILD_DIR        (run by tests/web/run.sh)
// WEB_SCREENSHOT names where the colour-scheme screenshot goes (default
// BUILD_DIR/web-test/colour-scheme.png).
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const src = path.resolve(here, "../..");
const build = path.resolve(process.argv[2] || "build");
const work = path.join(build, "web-test");
const require = createRequire(path.join(build, "npm") + "/");
const puppeteer = require("puppeteer-core");
const { serve } = await import(path.join(src, "web/serve.mjs"));

const STEP_MS = 120_000; // the longest a screen may take to come (a whole disk's copy)
const t0 = Date.now();
const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
}

// The README's demo keys, each after the screen that asks for it.  disk:
// the disk change before the keys, by the page's button or by F12.
const STEPS = [
  { screen: "This program will install FORGE LEDGER", keys: ["ENTER"] },
  { screen: "Floppy drive: A", keys: ["ENTER"] },
  { screen: "Install FORGE LEDGER on drive: C", keys: ["ENTER"] },
  { screen: "Directory: C:\\FL_EST", keys: ["ENTER"] },
  { screen: "Create it (Y/N) ?", keys: ["Y"] },
  { screen: "SCREEN B", shot: true, keys: ["SPACE"] },
  { screen: "SCREEN C", keys: ["ENTER"] },
  { screen: "Make sure SYSTEM DISK 1 is in drive A:", keys: ["ENTER"] },
  { screen: "Please insert FORGE LEDGER DISK 2", disk: "button", keys: ["ENTER"] },
  { screen: "Please insert FORGE LEDGER DISK 3", disk: "F12", keys: ["ENTER"] },
  { screen: "Automatic update (Y/N)? Y", keys: ["ENTER"] },
  { screen: "Startup drive: C", keys: ["ENTER"] },
  { screen: "Add FORGE LEDGER to the AUTOEXEC.BAT (Y/N)? Y", keys: ["ENTER"] },
  { screen: "Add \"Backup\" to the AUTOEXEC.BAT file (Y/N)? Y", keys: ["ENTER"] },
];
const DONE = "FORGE LEDGER installed";

function sh(cmd, args, opts = {}) {
  return execFileSync(cmd, args, { stdio: ["ignore", "pipe", "inherit"], ...opts });
}

// --- The host build's run of the same keys on a fresh demo machine.
function hostRun() {
  const demo = path.join(work, "host-demo");
  sh("bash", [path.join(src, "demo/make-demo.sh"), demo],
    { env: { ...process.env, MKDISKS: path.join(build, "bin/mkdisks") } });
  let script = "";
  let disk = 1;
  for (const s of STEPS) {
    if (s.disk) script += `<DISK A ${++disk}>`;
    for (const k of s.keys) script += k.length > 1 ? `<${k}>` : k;
  }
  fs.writeFileSync(path.join(demo, "keys.txt"), script);
  sh(path.join(build, "bin/install"), [], {
    cwd: demo,
    env: { ...process.env, DOS_MACHINE: "machine.ini", DOS_KEYS: "keys.txt", DOS_SCREEN: "screen.txt" },
  });
  return demo;
}

// Every file under dir: {relative path: bytes}.
function tree(dir, rel = "", out = {}) {
  for (const n of fs.readdirSync(path.join(dir, rel)).sort()) {
    const r = rel ? rel + "/" + n : n;
    if (fs.statSync(path.join(dir, r)).isDirectory()) tree(dir, r, out);
    else out[r] = fs.readFileSync(path.join(dir, r));
  }
  return out;
}

function chromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const d of (process.env.PATH || "").split(":")) {
    for (const n of ["chromium", "chromium-browser"]) {
      const p = path.join(d, n);
      if (fs.existsSync(p)) return p;
    }
  }
  throw new Error("chromium is not on PATH");
}

async function main() {
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  const host = hostRun();
  const shotPath = path.resolve(process.env.WEB_SCREENSHOT || path.join(work, "colour-scheme.png"));

  const server = await serve(path.join(build, "web"), 0);
  const url = `http://127.0.0.1:${server.address().port}/`;
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    `--user-data-dir=${path.join(work, "profile")}`, "--window-size=820,900"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromium(), headless: true, args });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 800, height: 860 });
    page.on("pageerror", (e) => console.log("page error:", e.message));
    const downloads = path.join(work, "downloads");
    fs.mkdirSync(downloads);
    const cdp = await page.createCDPSession();
    await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });

    const screen = () => page.evaluate(() => window.flweb ? window.flweb.screenText() : "");
    async function waitScreen(text, ms = STEP_MS) {
      try {
        await page.waitForFunction((t) => window.flweb && window.flweb.screenText().includes(t),
          { timeout: ms, polling: 100 }, text);
      } catch (e) {
        console.log(`the screen never showed "${text}"; it shows:\n${await screen()}`);
        throw e;
      }
    }
    const driveA = () => page.$eval("#drive-a", (e) => e.textContent);
    async function press(k) {
      if (k === "ENTER") await page.keyboard.press("Enter");
      else if (k === "SPACE") await page.keyboard.press("Space");
      else if (/^[A-Z]$/.test(k)) {
        await page.keyboard.down("Shift");
        await page.keyboard.press("Key" + k);
        await page.keyboard.up("Shift");
      } else throw new Error("no such key " + k);
    }

    const opened = Date.now();
    await page.goto(url);
    await waitScreen(STEPS[0].screen, 60_000);
    const titleMs = Date.now() - opened;
    await page.waitForFunction(() => window.flweb.state.titleMs !== null, { timeout: 5_000 });
    const pageTitleMs = await page.evaluate(() => window.flweb.state.titleMs);
    console.log(`title screen ${titleMs} ms after the page was opened (the page's own count: ${pageTitleMs} ms)`);
    check(/disk 1 of 3 \(FLDISK1\)/.test(await driveA()), "the page shows disk 1 in drive A at the start");

    let disk = 1;
    for (const s of STEPS) {
      await waitScreen(s.screen);
      if (s.shot) {
        fs.mkdirSync(path.dirname(shotPath), { recursive: true });
        // The page down to the bottom of the PC's screen.
        const box = await page.$eval("#screen", (e) => {
          const r = e.getBoundingClientRect();
          return { bottom: r.bottom, right: r.right };
        });
        await page.screenshot({ path: shotPath, clip: { x: 0, y: 0, width: 800, height: Math.ceil(box.bottom + 12) } });
        console.log(`screenshot: ${shotPath}`);
      }
      if (s.disk) {
        disk++;
        if (s.disk === "button") await page.click("#next-disk");
        else await page.keyboard.press("F12");
        check((await driveA()).includes(`disk ${disk} of 3 (FLDISK${disk})`),
          `the page shows disk ${disk} in drive A after the ${s.disk === "button" ? "button" : "F12 key"}`);
      }
      for (const k of s.keys) await press(k);
    }
    await waitScreen(DONE);
    // The page takes the disk once DOS is back at its prompt.
    await waitScreen("INSTALL has ended.", 60_000);
    await page.waitForFunction(() => window.flweb.state.phase === "ended", { timeout: 10_000 });
    await page.screenshot({ path: path.join(work, "installed.png"), fullPage: true });
    const endScreen = await screen();
    check(!endScreen.includes("not installed") && !endScreen.includes("INCORRECT DISK"),
      "the run ends with the installation done");

    // The image from the page's download control.
    await page.click("#download");
    const img = path.join(downloads, "c.img");
    const want = await page.evaluate(() => document.getElementById("download-size").textContent);
    for (let i = 0; i < 600 && !(fs.existsSync(img) && `${fs.statSync(img).size.toLocaleString("en")} bytes` === want); i++) {
      await new Promise((r) => setTimeout(r, 100));
    }
    check(fs.existsSync(img), `the page offers C: for download (${want})`);
    const offset = await page.$eval("#part-offset", (e) => e.textContent);
    const fromImg = path.join(work, "from-image");
    fs.mkdirSync(fromImg);
    const mt = { env: { ...process.env, MTOOLS_SKIP_CHECK: "1" } };
    const at = `${img}@@${offset}`;
    sh("mcopy", ["-s", "-n", "-m", "-i", at, "::FL_EST", fromImg], mt);
    for (const f of ["CONFIG.SYS", "AUTOEXEC.BAT", "CONFIG.FL", "AUTOEXEC.FL"]) {
      sh("mcopy", ["-n", "-m", "-i", at, "::" + f, fromImg], mt);
    }

    // FL_EST: the host run's files, and every one that comes from the
    // demo's application tree byte for byte as it is there.
    const web = tree(path.join(fromImg, "FL_EST"));
    const hostFl = tree(path.join(host, "hd/c/FL_EST"));
    const names = (t) => Object.keys(t).map((n) => n.toUpperCase()).sort().join(" ");
    check(names(web) === names(hostFl), `FL_EST holds the files of the host run (${Object.keys(web).length})`);
    const app = tree(path.join(host, "app"));
    const appUpper = Object.fromEntries(Object.entries(app).map(([k, v]) => [k.toUpperCase(), v]));
    let fromApp = 0;
    for (const [n, bytes] of Object.entries(web)) {
      const h = hostFl[n] || hostFl[Object.keys(hostFl).find((k) => k.toUpperCase() === n.toUpperCase())];
      check(h !== undefined && Buffer.compare(bytes, h) === 0, `FL_EST/${n} equals the host run's byte for byte`);
      if (appUpper[n.toUpperCase()]) {
        fromApp++;
        check(Buffer.compare(bytes, appUpper[n.toUpperCase()]) === 0, `FL_EST/${n} equals the demo's ${n}`);
      }
    }
    const inHost = Object.keys(hostFl).filter((n) => appUpper[n.toUpperCase()]).length;
    check(fromApp === inHost, `FL_EST holds the demo's files that the host run copied (${fromApp} of ${inHost})`);
    // The scheme taken on the colour screen (SPACE from B to C).
    const scheme = Object.keys(web).find((n) => n.toUpperCase() === "PDOXRUN3.CFG");
    check(scheme && Buffer.compare(web[scheme], appUpper["SCREENC.CFG"]) === 0,
      "FL_EST/PDOXRUN3.CFG is the demo's SCREENC.CFG, the scheme taken");
    const fresh = path.join(build, "web-demo/hd/c");
    for (const [f, ref] of [["CONFIG.SYS", path.join(host, "hd/c/CONFIG.SYS")],
      ["AUTOEXEC.BAT", path.join(host, "hd/c/AUTOEXEC.BAT")],
      ["CONFIG.FL", path.join(fresh, "CONFIG.SYS")], ["AUTOEXEC.FL", path.join(fresh, "AUTOEXEC.BAT")]]) {
      const got = fs.readFileSync(path.join(fromImg, f));
      check(Buffer.compare(got, fs.readFileSync(ref)) === 0,
        `${f} equals ${path.relative(build, ref)}`);
    }

    // The page's own listing, read from the emulated disk, says the same.
    const result = await page.evaluate(() => window.flweb.state.result);
    const listed = new Set(result.files.map((f) => f.path));
    check(Object.keys(web).every((n) => listed.has("FL_EST\\" + n.replaceAll("/", "\\"))),
      "the page lists every file of FL_EST");
    check(listed.has("CONFIG.SYS") && listed.has("AUTOEXEC.BAT"), "the page lists CONFIG.SYS and AUTOEXEC.BAT as changed");
    check(result.texts["AUTOEXEC.BAT"].now === fs.readFileSync(path.join(fromImg, "AUTOEXEC.BAT"), "latin1"),
      "the page shows the AUTOEXEC.BAT of the image");
    const shown = await page.$eval("#listing", (e) => e.innerText);
    check(shown.includes("+ PATH C:\\DOS;C:\\FL_EST;D:\\UTIL;"), "the page marks the new PATH line");

    // Reset: a new run on clean disks, disk 1 back in drive A.
    await page.click("#reset");
    await waitScreen(STEPS[0].screen, 60_000);
    check(/disk 1 of 3/.test(await driveA()), "after the reset the page shows disk 1 in drive A");
    const after = await page.evaluate(() => window.flweb.listC().map((f) => f.path));
    check(!after.some((p) => p.startsWith("FL_EST")) && !after.includes("CONFIG.FL"),
      "after the reset C: is clean again");
    check(await page.$eval("#result", (e) => e.hidden), "after the reset the old listing is gone");

    await page.click("#list-c");
    const listedNow = await page.evaluate(() => window.flweb.state.result.files.length);
    check(listedNow === 0 && (await page.$eval("#listing", (e) => e.innerText)).includes("Nothing on C: is new"),
      "the List C: control on the clean disk lists nothing new");

    // ESC on the title screen of the new run: nothing lands on C:.
    await page.keyboard.press("Escape");
    await waitScreen("FORGE LEDGER not installed");
    await waitScreen("INSTALL has ended.", 60_000);
    await page.waitForFunction(() => window.flweb.state.phase === "ended", { timeout: 10_000 });
    const cancelled = await page.evaluate(() => window.flweb.state.result.files.map((f) => f.path));
    check(cancelled.length === 0, `after ESC the page lists nothing new on C: (${cancelled.join(" ") || "none"})`);
  } finally {
    await browser.close();
    server.close();
  }
  const total = ((Date.now() - t0) / 1000).toFixed(1);
  console.log(`${failures.length ? "FAILED" : "passed"} in ${total} s`);
  if (failures.length) {
    console.log("failed:\n  " + failures.join("\n  "));
    process.exit(1);
  }
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
