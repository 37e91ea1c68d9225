// The local preset screen with many fixture presets (real folders with covers, scanned by the real
// command): the page's work from the scan answer's arrival to the first frame showing the list
// (every card, or the drawn window when the gallery draws only the rows in view), and the mean frame time while scrolling to the end (covers loading as they come into
// view), each for 2,000 presets against 100 in the same page (alternating runs, medians).
// The screen is switched between the two trees through the preset folder setting; an empty tree
// between runs makes each run draw its whole list afresh.
//
//   node bench/frontend/preset_list.mjs [build dir]   (KANVO_WEB_HARNESS names the harness)
import fs from "node:fs";
import path from "node:path";

import { makeLocalPreset } from "../../tests/support/web_fixtures/presets.mjs";
import { alternate, arrivalProbe, meanScrollFrame, openBench, report, roundsFromEnv } from "./lib/page_bench.mjs";

const buildDir = path.resolve(process.argv[2] || process.env.KANVO_BUILD_DIR || "build");
if (!process.env.KANVO_WEB_HARNESS) process.env.KANVO_WEB_HARNESS = path.join(buildDir, "tests/support/web_harness/kanvo-web-harness");

const MANY = 2000;
const FEW = 100;

// A JianyingPro combination folder of `count` presets, below the fixture's root.
function presetTree(fixture, count) {
  const root = path.join(fixture.root, `presets-${count}`, "JianyingPro", "User Data", "Presets", "Combination", "Presets");
  fs.mkdirSync(root, { recursive: true });
  fs.writeFileSync(path.join(root, "CombinationPresetVirtualStore.json"), "{\"preset_virtual_store\":[]}");
  for (let i = 0; i < count; i += 1) {
    const folder = `preset-${String(i).padStart(4, "0")}`;
    makeLocalPreset(fixture, { folder, id: `local-${i}`, name: `本地预设 ${i}` }, root);
  }
  return root;
}

const bench = await openBench();
try {
  const { page, fixture } = bench;
  const trees = new Map([[MANY, presetTree(fixture, MANY)], [FEW, presetTree(fixture, FEW)], [0, presetTree(fixture, 0)]]);
  await page.addInitScript(arrivalProbe(["scan_local_presets"]));
  const harness = await bench.startHarness();
  await page.goto(harness.origin + "/");
  await page.waitForFunction(() => !!window.__kanvoTest?.frame?.(), null, { timeout: 30000 });
  await page.click('.rail [data-screen="local"]');
  await page.waitForFunction(() => document.querySelector(".app-shell")?.dataset.screen === "local", null, { timeout: 30000 });

  // Points the screen at the tree of `count` presets and rescans; resolves with the time from the
  // scan answer's text to the frame after the one whose DOM first holds the list: every card, or
  // for a windowed gallery (its grid names the list's length) the cards of its window.
  const scan = (count) => page.evaluate(async ({ dir, count }) => {
    const frame = () => window.__kanvoTest.frame();
    const library = window.__kanvoTest.presets.library;
    frame().setPresetDirText(dir);
    while (frame().presetDirText !== dir) await new Promise((resolve) => requestAnimationFrame(resolve));
    window.__replies.length = 0;
    return new Promise((resolve, reject) => {
      void library.rescanLocal().catch(reject);
      const tick = () => {
        const cards = document.querySelectorAll(".preset-card").length;
        const total = document.querySelector(".preset-screen .tpl-grid")?.dataset.total;
        const shown = total === undefined ? cards === count : Number(total) === count && (cards > 0) === (count > 0);
        if (window.__replies.length && shown && !library.state().loading) {
          requestAnimationFrame((at) => resolve(at - window.__replies[0].at));
          return;
        }
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
  }, { dir: trees.get(count), count });

  const listWork = async (count) => {
    await scan(0);
    return scan(count);
  };

  const scrollFrames = async (count) => {
    await listWork(count);
    const mean = await meanScrollFrame(page, ".screen-body");
    // The end of the scroll must show the list's last card, drawn or not drawn before.
    const shown = await page.evaluate(() => {
      const last = window.__kanvoTest.presets.library.visiblePresets().at(-1)?.key;
      return [...document.querySelectorAll(".preset-card")].some((card) => card.dataset.key === last) ? "" : last;
    });
    if (shown) throw new Error(`the list's last card (${shown}) is not shown at the end of the scroll`);
    return mean;
  };

  await listWork(MANY);
  await listWork(FEW);
  const listed = await page.evaluate(() => Number(document.querySelector(".preset-screen .tpl-grid")?.dataset.total ?? document.querySelectorAll(".preset-card").length));
  if (listed !== FEW) throw new Error(`expected ${FEW} presets listed, saw ${listed}`);
  const rounds = roundsFromEnv();
  const list = await alternate(rounds, { measured: () => listWork(MANY), reference: () => listWork(FEW) });
  report("local presets: scan answer to the frame showing the list", list, {
    measured: `${MANY.toLocaleString("en")} presets`, reference: `${FEW} presets`,
  });
  console.log(`  goal: ratio at most 25 — ${list.ratio <= 25 ? "met" : "NOT met"}`);
  const scroll = await alternate(rounds, { measured: () => scrollFrames(MANY), reference: () => scrollFrames(FEW) });
  report("local presets: mean frame time while scrolling to the end", scroll, {
    measured: `${MANY.toLocaleString("en")} presets`, reference: `${FEW} presets`,
  });
  console.log(`  goal: ratio at most 2 — ${scroll.ratio <= 2 ? "met" : "NOT met"}`);
} finally {
  await bench.close();
}
