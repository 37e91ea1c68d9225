// The material table on the large database of the results-browser benchmark (100,000 analysed
// materials in 20 libraries, made once into the build folder by that benchmark's generator).
//
// 1. List view steps: from one library's page searching all libraries, the page's work for each
//    step (select the whole page, three page moves, select again, open and close the details
//    dialog): from the click, or from the moment the transport holds a page move's reply, to the
//    first frame after the page changed. Reference, alternating in the same page: the same steps
//    on a library of 100 materials. Goal: ratio at most 1.5.
// 2. A batch re-analysis of 24 rows on the large database: the page's work per row, that is for
//    the row's snapshot reply and the searches it triggers, each from its reply text to the first
//    frame after the page changed; against a bare JSON.parse of the same reply texts in the same
//    page. Goal: ratio at most 2. It also prints the searches the batch caused.
//
//   node bench/frontend/sucai_table.mjs [build dir]
// KANVO_BENCH_PART=list or batch runs only that part (a batch of 24 on this database takes minutes).
import fs from "node:fs";
import path from "node:path";

import { LIBRARIES, MATERIALS, sucaiBenchSetup } from "./lib/sucai_data.mjs";
import { alternate, median, openBench, report, roundsFromEnv } from "./lib/page_bench.mjs";
import { buildMaterials } from "../../tests/support/web_fixtures/materials.mjs";

const { generatedDatabase } = sucaiBenchSetup(process.argv[2]);

// Notes, for every reply to the named commands, the moment the transport had its text and the
// first frame after the next change of the page (or the second frame when nothing changes); after
// that frame it times a bare JSON.parse of the text and lets the text go (snapshots of the large
// database are big): window.__replies = [{name, at, frame, parse, bytes}].
const PROBE = `(() => {
  const names = ["search_sucai_materials", "reset_sucai_material_analysis"];
  const fetch = window.fetch.bind(window);
  window.__replies = [];
  const pending = [];
  const settle = (entry) => {
    if (entry.frame !== undefined) return;
    entry.frame = performance.now();
    const started = performance.now();
    JSON.parse(entry.body);
    entry.parse = performance.now() - started;
    entry.body = null;
  };
  const stamp = (list) => requestAnimationFrame(() => list.forEach(settle));
  const watch = () => new MutationObserver(() => {
    if (pending.length) stamp(pending.splice(0));
  }).observe(document.documentElement, { childList: true, subtree: true, characterData: true, attributes: true });
  if (document.documentElement) watch(); else addEventListener("DOMContentLoaded", watch);
  window.fetch = async (input, init) => {
    const response = await fetch(input, init);
    const name = names.find((n) => String(input).includes("/__ipc/" + n));
    if (!name) return response;
    const text = response.text.bind(response);
    response.text = async () => {
      const body = await text();
      const entry = { name, at: performance.now(), body, bytes: body.length };
      window.__replies.push(entry);
      pending.push(entry);
      requestAnimationFrame(() => stamp([entry]));
      return body;
    };
    return response;
  };
})();`;

const bench = await openBench();
try {
  const source = generatedDatabase();
  const target = path.join(bench.fixture.appData, "sucai", "kanvo-sucai.db");
  fs.mkdirSync(path.dirname(target), { recursive: true });
  fs.copyFileSync(source, target);
  await bench.page.addInitScript(PROBE);
  const harness = await bench.startHarness();
  await bench.page.goto(harness.origin + "/");
  await bench.page.waitForFunction(() => window.__kanvoTest?.sucai, null, { timeout: 30000 });
  const { libraries: [small] } = await buildMaterials(harness, [{ name: "参照素材库", materials: 100, summary: "海边日落 sunset" }], { files: false });
  await bench.page.evaluate(() => window.__kanvoTest.sucai.refreshSucaiStatus());

  // A library's page afresh in the list view, its first page of rows shown.
  const enter = async (libraryId, allLibraries) => {
    await bench.page.evaluate((id) => window.__kanvoTest.sucai.selectSucaiLibrary(id), libraryId);
    await bench.page.reload();
    await bench.page.waitForFunction(() => window.__kanvoTest?.frame, null, { timeout: 30000 });
    await bench.page.evaluate(() => window.__kanvoTest.frame().navigate("sucai"));
    await bench.page.waitForFunction(() => /共 \d+ 个素材/.test(document.querySelector(".sucai-browser-summary")?.textContent ?? ""),
      null, { timeout: 120000 });
    await bench.page.evaluate((all) => {
      const root = document.querySelector(".sucai-browser");
      [...root.querySelectorAll("button")].find((b) => b.textContent === "列表").click();
      if (all) {
        const scope = root.querySelector('select[aria-label="搜索范围"]');
        scope.value = "all";
        scope.dispatchEvent(new Event("change", { bubbles: true }));
      }
    }, allLibraries);
    await bench.page.waitForFunction(() => document.querySelectorAll(".sucai-table tbody tr[data-material]").length === 24
      && !document.querySelector(".sucai-browser-summary").textContent.includes("正在查找素材…"), null, { timeout: 120000 });
  };

  const listSteps = () => bench.page.evaluate(async () => {
    const root = document.querySelector(".sucai-browser");
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
    const changed = () => new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        observer.disconnect();
        resolve();
      });
      observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
    });
    const local = async (act) => {
      const started = performance.now();
      const ready = changed();
      act();
      await ready;
      return (await frame()) - started;
    };
    const fromReply = async (act) => {
      const seen = window.__replies.length;
      const first = root.querySelector("tbody tr[data-material]").dataset.material;
      act();
      for (;;) {
        await frame();
        const row = root.querySelector("tbody tr[data-material]");
        if (window.__replies.length > seen && row && row.dataset.material !== first) break;
      }
      const entry = window.__replies[seen];
      while (entry.frame === undefined) await frame();
      return entry.frame - entry.at;
    };
    const button = (name) => [...document.querySelectorAll("button")].find((b) => b.textContent === name || b.getAttribute("aria-label") === name);
    const header = () => root.querySelector('input[aria-label="选择当前页素材"]');
    const times = [];
    window.__replies.length = 0;
    times.push(await local(() => header().click()));
    for (let i = 0; i < 3; i += 1) times.push(await fromReply(() => button("下一页").click()));
    times.push(await local(() => header().click()));
    times.push(await local(() => root.querySelector("tbody tr[data-material] td:nth-child(3)").click()));
    times.push(await local(() => button("关闭素材详情").click()));
    return times;
  });

  const part = process.env.KANVO_BENCH_PART ?? "";
  if (part !== "batch") {
    const detail = { measured: [], reference: [] };
    const run = (kind, libraryId, allLibraries) => async () => {
      await enter(libraryId, allLibraries);
      const times = await listSteps();
      detail[kind].push(times);
      return times.reduce((a, b) => a + b, 0);
    };
    const measured = run("measured", "lib_001", true);
    const reference = run("reference", small.id, false);
    await measured();
    await reference();
    detail.measured.length = 0;
    detail.reference.length = 0;
    const result = await alternate(roundsFromEnv(5), { measured, reference });
    report("material table steps", result, {
      measured: `a library's page over all ${MATERIALS} materials: select page, 3 page moves, select page, open and close details`,
      reference: "the same steps on a library of 100 materials",
    });
    for (const kind of ["measured", "reference"]) {
      const steps = detail[kind][0].map((_, i) => median(detail[kind].map((times) => times[i])).toFixed(1));
      console.log(`  ${kind} per step (median ms): ${steps.join(", ")}`);
    }
    console.log(`  goal: ratio at most 1.5 — ${result.ratio <= 1.5 ? "met" : "NOT met"}`);
  }
  if (part !== "list") {

    // The batch: 24 rows of the large database's first library, re-analysed through the toolbar.
    const batches = [];
    for (let round = 0; round < roundsFromEnv(5); round += 1) {
      await enter("lib_001", false);
      const outcome = await bench.page.evaluate(async () => {
        const root = document.querySelector(".sucai-browser");
        const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
        const button = (name) => [...document.querySelectorAll("button")].find((b) => b.textContent === name);
        root.querySelector('input[aria-label="选择当前页素材"]').click();
        await frame();
        button("重新分析").click();
        await frame();
        const seen = window.__replies.length;
        button("确认重新分析").click();
        while (!document.body.innerText.includes("批量处理完成")) await frame();
        // The last row's search.
        for (;;) {
          const searches = window.__replies.slice(seen).filter((r) => r.name === "search_sucai_materials");
          if (searches.length && searches.at(-1).frame !== undefined
            && !root.querySelector(".sucai-browser-summary").textContent.includes("正在查找素材…")) break;
          await frame();
        }
        for (let i = 0; i < 3; i += 1) await frame();
        const replies = window.__replies.slice(seen);
        const work = replies.reduce((sum, r) => sum + (r.frame - r.at), 0);
        const parse = replies.reduce((sum, r) => sum + r.parse, 0);
        window.__replies.length = 0;
        return {
          work, parse,
          resets: replies.filter((r) => r.name === "reset_sucai_material_analysis").length,
          searches: replies.filter((r) => r.name === "search_sucai_materials").length,
          bytes: replies.reduce((sum, r) => sum + r.bytes, 0),
        };
      });
      batches.push(outcome);
      console.log(`  batch ${round + 1}: ${outcome.resets} resets, ${outcome.searches} searches, page's work ${outcome.work.toFixed(1)} ms, ` +
        `JSON.parse ${outcome.parse.toFixed(1)} ms, ${outcome.bytes} reply bytes`);
    }
    const perRow = (key) => median(batches.map((b) => b[key] / b.resets));
    const work = perRow("work");
    const parse = perRow("parse");
    console.log(`batch re-analysis of 24 rows: median of ${batches.length} batches`);
    console.log(`  page's work per row (snapshot reply and its searches, reply text to frame): ${work.toFixed(2)} ms`);
    console.log(`  JSON.parse of the same replies per row: ${parse.toFixed(3)} ms`);
    console.log(`  ratio: ${(work / parse).toFixed(1)}`);
    console.log(`  resets per batch: ${batches.map((b) => b.resets).join(", ")}; searches per batch: ${batches.map((b) => b.searches).join(", ")}; ` +
      `reply bytes per batch: ${median(batches.map((b) => b.bytes))}`);
    console.log(`  goal: ratio at most 2 — ${work / parse <= 2 ? "met" : "NOT met"}`);
  }
} finally {
  await bench.close();
}
