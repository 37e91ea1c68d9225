// The material table of the material screen.
//
// 1. List view steps, on the results-browser benchmark's large database (100,000 analysed
//    materials in 20 libraries, made once into the build folder by that benchmark's generator):
//    from one library's page searching all libraries, the page's work for each step (select the
//    whole page, three page moves, select again, open and close the details dialog): from the
//    click, or from the moment the transport holds a page move's reply, to the first frame after
//    the page changed. Reference, alternating in the same page: the same steps on a library of
//    100 materials. Goal: ratio at most 1.5.
// 2. A batch re-analysis of 24 rows: the page's work per row, that is for the row's snapshot
//    reply and the searches it triggers, each from its reply text to the end of the first frame
//    after the page changed; against a bare JSON.parse of the same reply texts in the same page,
//    timed just after. Goal: the median over rows of that ratio at most 2. The snapshot lists at most 2,000 materials however
//    large the database, so this part runs on 4,000 materials of the same generator (20
//    libraries): the replies are as large as on the large database while each re-analysis's
//    backend work is far shorter. The browser draws a frame as soon as one is due
//    (--disable-frame-rate-limit) so that waiting for the display's next frame is not counted as
//    work. It prints what it measured: rows, replies, bytes, searches, the machine's load, and,
//    from one more batch run apart (not timed), React's commits and renders per component.
//
//   node bench/frontend/sucai_table.mjs [build dir]
// KANVO_BENCH_PART=list or batch runs only that part.
import os from "node:os";

import { MATERIALS, openSucaiScreen, sucaiBenchSetup } from "./lib/sucai_data.mjs";
import { alternateWithDetail, median, openBench, report, roundsFromEnv } from "./lib/page_bench.mjs";

const { generatedDatabase } = sucaiBenchSetup(process.argv[2]);
const BATCH_MATERIALS = 4000;
const BATCH_ROWS = 24;

// Notes, for every reply to the named commands, the moment the transport had its text and the end
// of the first frame after the next change of the page (or of the second frame when nothing
// changes): window.__replies = [{name, at, frame, parse, bytes}]. A frame's end is when a task
// posted from its animation-frame callback runs, after the frame's style, layout and paint. Once
// no reply waits for its frame, it times a bare JSON.parse of each framed reply's text (so the
// reference runs close in time to the work it is compared with, under the same machine load, and
// never inside another reply's measured time) and lets the text go.
const PROBE = `(() => {
  const names = ["search_sucai_materials", "reset_sucai_material_analysis"];
  const fetch = window.fetch.bind(window);
  window.__replies = [];
  const pending = [];
  const framed = [];
  const channel = new MessageChannel();
  const ending = [];
  const reference = () => {
    if (window.__replies.some((entry) => entry.frame === undefined)) return;
    for (const entry of framed.splice(0)) {
      const started = performance.now();
      JSON.parse(entry.body);
      entry.parse = performance.now() - started;
      entry.body = null;
    }
  };
  channel.port1.onmessage = () => {
    const now = performance.now();
    for (const entry of ending.shift()) {
      if (entry.frame !== undefined) continue;
      entry.frame = now;
      framed.push(entry);
    }
    reference();
  };
  const stamp = (list) => requestAnimationFrame(() => {
    ending.push(list);
    channel.port2.postMessage(null);
  });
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

// Counts React's renders without a profiling build: a stand-in for the developer-tools hook
// receives every commit, and a component counts as rendered when it mounted or did work in that
// commit. Subtrees React left untouched keep their old child fibers (with old flags), so the walk
// skips them. A component is named by its (minified) function name and its first element.
// window.__renders = {on, commits, counts: Map(type → n), labels: Map(type → text)}; off until on.
const RENDER_PROBE = `(() => {
  const state = { on: false, commits: 0, counts: new Map(), labels: new Map() };
  window.__renders = state;
  const COUNTED = new Set([0, 1, 11, 15]); // function, class, forwardRef, simple memo
  const PERFORMED_WORK = 1;
  const labelOf = (fiber) => {
    let element = null;
    for (let node = fiber.child, depth = 0; node && depth < 64 && !element; node = node.child, depth += 1) {
      if (node.tag === 5) element = node.stateNode;
    }
    const name = fiber.type?.displayName || fiber.type?.name || "anonymous";
    if (!element) return name;
    const className = typeof element.className === "string" ? element.className.split(" ")[0] : "";
    return name + " <" + element.tagName.toLowerCase() + (className ? "." + className : "") + ">";
  };
  const walk = (top) => {
    const stack = [top];
    while (stack.length) {
      const fiber = stack.pop();
      if (COUNTED.has(fiber.tag) && (fiber.alternate === null || (fiber.flags & PERFORMED_WORK))) {
        state.counts.set(fiber.type, (state.counts.get(fiber.type) ?? 0) + 1);
        if (!state.labels.has(fiber.type)) state.labels.set(fiber.type, labelOf(fiber));
      }
      if (fiber.alternate !== null && fiber.child === fiber.alternate.child) continue;
      for (let child = fiber.child; child; child = child.sibling) stack.push(child);
    }
  };
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    isDisabled: false,
    renderers: new Map(),
    inject: () => 1,
    checkDCE() {},
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    onCommitFiberRoot(id, root) {
      if (!state.on) return;
      state.commits += 1;
      walk(root.current);
    },
  };
})();`;

// A library's page afresh in the list view, its first page of rows shown.
async function enterList(bench, screen, libraryId, allLibraries) {
  await screen.enter(libraryId);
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
}

async function listPart() {
  const bench = await openBench();
  try {
    const screen = await openSucaiScreen(bench, generatedDatabase(), [PROBE], MATERIALS);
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
      window.__replies.length = 0;
      return times;
    });
    const run = (libraryId, allLibraries) => async () => {
      await enterList(bench, screen, libraryId, allLibraries);
      const times = await listSteps();
      return { time: times.reduce((a, b) => a + b, 0), times };
    };
    const result = await alternateWithDetail(roundsFromEnv(5), { measured: run("lib_001", true), reference: run(screen.small.id, false) });
    report("material table steps", result, {
      measured: `a library's page over all ${MATERIALS} materials: select page, 3 page moves, select page, open and close details`,
      reference: "the same steps on a library of 100 materials",
    });
    for (const kind of ["measured", "reference"]) {
      const runs = result.details[kind];
      const steps = runs[0].times.map((_, i) => median(runs.map((r) => r.times[i])).toFixed(1));
      console.log(`  ${kind} per step (median ms): ${steps.join(", ")}`);
    }
    console.log(`  goal: ratio at most 1.5 — ${result.ratio <= 1.5 ? "met" : "NOT met"}`);
  } finally {
    await bench.close();
  }
}

async function batchPart() {
  const bench = await openBench({ args: ["--disable-frame-rate-limit"] });
  try {
    const screen = await openSucaiScreen(bench, generatedDatabase(BATCH_MATERIALS), [PROBE, RENDER_PROBE], BATCH_MATERIALS);
    // The batch: the first page of rows of the first library, re-analysed through the toolbar.
    // With `counted`, React's renders are counted while it runs (and its times are not used).
    const runBatch = async (counted) => {
      await enterList(bench, screen, "lib_001", false);
      return bench.page.evaluate(async ({ rows, counted }) => {
        const root = document.querySelector(".sucai-browser");
        const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
        // Waits without drawing frames of its own while the batch runs.
        const until = async (done) => {
          while (!done()) await new Promise((resolve) => setTimeout(resolve, 100));
        };
        const button = (name) => [...document.querySelectorAll("button")].find((b) => b.textContent === name);
        const boxes = [...root.querySelectorAll('.sucai-table tbody input[type="checkbox"]')].slice(0, rows);
        if (boxes.length !== rows) throw new Error(`the page shows ${boxes.length} rows`);
        for (const box of boxes) box.click();
        await frame();
        button("重新分析").click();
        await frame();
        window.__replies.length = 0;
        const renders = window.__renders;
        renders.commits = 0;
        renders.counts.clear();
        renders.on = counted;
        button("确认重新分析").click();
        // Text content, not innerText: the wait must not lay the page out while replies are timed.
        await until(() => [...document.querySelectorAll(".notice-dock .dock-line")].some((line) => line.textContent.includes("批量处理完成")));
        // The last row's search shown, and every reply framed and compared.
        await until(() => window.__replies.some((r) => r.name === "search_sucai_materials")
          && window.__replies.every((r) => r.parse !== undefined)
          && !root.querySelector(".sucai-browser-summary").textContent.includes("正在查找素材…"));
        renders.on = false;
        const replies = window.__replies.splice(0);
        // A row: its snapshot reply and the search replies that came before the next row's.
        const perRow = [];
        for (const reply of replies) {
          if (reply.name === "reset_sucai_material_analysis") perRow.push({ work: 0, parse: 0 });
          const row = perRow.at(-1);
          if (!row) continue;
          row.work += reply.frame - reply.at;
          row.parse += reply.parse;
        }
        return {
          rows: perRow,
          work: perRow.reduce((sum, r) => sum + r.work, 0),
          parse: perRow.reduce((sum, r) => sum + r.parse, 0),
          replies: replies.length,
          resets: replies.filter((r) => r.name === "reset_sucai_material_analysis").length,
          searches: replies.filter((r) => r.name === "search_sucai_materials").length,
          bytes: replies.reduce((sum, r) => sum + r.bytes, 0),
          snapshot: Math.max(...replies.filter((r) => r.name === "reset_sucai_material_analysis").map((r) => r.bytes)),
          listed: window.__kanvoTest.sucai.getState().sucaiDbStatus.materials.length,
          commits: renders.commits,
          renders: [...renders.counts].map(([type, count]) => ({ label: renders.labels.get(type), count })).sort((a, b) => b.count - a.count),
        };
      }, { rows: BATCH_ROWS, counted });
    };
    const counted = await runBatch(true);
    const rendersOf = (pattern) => counted.renders.filter((r) => pattern.test(r.label)).reduce((sum, r) => sum + r.count, 0);
    console.log(`renders during one batch of ${BATCH_ROWS} re-analyses (${counted.searches} searches; counted apart, not timed):`);
    console.log(`  commits: ${counted.commits}; component renders: ${counted.renders.reduce((sum, r) => sum + r.count, 0)}; ` +
      `material screen: ${rendersOf(/<div\.sucai-screen>/)}; frame root: ${rendersOf(/<div\.app-shell>/)}; ` +
      `results browser with its slot: ${rendersOf(/<div\.sucai-browser>/)}; table: ${rendersOf(/<table\.sucai-table>/)}; rows: ${rendersOf(/<tr>|<tr\./)}`);
    console.log("  per component (minified name <first element>): " +
      counted.renders.slice(0, 20).map((r) => `${r.label} ${r.count}`).join(", "));
    const batches = [];
    for (let round = 0; round < roundsFromEnv(5); round += 1) {
      const outcome = await runBatch(false);
      batches.push(outcome);
      console.log(`  batch ${round + 1}: ${outcome.resets} re-analyses, ${outcome.searches} searches, ${outcome.replies} replies, ` +
        `${(outcome.bytes / 1e6).toFixed(1)} MB of reply text; page's work ${outcome.work.toFixed(1)} ms, JSON.parse ${outcome.parse.toFixed(1)} ms`);
    }
    // Under a loaded machine single replies stretch now and then: the figure is the median over
    // every row of every batch of the row's work against its own replies' parse.
    const rows = batches.flatMap((b) => b.rows);
    const ratio = median(rows.map((r) => r.work / r.parse));
    const last = batches.at(-1);
    console.log(`batch re-analysis of ${BATCH_ROWS} rows, ${batches.length} batches (${rows.length} rows)`);
    console.log(`  database: ${BATCH_MATERIALS} materials in 20 libraries; each snapshot lists ${last.listed} materials, ` +
      `up to ${(last.snapshot / 1e6).toFixed(2)} MB of text`);
    console.log(`  page's work per row (snapshot reply and its searches, reply text to the end of the next frame), median: ${median(rows.map((r) => r.work)).toFixed(2)} ms`);
    console.log(`  JSON.parse of the same replies per row, median: ${median(rows.map((r) => r.parse)).toFixed(2)} ms`);
    console.log(`  ratio (median over rows of work / parse): ${ratio.toFixed(2)}; per batch (sums): ` +
      `${batches.map((b) => (b.work / b.parse).toFixed(2)).join(", ")}`);
    console.log(`  searches per batch: ${batches.map((b) => b.searches).join(", ")}; replies per batch: ${batches.map((b) => b.replies).join(", ")}; ` +
      `reply text per batch (median): ${(median(batches.map((b) => b.bytes)) / 1e6).toFixed(1)} MB`);
    console.log(`  goal: ratio at most 2 — ${ratio <= 2 ? "met" : "NOT met"}`);
    console.log(`  machine load (1/5/15 min) at the end: ${os.loadavg().map((l) => l.toFixed(1)).join(" ")} on ${os.cpus().length} cores`);
  } finally {
    await bench.close();
  }
}

const part = process.env.KANVO_BENCH_PART ?? "";
if (part !== "batch") await listPart();
if (part !== "list") await batchPart();
