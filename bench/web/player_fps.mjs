// Frame time of a drawing-heavy cart (a 60 fps cart of circles, lines and sprites over the
// whole screen) in the exported WebAssembly and JavaScript players in headless Chromium,
// next to the desktop player under Xvfb. In the page, the time of each pass of the player's
// frame loop and the passes per second; on the desktop, the engine's own frame timing
// (-perf_timing: update, draw and presentation, without the pump's sleep).
//
//   node bench/web/player_fps.mjs path/to/zandev [seconds]
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";

const zandev = path.resolve(process.argv[2] || "build/release/bin/zandev");
const seconds = Number(process.argv[3] || 8);
const require = createRequire(path.join(path.dirname(new URL(import.meta.url).pathname), "../../tests/web/"));
const puppeteer = require("puppeteer-core");

const label = Array.from({ length: 128 }, () => "c".repeat(128)).join("\n");
const cart = `zandev cartridge // drawing-heavy
version 43
__lua__
t = 0
function _update60() t += 1 end
function _draw()
  cls(1)
  for i = 0, 199 do circfill((i * 37 + t) % 128, (i * 53 + t * 2) % 128, 5, i % 16) end
  for y = 0, 127, 2 do line(0, y, 127, 127 - y, (y + t) % 16) end
  for i = 0, 63 do spr(i % 16, (i * 13 + t) % 120, (i * 29) % 120) end
end
__label__
${label}
`;

const work = fs.mkdtempSync(path.join(os.tmpdir(), "zandev-fps-"));
fs.writeFileSync(path.join(work, "heavy.kq"), cart);
const env = { ...process.env, HOME: path.join(work, "home"), SDL_AUDIODRIVER: "dummy" };
fs.mkdirSync(env.HOME);
for (const spec of ["-w heavyw.html", "heavyj.html"])
  execFileSync(zandev, ["heavy.kq", "-export", spec], { cwd: work, env, stdio: "ignore" });

function report(name, ms, fps) {
  console.log(`${name.padEnd(20)} ${ms.toFixed(2)} ms a frame` + (fps ? `, ${fps.toFixed(1)} frames a second` : ""));
}

const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm" };
const server = http.createServer((req, res) => {
  const file = path.join(work, path.basename(new URL(req.url, "http://x").pathname));
  if (!fs.existsSync(file)) return res.writeHead(404).end();
  res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
  res.end(fs.readFileSync(file));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}/`;
const browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
for (const [name, page_] of [["WebAssembly player", "heavyw.html"], ["JavaScript player", "heavyj.html"]]) {
  const page = await browser.newPage();
  page.on("pageerror", (e) => console.log(`${name}: ${e}`));
  // The player's frame loop calls these around each pass.
  await page.evaluateOnNewDocument(() => {
    window.frameTimes = [];
    let start = 0;
    window.Module = {
      preMainLoop: () => { start = performance.now(); },
      postMainLoop: () => { window.frameTimes.push([start, performance.now() - start]); },
    };
  });
  await page.goto(base + page_);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const times = await page.evaluate(() => window.frameTimes);
  // The first two seconds start the player; the rest is the steady state.
  const steady = times.filter(([t]) => t > times[0][0] + 2000);
  const span = (steady[steady.length - 1][0] - steady[0][0]) / 1000;
  report(name, steady.reduce((a, [, d]) => a + d, 0) / steady.length, (steady.length - 1) / span);
  await page.close();
}
await browser.close();
server.close();

// The desktop player: the same cart in a window of an Xvfb of its own, timing lines every
// 60 frames: "[kelm] pump update draw present" means (each followed by its maximum).
const lines = [];
await new Promise((resolve) => {
  const p = spawn("xvfb-run", ["-a", zandev, "-perf_timing", "60", "-run", "heavy.kq"], { cwd: work, env });
  p.stdout.on("data", (d) => lines.push(...d.toString().split("\n")));
  setTimeout(() => p.kill("SIGTERM"), seconds * 1000);
  p.on("exit", resolve);
});
const rows = lines
  .map((l) => l.match(/^\[kelm\]\s+([\d.]+)\[[^\]]*\]\s+([\d.]+)\[[^\]]*\]\s+([\d.]+)\[[^\]]*\]\s+([\d.]+)/))
  .filter(Boolean)
  .slice(2);
if (rows.length) report("desktop player", rows.reduce((a, r) => a + Number(r[2]) + Number(r[3]) + Number(r[4]), 0) / rows.length);
else console.log("desktop player: no timing lines");
fs.rmSync(work, { recursive: true, force: true });
