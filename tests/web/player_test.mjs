// Exports small carts as web pages with the real console program (a fresh HOME each run)
// and plays them in the system's headless Chromium: the JavaScript build from file://, the
// WebAssembly build and the folder form from a loopback server that this test starts.
//
//   ZANDEV=path/to/zandev node --test tests/web/player_test.mjs
//
// TEST_PART=i/n runs only every n-th test from the i-th, so that CTest can run the file in n
// parts side by side, each with its own browser, server and exports.
// Exits 77 (skipped) when the program, Chromium or the test driver is missing.
import { after, before, test as nodeTest } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

const zandev = process.env.ZANDEV && path.resolve(process.env.ZANDEV);
const chromium = process.env.CHROMIUM || "/usr/bin/chromium";
let puppeteer;
try {
  puppeteer = (await import("puppeteer-core")).default;
} catch {
  puppeteer = null;
}
if (!zandev || !fs.existsSync(zandev) || !fs.existsSync(chromium) || !puppeteer) {
  console.log("skipped: needs ZANDEV, " + chromium + " and puppeteer-core (npm install in tests/web)");
  process.exit(77);
}

const [part, parts] = (process.env.TEST_PART || "1/1").split("/").map(Number);
let tests = 0;
function test(name, fn) {
  if (tests++ % parts === part - 1) nodeTest(name, fn);
}

// ---- carts ---------------------------------------------------------------------------------

// A label of horizontal stripes, so that a missing one shows.
const label = Array.from({ length: 128 }, (_, y) => ((y >> 4) + 8).toString(16).repeat(128)).join("\n");

function cart(code) {
  return `zandev cartridge // web player test\nversion 43\n__lua__\n${code}\n__label__\n${label}\n`;
}

// Eight bands of colours 0-7, top to bottom; with Z (button 4) held, colours 8-15 instead. X
// loads the second cart. The top-left corner counts the visits in the cart's data.
const bandsCart = cart(`cartdata("zandev_web_test")
visits = dget(0) + 1
dset(0, visits)
function _update()
  if btnp(5) then load("level2.kq") end
end
function _draw()
  for i = 0, 7 do
    rectfill(0, i * 16, 127, i * 16 + 15, btn(4) and i + 8 or i)
  end
  rectfill(0, 0, 7, 7, visits)
end`);

// The same cart under a cart data name of its own, so that no other page of this run has
// counted a visit into its data.
const visitsCart = bandsCart.replace('cartdata("zandev_web_test")', 'cartdata("zandev_web_visits")');

// The second cart of the list fills the screen with colour 11.
const level2Cart = cart(`function _draw() cls(11) end`);

// A runtime error once the first frame has been drawn in colour 12.
const errorCart = cart(`t = 0
function _update() t += 1 if t > 30 then undefined_function() end end
function _draw() cls(12) end`);

// A checkerboard of colours 0 and 7, one console pixel to a square, drawn once: every pixel
// shows its size on the page.
const checkerCart = cart(`function _init()
  for y = 0, 127 do for x = 0, 127 do pset(x, y, (x + y) % 2 * 7) end end
end
function _draw() end`);

// ---- the page and its canvas ---------------------------------------------------------------

let work, home, browser, server, base;

function exportCart(cartFile, spec) {
  return execFileSync(zandev, [cartFile, "-export", spec], {
    cwd: work,
    env: { ...process.env, HOME: home, SDL_AUDIODRIVER: "dummy" },
    encoding: "utf8",
    timeout: 60000,
  });
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "zandev-web-"));
  home = path.join(work, "home");
  fs.mkdirSync(home);
  fs.writeFileSync(path.join(work, "bands.kq"), bandsCart);
  fs.writeFileSync(path.join(work, "visits.kq"), visitsCart);
  fs.writeFileSync(path.join(work, "level2.kq"), level2Cart);
  fs.writeFileSync(path.join(work, "error.kq"), errorCart);
  fs.writeFileSync(path.join(work, "checker.kq"), checkerCart);
  const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm" };
  server = http.createServer((req, res) => {
    const file = path.join(work, decodeURIComponent(new URL(req.url, "http://x").pathname));
    if (!file.startsWith(work + path.sep) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}/`;
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--mute-audio"],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (work && !process.env.KEEP_WORK) fs.rmSync(work, { recursive: true, force: true });
});

// Opens a page (without waiting for the player), in a window of the given viewport if any.
async function visit(url, messages = [], viewport = null) {
  const page = await browser.newPage();
  if (viewport) await page.setViewport(viewport);
  page.on("console", (m) => messages.push(m.text()));
  page.on("pageerror", (e) => messages.push(String(e)));
  await page.goto(url, { waitUntil: "load" });
  return page;
}

// Opens a page and waits for the player's first frame.
async function open(url, messages = [], viewport = null) {
  const page = await visit(url, messages, viewport);
  await page.waitForFunction(() => document.body.classList.contains("zandev-playing"), { timeout: 30000 });
  return page;
}

// The message a page shows over its label when the player cannot start.
async function pageMessage(page) {
  await page.waitForSelector("#zandev-message", { visible: true, timeout: 30000 });
  return page.$eval("#zandev-message", (e) => e.innerText);
}

// The colours of console pixels [x, y] as "r,g,b", from the canvas (the 128 x 128 screen
// scaled to fill it). Runs in the page.
function canvasPixels(pts) {
  const c = document.getElementById("zandev-canvas");
  const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  return pts.map(([x, y]) => {
    const px = Math.floor(((x + 0.5) * c.width) / 128), py = Math.floor(((y + 0.5) * c.height) / 128);
    const i = (py * c.width + px) * 4;
    return `${d[i]},${d[i + 1]},${d[i + 2]}`;
  });
}

async function pixels(page, points) {
  return page.evaluate(canvasPixels, points);
}

// Polls until the condition on the band colours holds (the player runs at its own pace).
async function waitFor(page, what, check, timeout = 10000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await pixels(page, bandPoints);
    if (check(last)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`${what}: bands ${JSON.stringify(last)}`);
}

const bandPoints = Array.from({ length: 8 }, (_, i) => [64, i * 16 + 8]);
const distinct = (p) => new Set(p).size === 8;

// The screen shows eight different bands, and holding Z swaps them for eight others.
async function checkBands(page) {
  const plain = await waitFor(page, "eight bands", distinct);
  await page.keyboard.down("z");
  const held = await waitFor(page, "bands with Z held", (p) => distinct(p) && p.every((c) => !plain.includes(c)));
  await page.keyboard.up("z");
  await waitFor(page, "bands after Z", (p) => p.join() === plain.join());
  return held;
}

// ---- tests ---------------------------------------------------------------------------------

test("the JavaScript page from file:// plays, takes keys, loads the second cart and embeds the label", async () => {
  const out = exportCart("bands.kq", "bands.html level2.kq");
  assert.match(out, /bands\.js/);
  const html = fs.readFileSync(path.join(work, "bands.html"), "utf8");
  // A new user's first export: the label went through the per-user folder made for it.
  const m = html.match(/src="data:image\/png;base64,([A-Za-z0-9+/=]*)"/);
  assert.ok(m && m[1].length > 100, "label embedded");
  assert.equal(Buffer.from(m[1], "base64").subarray(1, 4).toString(), "PNG");
  assert.ok(!fs.existsSync(path.join(work, "bands.wasm")));
  // The page names its icon itself, so a browser asks the server for no favicon.ico.
  assert.match(html, /<link rel="icon" href="data:,">/);

  const page = await open("file://" + path.join(work, "bands.html"));
  // The tab carries the first cart's name.
  assert.equal(await page.title(), "bands");
  // The label is hidden once the player runs; the canvas fills the stage.
  assert.equal(await page.$eval("#zandev-stage img", (e) => getComputedStyle(e).display), "none");
  const held = await checkBands(page);
  // The second cart fills the screen with colour 11, the fourth band while Z is held.
  // Held for a few frames: the player reads the keys once per frame.
  await tapKey(page, "x");
  await waitFor(page, "second cart", (p) => p.every((c) => c === held[3]));
  await page.close();
});

test("cart data survive a reload of the page", async () => {
  exportCart("visits.kq", "visits.html");
  const page = await open("file://" + path.join(work, "visits.html"));
  const corner = async () => (await pixels(page, [[2, 2]]))[0];
  await waitFor(page, "eight bands", distinct);
  const first = await corner();
  // The player writes the cart's data within a second; the page keeps them.
  const key = "zandev/cdata/zandev_web_visits.kqd.txt";
  await page.waitForFunction((k) => localStorage.getItem(k) !== null, { timeout: 10000 }, key);
  await page.reload({ waitUntil: "load" });
  await page.waitForFunction(() => document.body.classList.contains("zandev-playing"));
  await waitFor(page, "eight bands after reload", distinct);
  const second = await corner();
  assert.notEqual(second, first, "the visit count went from 1 to 2");
  // The reloaded page writes its count within a second too.
  await page.waitForFunction((k) => /^0002000/.test(localStorage.getItem(k) || ""), { timeout: 10000 }, key);
  await page.close();
});

test("the WebAssembly page and the folder form play from a web server", async () => {
  exportCart("bands.kq", "-w wasmbands.html");
  for (const f of ["wasmbands.html", "wasmbands.js", "wasmbands.wasm"]) assert.ok(fs.existsSync(path.join(work, f)), f);
  const loader = fs.readFileSync(path.join(work, "wasmbands.js"), "utf8");
  assert.ok(loader.includes("wasmbands.wasm") && !loader.includes("zandev_wasm.wasm"));
  let page = await open(base + "wasmbands.html");
  await checkBands(page);
  await page.close();

  exportCart("bands.kq", "-f folder.html");
  assert.ok(fs.existsSync(path.join(work, "folder_html", "index.html")));
  page = await open(base + "folder_html/index.html");
  await waitFor(page, "eight bands in the folder form", distinct);
  await page.close();
});

test("a runtime error shows its message on the canvas", async () => {
  exportCart("error.kq", "error.html");
  const page = await open("file://" + path.join(work, "error.html"));
  const blue = (await pixels(page, [[64, 64]]))[0];
  // The message is printed over the cart's screen from the top, as on the desktop: the top
  // eighth turns to text on black while the rest keeps the cart's colour 12.
  const top = () =>
    page.evaluate(() => {
      const c = document.getElementById("zandev-canvas");
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height / 8).data;
      const colours = new Map();
      for (let i = 0; i < d.length; i += 4) {
        const k = `${d[i]},${d[i + 1]},${d[i + 2]}`;
        colours.set(k, (colours.get(k) || 0) + 1);
      }
      return [...colours.entries()].sort((a, b) => b[1] - a[1]);
    });
  const end = Date.now() + 10000;
  let screen = await top();
  while (Date.now() < end && (screen[0][0] === blue || screen.length < 3)) {
    await new Promise((r) => setTimeout(r, 100));
    screen = await top();
  }
  assert.notEqual(screen[0][0], blue, "the message's background");
  assert.ok(screen.length >= 3, "text in more than one colour");
  assert.equal((await pixels(page, [[64, 120]]))[0], blue, "the cart's screen below the message");
  await page.close();
});

// The canvas as the page shows it: in full screen or not, its shown size and its drawing size,
// and the console pixels (1, y), (64, y) and (126, y) of each band, which a squeezed or shifted
// picture would set apart.
async function canvasState(page) {
  return page.evaluate(() => {
    const c = document.getElementById("zandev-canvas");
    const r = c.getBoundingClientRect();
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    const at = (x, y) => {
      const i = (Math.floor(((y + 0.5) * c.height) / 128) * c.width + Math.floor(((x + 0.5) * c.width) / 128)) * 4;
      return `${d[i]},${d[i + 1]},${d[i + 2]}`;
    };
    const rows = [];
    for (let b = 0; b < 8; b++) rows.push([1, 64, 126].map((x) => at(x, b * 16 + 8)));
    return { full: !!document.fullscreenElement, shown: [r.width, r.height], size: [c.width, c.height], rows };
  });
}

// Both builds, each as it is opened: the JavaScript page from its file, the WebAssembly page
// from the server.
async function fullScreenRounds(url, shot) {
  const page = await open(url);
  await page.setViewport({ width: 1000, height: 700 });
  await waitFor(page, "eight bands", distinct);
  const altEnter = async () => {
    await page.keyboard.down("Alt");
    await page.keyboard.press("Enter");
    await page.keyboard.up("Alt");
  };
  const ways = {
    button: () => page.click("#zandev-full"),
    "Alt+Enter": altEnter,
    // What the browser does at Esc (a key the test cannot send to the browser itself).
    Esc: () => page.evaluate(() => document.exitFullscreen()),
  };
  const check = async (step, full) => {
    try {
      await page.waitForFunction((f) => !!document.fullscreenElement === f, { timeout: 10000 }, full);
    } catch (e) {
      assert.fail(`${step}: ${JSON.stringify(await canvasState(page))} (${e.message})`);
    }
    // The player has drawn a frame since: every band the same colour across the screen.
    let state;
    const end = Date.now() + 10000;
    do {
      await new Promise((r) => setTimeout(r, 100));
      state = await canvasState(page);
    } while (Date.now() < end && !state.rows.every((row) => new Set(row).size === 1));
    const what = `${step}: ${JSON.stringify(state)}`;
    assert.equal(state.full, full, what);
    assert.equal(state.shown[0], state.shown[1], what);
    assert.equal(state.size[0], state.size[1], what);
    assert.equal(state.size[0] % 128, 0, what);
    assert.ok(state.rows.every((row) => new Set(row).size === 1), what);
    assert.equal(new Set(state.rows.map((row) => row[0])).size, 8, what);
  };
  const orders = [
    ["button", "Alt+Enter"],
    ["Alt+Enter", "Esc"],
    ["button", "Esc"],
    ["Alt+Enter", "Alt+Enter"],
    ["button", "Alt+Enter"],
  ];
  await check("at the start", false);
  for (const [into, out] of orders) {
    await ways[into]();
    await check(`into full screen by ${into}`, true);
    await ways[out]();
    await check(`out of it by ${out}`, false);
  }
  // A narrower window after all that: still square, still whole.
  await page.setViewport({ width: 600, height: 900 });
  await check("after a resize", false);
  await altEnter();
  await check("into full screen after a resize", true);
  await page.screenshot({ path: path.join(work, shot) });
  await ways.Esc();
  await check("out of it after a resize", false);
  await page.close();
}

test("full screen by the button, Alt+Enter and the browser's Esc, in every order, keeps the canvas square", async () => {
  exportCart("bands.kq", "fullscreen.html");
  await fullScreenRounds("file://" + path.join(work, "fullscreen.html"), "full_screen_js.png");
  exportCart("bands.kq", "-w wasmfullscreen.html");
  await fullScreenRounds(base + "wasmfullscreen.html", "full_screen_wasm.png");
});

test("a WebAssembly page opened from a file says that it needs a web server and how to start one", async () => {
  exportCart("bands.kq", "-w wasmfile.html");
  const page = await visit("file://" + path.join(work, "wasmfile.html"));
  const text = await pageMessage(page);
  assert.match(text, /web server/);
  assert.match(text, /python3 -m http\.server/);
  assert.match(text, /http:\/\/localhost:8000\/wasmfile\.html/);
  assert.equal(await page.title(), "bands");
  await page.close();
});

test("a page whose cart data is empty, cut short or not a cart says so on the page", async () => {
  exportCart("bands.kq", "broken.html");
  const script = fs.readFileSync(path.join(work, "broken.js"), "utf8");
  const start = script.indexOf("var _cartdat=[") + "var _cartdat=[".length;
  const end = script.indexOf("];", start);
  const bytes = script.substring(start, end).replace(/\n/g, "").split(",");
  const withData = (data) => script.substring(0, start) + data + script.substring(end);
  const cases = [
    { name: "empty", data: "", reason: /cart data is empty/ },
    { name: "short", data: bytes.slice(0, 20000).join(","), reason: /cut short: 20000 of 32768 bytes/ },
    {
      name: "notcart",
      data: bytes.map((b, i) => (i === 7 ? '"label"' : b)).join(","),
      reason: /not a cart: byte 7 is label/,
    },
  ];
  const plate = fs.readFileSync(path.join(work, "broken.html"), "utf8");
  for (const c of cases) {
    fs.writeFileSync(path.join(work, `${c.name}.js`), withData(c.data));
    fs.writeFileSync(path.join(work, `${c.name}.html`), plate.replace("broken.js", `${c.name}.js`));
    const page = await visit("file://" + path.join(work, `${c.name}.html`));
    assert.match(await pageMessage(page), c.reason, c.name);
    await page.close();
  }
});

// A tap as short as a page can make it (key down and up between two animation frames), and
// the next one as soon as a frame shows what the last did: the console gets no frame with
// Enter up between two taps, and each must still open or close the menu.
test("instant taps of Enter open and close the pause menu every time", async () => {
  exportCart("bands.kq", "taps.html");
  const page = await open("file://" + path.join(work, "taps.html"));
  await waitFor(page, "eight bands", distinct);
  // The menu's frame is drawn in colour 7 down column 24, across the fifth band.
  const white = (await pixels(page, [[64, 120]]))[0];
  const menuShown = `(${canvasPixels})([[24, 64]])[0] === ${JSON.stringify(white)}`;
  assert.equal(await page.evaluate(menuShown), false, "the menu is closed at the start");
  for (let tap = 0; tap < 10; tap++) {
    const opens = tap % 2 === 0;
    await page.keyboard.press("Enter");
    // Looked at on every animation frame of the page.
    await page
      .waitForFunction(opens ? menuShown : `!(${menuShown})`, { polling: "raf", timeout: 10000 })
      .catch(() => assert.fail(`tap ${tap + 1} did not ${opens ? "open" : "close"} the menu`));
    if (tap === 0) await page.screenshot({ path: path.join(work, "pause_menu.png") });
  }
  await page.close();
});

// ---- whole pixels --------------------------------------------------------------------------

// Runs of equal colour across the console's middle row and down its middle column, in screen
// pixels, from a screenshot of the page (decoded by the page itself). On a checkerboard every
// run is one console pixel: all the same length when the pixels are even.
async function checkerRuns(page) {
  const shot = await page.screenshot({ encoding: "base64" });
  return page.evaluate(async (png) => {
    const img = new Image();
    img.src = "data:image/png;base64," + png;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    const dpr = window.devicePixelRatio;
    const r = document.getElementById("zandev-canvas").getBoundingClientRect();
    const [x0, y0, size] = [Math.round(r.left * dpr), Math.round(r.top * dpr), Math.round(r.width * dpr)];
    const runs = (get) => {
      const out = [];
      let last = null;
      for (let i = 0; i < size; i++) {
        const v = get(i).join();
        if (v === last) out[out.length - 1]++;
        else out.push(1);
        last = v;
      }
      return out;
    };
    const row = g.getImageData(x0, y0 + (size >> 1), size, 1).data;
    const col = g.getImageData(x0 + (size >> 1), y0, 1, size).data;
    return {
      row: runs((i) => row.slice(i * 4, i * 4 + 3)),
      col: runs((i) => col.slice(i * 4, i * 4 + 3)),
    };
  }, shot);
}

// The canvas's shown size in CSS pixels (square), and what devicePixelRatio makes of it.
async function shownSize(page) {
  return page.evaluate(() => {
    const r = document.getElementById("zandev-canvas").getBoundingClientRect();
    return { w: r.width, h: r.height, dpr: window.devicePixelRatio, full: !!document.fullscreenElement };
  });
}

test("the console is shown at the largest whole multiple of 128 pixels that fits, in even pixels", async () => {
  exportCart("checker.kq", "checker.html");
  // [window, device pixels per CSS pixel, expected size in CSS pixels, full screen]
  const cases = [
    [1280, 720, 1, 640, false],  // 5 screen pixels to a console pixel, not 4.5
    [480, 900, 1, 384, false],   // the width decides: 3, not 3.45
    [1280, 720, 1, 640, true],   // full screen: 5, not 5.625
    [100, 100, 1, 100, true],    // too small for 128 screen pixels: a fraction
    [1280, 720, 1.5, 896 / 1.5, false],  // 7 screen pixels of 2/3 CSS pixel each
    [1280, 720, 1.5, 1024 / 1.5, true],
  ];
  let page;
  for (const [width, height, dpr, size, full] of cases) {
    const what = `${width}x${height} at ${dpr}${full ? " in full screen" : ""}`;
    const viewport = { width, height, deviceScaleFactor: dpr };
    // The emulated ratio reaches a page only as it loads: a page of its own for each.
    if (!page || (await page.evaluate(() => window.devicePixelRatio)) !== dpr) {
      if (page) await page.close();
      page = await open("file://" + path.join(work, "checker.html"), [], viewport);
    }
    await page.setViewport(viewport);
    if (full) await page.click("#zandev-full");
    await page.waitForFunction((f) => !!document.fullscreenElement === f, { timeout: 10000 }, full);
    // The page follows the window at its next layout; a wrong size shows in the assertion.
    // Sizes are laid out in 64ths of a CSS pixel.
    await page
      .waitForFunction(
        (s) => Math.abs(document.getElementById("zandev-canvas").getBoundingClientRect().width - s) < 0.05,
        { timeout: 10000 },
        size,
      )
      .catch(() => {});
    const shown = await shownSize(page);
    assert.ok(Math.abs(shown.w - size) < 0.05 && shown.w === shown.h, `${what}: ${JSON.stringify(shown)}`);
    if (size * dpr >= 128) {
      const k = Math.round((size * dpr) / 128);
      // The canvas's edges may fall inside a screen pixel of the estimate: its first and last
      // run are left out.
      const runs = await checkerRuns(page);
      const inner = [...runs.row.slice(1, -1), ...runs.col.slice(1, -1)];
      assert.ok(inner.length >= 2 * 126, `${what}: ${JSON.stringify(runs)}`);
      assert.deepEqual(new Set(inner), new Set([k]), `${what}: ${JSON.stringify(runs)}`);
      if (k === 5 && full) await page.screenshot({ path: path.join(work, "whole_pixels_full.png") });
    }
    if (full) await page.evaluate(() => document.exitFullscreen());
    await page.waitForFunction(() => !document.fullscreenElement, { timeout: 10000 });
  }
  await page.close();
});

// ---- damaged pages -------------------------------------------------------------------------

test("a page whose player script or module is cut short or missing says so and how to mend it", async () => {
  exportCart("bands.kq", "damaged.html");
  exportCart("bands.kq", "-w wasmdamaged.html");
  const cut = (from, to) => {
    const bytes = fs.readFileSync(path.join(work, from));
    fs.writeFileSync(path.join(work, to), bytes.subarray(0, bytes.length >> 1));
  };
  // A page of its own for each broken file, the other files as exported.
  const pageFor = (plate, name, from, to) => {
    const html = fs.readFileSync(path.join(work, plate), "utf8").replace(from, to);
    fs.writeFileSync(path.join(work, name), html);
  };
  cut("damaged.js", "cutjs.js");
  pageFor("damaged.html", "cutjs.html", "damaged.js", "cutjs.js");
  pageFor("damaged.html", "nojs.html", "damaged.js", "nojs.js");
  cut("wasmdamaged.wasm", "cutwasm.wasm");
  fs.writeFileSync(
    path.join(work, "cutwasm.js"),
    fs.readFileSync(path.join(work, "wasmdamaged.js"), "utf8").replace("wasmdamaged.wasm", "cutwasm.wasm"),
  );
  pageFor("wasmdamaged.html", "cutwasm.html", "wasmdamaged.js", "cutwasm.js");
  fs.writeFileSync(
    path.join(work, "nowasm.js"),
    fs.readFileSync(path.join(work, "wasmdamaged.js"), "utf8").replace("wasmdamaged.wasm", "nowasm.wasm"),
  );
  pageFor("wasmdamaged.html", "nowasm.html", "wasmdamaged.js", "nowasm.js");
  const cases = [
    ["file://" + path.join(work, "cutjs.html"), /player script \(cutjs\.js\) is damaged/],
    ["file://" + path.join(work, "nojs.html"), /player script \(nojs\.js\) did not load/],
    [base + "cutwasm.html", /player module \(cutwasm\.wasm\) is damaged/],
    [base + "nowasm.html", /player module \(nowasm\.wasm\) did not load/],
  ];
  for (const [url, reason] of cases) {
    const page = await visit(url);
    const text = await pageMessage(page);
    assert.match(text, reason, url);
    assert.match(text, /Export the cart again to mend the page/, url);
    assert.doesNotMatch(text, /CompileError|Aborted/, url);
    if (url.endsWith("cutjs.html")) await page.screenshot({ path: path.join(work, "damaged_script.png") });
    await page.close();
  }
});

// ---- a player runs only its cart -----------------------------------------------------------

// Waits for the page to show n more frames (the player draws one at each).
function frames(page, n) {
  return page.evaluate(
    (count) =>
      new Promise((done) => {
        let seen = 0;
        const next = () => (++seen >= count ? done() : requestAnimationFrame(next));
        requestAnimationFrame(next);
      }),
    n,
  );
}

// Escape on a player's page never reaches the prompt or the code editor: after each of two
// presses the game is still on the screen, at most under the pause menu in the middle. The
// bands' left and right edges stay the game's, and so do the top band below the visit counter
// (where the prompt would show, under this cart's screen) and the bottom band, pixel by pixel.
async function escapeTwice(url) {
  const page = await open(url);
  const game = await waitFor(page, "eight bands", distinct);
  const edges = [];
  for (let b = 0; b < 8; b++) edges.push([1, b * 16 + 8], [126, b * 16 + 8]);
  for (let x = 0; x < 128; x++) for (const y of [8, 9, 10, 11, 12, 13, 14, 15, 120, 124]) edges.push([x, y]);
  const expected = edges.map(([, y]) => game[Math.floor(y / 16)]);
  for (const press of [1, 2]) {
    await page.keyboard.press("Escape");
    await frames(page, 30);
    const seen = await pixels(page, edges);
    const changed = edges.filter((_, i) => seen[i] !== expected[i]);
    if (press === 2) await page.screenshot({ path: path.join(work, `escape_${url.includes("wasm") ? "wasm" : "js"}.png`) });
    assert.deepEqual(changed, [], `after Escape ${press} on ${url}: not the game at ${JSON.stringify(changed)}`);
  }
  await page.close();
}

// A page and its script are one export: a page left beside the script of a later export (of
// another cart, under the same name) does not play that cart, and says why.
test("a page beside another export's script says so and plays nothing", async () => {
  exportCart("bands.kq", "pair.html");
  const first = fs.readFileSync(path.join(work, "pair.html"), "utf8");
  exportCart("visits.kq", "pair.html");
  fs.writeFileSync(path.join(work, "pair.html"), first);
  const page = await visit("file://" + path.join(work, "pair.html"));
  const text = await pageMessage(page);
  assert.match(text, /player script \(pair\.js\) comes from another export/);
  assert.match(text, /Export the cart again to mend the page/);
  await page.close();
});

// A player runs only its cart: Escape opens its pause menu and closes it again, and never shows
// the console's prompt or code editor over the game.
test("Escape twice on a page of each build leaves the game on screen, at most under the pause menu", async () => {
  exportCart("bands.kq", "escape.html");
  await escapeTwice("file://" + path.join(work, "escape.html"));
  exportCart("bands.kq", "-w wasmescape.html");
  await escapeTwice(base + "wasmescape.html");
});

// A page keeps to the keys it names: Ctrl+R does not restart the cart (a restart would count a
// visit in the corner) and the capture keys print nothing over the game (the console writes its
// messages across the bottom rows); keypad Enter opens the pause menu as Enter does.
test("Ctrl+R and the capture keys leave the game as it is, and keypad Enter pauses", async () => {
  exportCart("bands.kq", "keys.html");
  const page = await open("file://" + path.join(work, "keys.html"));
  const game = await waitFor(page, "eight bands", distinct);
  const watched = [[2, 2]];
  for (let x = 0; x < 128; x++) for (const y of [121, 122, 124, 126, 127]) watched.push([x, y]);
  const expected = [(await pixels(page, [[2, 2]]))[0], ...watched.slice(1).map(() => game[7])];
  const keys = [["Control", "r"], [null, "F6"], [null, "F7"], [null, "F9"], ["Control", "6"], ["Control", "9"]];
  for (const [modifier, key] of keys) {
    const what = (modifier ? modifier + "+" : "") + key;
    if (modifier) await page.keyboard.down(modifier);
    await tapKey(page, key);
    if (modifier) await page.keyboard.up(modifier);
    await frames(page, 30);
    const seen = await pixels(page, watched);
    const changed = watched.filter((_, i) => seen[i] !== expected[i]);
    assert.deepEqual(changed.slice(0, 8), [], `${what} changed the game`);
  }
  // The menu's frame is drawn in colour 7, the bottom band's, down column 24.
  const menuShown = `(${canvasPixels})([[24, 64]])[0] === ${JSON.stringify(game[7])}`;
  assert.equal(await page.evaluate(menuShown), false, "no menu before keypad Enter");
  await tapKey(page, "NumpadEnter");
  await page
    .waitForFunction(menuShown, { polling: "raf", timeout: 10000 })
    .catch(() => assert.fail("keypad Enter did not open the pause menu"));
  await page.close();
});

// ---- carts that end, stop or fail ----------------------------------------------------------

// Each draws a white pixel in its bottom-left corner: the menu's frame has that colour.
const goesCart = cart(`printh("loading")\nload("ends.kq")`);
const endsCart = cart(`cls(1)\npset(0, 127, 7)\nprinth("ran")`);
const stopsCart = cart(`function _draw() cls(3) pset(0, 127, 7) printh("stopping") stop("game over") printh("after stop") end`);
const failsCart = cart(`t = 0
function _update() t += 1 if t == 1 then printh("started") end
  if t == 3 then printh("failing") local n = nil n.x = 1 end end
function _draw() cls(2) pset(0, 127, 7) end`);

// A key held for a few of the player's frames, then a few frames up.
async function tapKey(page, key) {
  await page.keyboard.down(key);
  await frames(page, 4);
  await page.keyboard.up(key);
  await frames(page, 4);
}

// Waits for the menu's frame (column 24, in the corner pixel's white) to show or to go.
async function waitMenu(page, shown, what) {
  const check = `(${canvasPixels})([[24, 64], [0, 127]]).reduce((a, b) => a === b) === ${shown}`;
  await page
    .waitForFunction(check, { polling: "raf", timeout: 15000 })
    .catch(() => assert.fail(`${what}: the pause menu did not ${shown ? "open" : "close"}`));
}

// Waits until the page's console has printed `line` `n` times in all.
async function waitPrinted(page, messages, line, n, what) {
  const end = Date.now() + 20000;
  while (messages.filter((m) => m === line).length < n) {
    if (Date.now() > end) assert.fail(`${what}: "${line}" printed ${messages.filter((m) => m === line).length} of ${n} times`);
    await frames(page, 2);
  }
}

// "reset cart" is the third item of a stopped cart's menu (continue, options, reset cart).
async function resetCart(page) {
  await tapKey(page, "ArrowDown");
  await tapKey(page, "ArrowDown");
  await tapKey(page, "z");
}

// The page's first cart loads one that draws and ends. Its menu opens over its last screen;
// Escape closes it (the picture whole, no error of the console's over it) and opens it again,
// and "reset cart" runs the cart again, every time.
async function endedCartRounds(url, shot) {
  const messages = [];
  const page = await open(url, messages);
  const grid = [];
  for (let y = 0; y < 128; y += 4) for (let x = 4; x < 128; x += 8) grid.push([x, y]);
  for (let round = 1; round <= 3; round++) {
    const what = `${url}, round ${round}`;
    await waitPrinted(page, messages, "ran", round, what);
    await waitMenu(page, true, what + ", at the end");
    await tapKey(page, "Escape");
    await waitMenu(page, false, what + ", Escape");
    const seen = await pixels(page, grid);
    if (round === 1) await page.screenshot({ path: path.join(work, `${shot}_ended.png`) });
    assert.equal(new Set(seen).size, 1, `${what}: the ended cart's picture is covered`);
    await tapKey(page, "Escape");
    await waitMenu(page, true, what + ", Escape again");
    if (round === 1) await page.screenshot({ path: path.join(work, `${shot}_ended_menu.png`) });
    await resetCart(page);
  }
  await waitPrinted(page, messages, "ran", 4, url);
  assert.equal(messages.filter((m) => m === "loading").length, 1, "reset cart runs the loaded cart");
  assert.ok(!messages.some((m) => /attempt to/i.test(m)), messages.join("\n"));
  await page.close();
}

test("a cart that ends on a page of each build opens its menu as often as asked, and reset cart plays it again", async () => {
  for (const [name, text] of [["goes.kq", goesCart], ["ends.kq", endsCart]]) fs.writeFileSync(path.join(work, name), text);
  exportCart("goes.kq", "goes.html ends.kq");
  await endedCartRounds("file://" + path.join(work, "goes.html"), "js");
  exportCart("goes.kq", "-w wasmgoes.html ends.kq");
  await endedCartRounds(base + "wasmgoes.html", "wasm");
});

// The top rows of the picture, where a message is printed: more than the background's colour.
async function messageShown(page) {
  const top = [];
  for (let y = 0; y < 6; y++) for (let x = 0; x < 64; x++) top.push([x, y]);
  return new Set(await pixels(page, top)).size > 1;
}

test("a cart that stops or fails shows its message, Escape opens its menu and reset cart plays it again", async () => {
  fs.writeFileSync(path.join(work, "stops.kq"), stopsCart);
  fs.writeFileSync(path.join(work, "fails.kq"), failsCart);

  exportCart("stops.kq", "stops.html");
  let messages = [];
  let page = await open("file://" + path.join(work, "stops.html"), messages);
  await waitPrinted(page, messages, "stopping", 1, "stop");
  await waitMenu(page, true, "stop");
  await tapKey(page, "Escape");
  await waitMenu(page, false, "stop, Escape");
  assert.ok(await messageShown(page), "the message of stop() over the cart");
  await page.screenshot({ path: path.join(work, "stopped.png") });
  await tapKey(page, "z"); // the stopped cart takes no buttons, and closing the menu resumed nothing
  await tapKey(page, "Escape");
  await waitMenu(page, true, "stop, Escape again");
  await resetCart(page);
  await waitPrinted(page, messages, "stopping", 2, "stop, reset");
  assert.ok(!messages.includes("after stop"), "the cart went on past its stop()");
  await page.close();

  exportCart("fails.kq", "fails.html");
  messages = [];
  page = await open("file://" + path.join(work, "fails.html"), messages);
  await waitPrinted(page, messages, "failing", 1, "error");
  for (const end = Date.now() + 15000; !(await messageShown(page)) && Date.now() < end; ) await frames(page, 2);
  assert.ok(await messageShown(page), "the error over the cart");
  await page.screenshot({ path: path.join(work, "failed.png") });
  await tapKey(page, "Escape");
  await waitMenu(page, true, "error, Escape");
  await page.screenshot({ path: path.join(work, "failed_menu.png") });
  await resetCart(page);
  await waitPrinted(page, messages, "started", 2, "error, reset");
  await waitPrinted(page, messages, "failing", 2, "error, again");
  await tapKey(page, "Enter");
  await waitMenu(page, true, "error, Enter");
  await page.close();
});
