// The material layer's handling of a large mutating reply: a library of 2,000 materials (all
// listed in the snapshot each mutating command returns under `status`), and the page's work from
// the moment the transport holds the reply's text to React's commit of the resulting notice, the
// snapshot stored on the way. Reference: a bare JSON.parse of the same text in the same page.
// Measured and reference runs alternate; long animation frames seen during the measured runs are
// counted. Also prints the reply's size.
//
//   node bench/frontend/sucai_reply.mjs [build dir]
import path from "node:path";

import { alternate, openBench, report, roundsFromEnv } from "./lib/page_bench.mjs";
import { buildMaterials } from "../../tests/support/web_fixtures/materials.mjs";

const buildDir = path.resolve(process.argv[2] || process.env.KANVO_BUILD_DIR || "build");
if (!process.env.KANVO_WEB_HARNESS) process.env.KANVO_WEB_HARNESS = path.join(buildDir, "tests/support/web_harness/kanvo-web-harness");
if (!process.env.KANVO_SUCAI_SEED) process.env.KANVO_SUCAI_SEED = path.join(buildDir, "tests/support/sucai_seed/kanvo-sucai-seed");
const MATERIALS = 2000;

// Notes when the transport's fetch has the text of a material command's reply, and keeps it.
const ARRIVAL_PROBE = `(() => {
  const fetch = window.fetch.bind(window);
  window.__replies = [];
  window.fetch = async (input, init) => {
    const response = await fetch(input, init);
    if (!String(input).startsWith("/__ipc/update_sucai_material") && !String(input).startsWith("/__ipc/reset_sucai_material_analysis")) return response;
    const text = response.text.bind(response);
    response.text = async () => {
      const body = await text();
      window.__replies.push({ at: performance.now(), body });
      return body;
    };
    return response;
  };
  window.__longFrames = 0;
  try {
    new PerformanceObserver((list) => (window.__longFrames += list.getEntries().length))
      .observe({ type: "long-animation-frame", buffered: false });
  } catch {}
})();`;

const bench = await openBench();
try {
  await bench.page.addInitScript(ARRIVAL_PROBE);
  const harness = await bench.startHarness();
  await bench.page.goto(harness.origin + "/");
  await bench.page.waitForFunction(() => window.__kanvoTest?.sucai, null, { timeout: 30000 });
  const { libraries: [library] } = await buildMaterials(harness, [{ name: "基准素材库", materials: MATERIALS }], { files: false });
  await bench.page.evaluate(() => window.__kanvoTest.sucai.refreshSucaiStatus());
  const listed = await bench.page.evaluate(() => window.__kanvoTest.sucai.getState().sucaiDbStatus.materials.length);
  if (listed !== MATERIALS) throw new Error(`the snapshot lists ${listed} materials, not ${MATERIALS}`);

  // One mutating call; resolves with the time from the reply's text to the commit of its notice.
  const measured = (round) =>
    bench.page.evaluate(async ({ id, round }) => {
      const frame = window.__kanvoTest.frame();
      frame.setNotice("");
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const layer = window.__kanvoTest.sucai;
      const expected = round % 2 ? "素材已改为待分析，可重新发送给 Agent 处理。" : "素材修改已保存，后续需要重新更新索引。";
      const committed = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          if (document.querySelector(".notice-line span")?.textContent === expected) {
            observer.disconnect();
            resolve(performance.now());
          }
        });
        observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      const before = window.__replies.length;
      const done = round % 2 ? layer.resetSucaiMaterialAnalysis(id) : layer.updateSucaiMaterial(id, `描述 ${round}`, ["基准"], null);
      const at = await committed;
      if (!(await done)) throw new Error(layer.getState().sucaiMessage);
      const reply = window.__replies[before];
      if (!reply) throw new Error("no reply text seen");
      return at - reply.at;
    }, { id: `${library.id}-m1`, round });

  const reference = () =>
    bench.page.evaluate(() => {
      const text = window.__replies[window.__replies.length - 1].body;
      const started = performance.now();
      const value = JSON.parse(text);
      const elapsed = performance.now() - started;
      if (!value.ok) throw new Error("unexpected reply");
      return elapsed;
    });

  // Warm-up: the page's code paths and the reply's size settle before anything is timed.
  for (let round = 0; round < 3; round += 1) await measured(round);
  const framesBefore = await bench.page.evaluate(() => window.__longFrames);
  const result = await alternate(roundsFromEnv(9), { measured, reference });
  const { bytes, longFrames } = await bench.page.evaluate((before) => ({
    bytes: new TextEncoder().encode(window.__replies[window.__replies.length - 1].body).length,
    longFrames: window.__longFrames - before,
  }), framesBefore);
  report(`material reply with ${MATERIALS} listed materials`, result, {
    measured: "reply text in the transport to React's commit of the notice, snapshot stored",
    reference: "JSON.parse of the same reply text",
  });
  console.log(`  reply size: ${(bytes / 1024 / 1024).toFixed(2)} MB (${bytes} bytes); long animation frames during the runs: ${longFrames}`);
  console.log(`  goal: ratio at most 2 — ${result.ratio <= 2 ? "met" : "NOT met"}`);
} finally {
  await bench.close();
}
