// The material results browser on a large database: 100,000 analysed materials in 20 libraries
// (the search benchmark's generator, through bench_material_search_page_data; made once into the
// build folder), searched over all libraries from one library's page. Measured: the page's work
// for each reply of a fixed sequence of steps (a search, ten page moves, a type switch and back),
// from the moment the transport holds the reply's text to the first frame after the browser shows
// it; then ten scroll steps of the grid, each to its next frame. Reference, in the same run and
// page, alternating: the same steps on a library of 100 materials. The page shows 24 cards either
// way. It also prints the long animation frames seen, the database's size and the reply sizes.
//
//   node bench/frontend/sucai_browser.mjs [build dir]
import fs from "node:fs";

import { LIBRARIES, MATERIALS, openSucaiScreen, sucaiBenchSetup } from "./lib/sucai_data.mjs";
import { alternateWithDetail, arrivalProbe, median, openBench, report, roundsFromEnv } from "./lib/page_bench.mjs";

const { generatedDatabase } = sucaiBenchSetup(process.argv[2]);
const QUERY = "海边 sunset";

const bench = await openBench();
try {
  const source = generatedDatabase();
  const { small, enter } = await openSucaiScreen(bench, source, [arrivalProbe(["search_sucai_materials"])], MATERIALS);

  // The steps in the page: each resolves with the time from its reply's text to the next frame
  // after the summary shows the reply; scroll steps with the time to their next frame.
  const steps = (allLibraries) =>
    bench.page.evaluate(async ({ query, allLibraries }) => {
      const root = document.querySelector(".sucai-browser");
      const summary = root.querySelector(".sucai-browser-summary");
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
      const shown = () => new Promise((resolve) => {
        const done = () => !summary.textContent.includes("正在查找素材…") && /个素材/.test(summary.textContent);
        const observer = new MutationObserver(() => {
          if (!done() || window.__replies.length <= seen) return;
          observer.disconnect();
          resolve();
        });
        observer.observe(root, { childList: true, subtree: true, characterData: true });
      });
      let seen = 0;
      const step = async (act) => {
        seen = window.__replies.length;
        const ready = shown();
        act();
        await ready;
        const at = await frame();
        return at - window.__replies[seen].at;
      };
      const select = (label, value) => {
        const element = root.querySelector(`select[aria-label="${label}"]`);
        element.value = value;
        element.dispatchEvent(new Event("change", { bubbles: true }));
      };
      const button = (name) => [...root.querySelectorAll("button")].find((b) => b.textContent === name);
      const times = [];
      if (allLibraries) times.push(await step(() => select("搜索范围", "all")));
      const input = root.querySelector('input[aria-label="搜索素材"]');
      times.push(await step(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, query);
        input.dispatchEvent(new Event("input", { bubbles: true }));
        input.form.requestSubmit();
      }));
      const found = summary.querySelector("span").textContent;
      for (let i = 0; i < 10; i += 1) {
        const next = button("下一页");
        times.push(await step(() => (next && !next.disabled ? next : button("上一页")).click()));
      }
      times.push(await step(() => select("素材类型", "video")));
      times.push(await step(() => select("素材类型", "")));
      const scroller = root.closest(".sucai-page");
      let scrolled = 0;
      for (let i = 0; i < 10; i += 1) {
        const started = performance.now();
        scroller.scrollTop = (i % 2 === 0 ? 1 : 0) * scroller.scrollHeight;
        scrolled += (await frame()) - started;
      }
      const bytes = window.__replies.slice(-times.length).map((r) => r.body.length);
      return { replies: times.reduce((a, b) => a + b, 0), scroll: scrolled, found, bytes: [Math.min(...bytes), Math.max(...bytes)] };
    }, { query: QUERY, allLibraries });

  const run = (libraryId, allLibraries) => async () => {
    await enter(libraryId);
    const before = await bench.page.evaluate(() => window.__longFrames);
    const result = await steps(allLibraries);
    result.longFrames = (await bench.page.evaluate(() => window.__longFrames)) - before;
    return { ...result, time: result.replies + result.scroll };
  };
  const result = await alternateWithDetail(roundsFromEnv(5), { measured: run("lib_001", true), reference: run(small.id, false) });
  report("results browser steps", result, {
    measured: `a library's page searching all ${MATERIALS} materials: reply text to frame over 14 replies, plus 10 scroll frames`,
    reference: "the same steps on a library of 100 materials",
  });
  for (const kind of ["measured", "reference"]) {
    const list = result.details[kind];
    console.log(`  ${kind}: replies ${median(list.map((r) => r.replies)).toFixed(1)} ms, scroll ${median(list.map((r) => r.scroll)).toFixed(1)} ms, ` +
      `long animation frames per run ${median(list.map((r) => r.longFrames))}, search "${list.at(-1).found}", ` +
      `reply sizes ${list.at(-1).bytes.join(" to ")} bytes`);
  }
  console.log(`  database: ${(fs.statSync(source).size / 1024 / 1024).toFixed(1)} MB, ${MATERIALS} materials in ${LIBRARIES} libraries`);
  console.log(`  goal: ratio at most 1.5 — ${result.ratio <= 1.5 ? "met" : "NOT met"}`);
} finally {
  await bench.close();
}
