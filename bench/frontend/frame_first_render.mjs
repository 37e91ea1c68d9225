// The frame's first render after process start: a harness is started, the page loaded, and the
// root drawn after both start steps (settings sync, session restore) against the real backend,
// timed from the harness's spawn to the first frame showing the rail. Reference: the first paint
// of a blank page (the harness's plain-text "Not Found") served by a freshly started harness, in
// the same browser page. Also prints the embedded front end's size as stored (Brotli).
//
//   node bench/frontend/frame_first_render.mjs [build dir]   (KANVO_WEB_HARNESS names the harness)
import fs from "node:fs";
import path from "node:path";

import { alternate, openBench, report, roundsFromEnv } from "./lib/page_bench.mjs";

const buildDir = path.resolve(process.argv[2] || process.env.KANVO_BUILD_DIR || "build");
if (!process.env.KANVO_WEB_HARNESS) process.env.KANVO_WEB_HARNESS = path.join(buildDir, "tests/support/web_harness/kanvo-web-harness");

// Records, in the page's own time, the first animation frame in which the rail exists.
const FRAME_PROBE = `(() => {
  const tick = (at) => {
    if (document.querySelector('nav[aria-label="主导航"]')) { window.__railFrameAt = performance.timeOrigin + at; return; }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
})();`;

async function firstRender(bench) {
  const started = Date.now();
  const harness = await bench.startHarness();
  await bench.page.goto(harness.origin + "/");
  const at = await bench.page.waitForFunction(() => window.__railFrameAt, null, { polling: 10, timeout: 30000 });
  const elapsed = (await at.jsonValue()) - started;
  await bench.stopHarness(harness);
  return elapsed;
}

async function blankPaint(bench) {
  const started = Date.now();
  const harness = await bench.startHarness();
  await bench.page.goto(harness.origin + "/blank-page");
  const painted = await bench.page.waitForFunction(() => {
    const paint = performance.getEntriesByType("paint")[0];
    return paint && performance.timeOrigin + paint.startTime;
  }, null, { polling: 10, timeout: 30000 });
  const elapsed = (await painted.jsonValue()) - started;
  await bench.stopHarness(harness);
  return elapsed;
}

// The table the build embeds: {"path", offset, stored size, original size} per file.
function embeddedSizes() {
  const table = path.join(buildDir, "src/frontend/embedded_files.cpp");
  const text = fs.readFileSync(table, "utf8");
  const entries = [...text.matchAll(/\{"([^"]+)", (\d+), (\d+), (\d+)\}/g)]
    .map(([, file, , stored, original]) => ({ file, stored: Number(stored), original: Number(original) }));
  const sum = (list, key) => list.reduce((total, entry) => total + entry[key], 0);
  const scripts = entries.filter((entry) => /^\/assets\/.*\.js$/.test(entry.file));
  return { table, files: entries.length, stored: sum(entries, "stored"), original: sum(entries, "original"),
    scripts: scripts.length, scriptStored: sum(scripts, "stored"), scriptOriginal: sum(scripts, "original") };
}

const bench = await openBench();
try {
  await bench.page.addInitScript(FRAME_PROBE);
  // One unmeasured start fills the data folder and warms the browser's caches for both kinds.
  await firstRender(bench);
  await blankPaint(bench);
  const result = await alternate(roundsFromEnv(), { measured: () => firstRender(bench), reference: () => blankPaint(bench) });
  report("frame first render after harness start", result, {
    measured: "harness spawn to the first frame with the rail, both start steps done",
    reference: "harness spawn to the first paint of its blank page",
  });
} finally {
  await bench.close();
}

const sizes = embeddedSizes();
const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
console.log(`embedded front end (${sizes.table}), Brotli as stored:`);
console.log(`  whole table: ${sizes.files} files, ${kib(sizes.stored)} stored (${kib(sizes.original)} uncompressed)`);
console.log(`  script bundle: ${sizes.scripts} file(s), ${kib(sizes.scriptStored)} stored (${kib(sizes.scriptOriginal)} uncompressed)`);
