// The material layer's handling of a large mutating reply: a library of 2,000 materials (all
// listed in the snapshot each mutating command returns under `status`), and the page's work from
// the moment the transport holds the reply's text to the stored state: the layer's subscribers
// have seen the new snapshot and React has flushed what they scheduled (the microtasks after the
// store's change). Reference: a bare JSON.parse of the same text in the same page. Measured and
// reference runs alternate. For information it also prints the time to React's commit of the
// operation's notice (a separate task of React's scheduler), the long animation frames seen and
// the reply's size.
//
//   node bench/frontend/sucai_reply.mjs [build dir]
import path from "node:path";

import { alternate, arrivalProbe, openBench, report, roundsFromEnv } from "./lib/page_bench.mjs";
import { buildMaterials } from "../../tests/support/web_fixtures/materials.mjs";

const buildDir = path.resolve(process.argv[2] || process.env.KANVO_BUILD_DIR || "build");
if (!process.env.KANVO_WEB_HARNESS) process.env.KANVO_WEB_HARNESS = path.join(buildDir, "tests/support/web_harness/kanvo-web-harness");
if (!process.env.KANVO_SUCAI_SEED) process.env.KANVO_SUCAI_SEED = path.join(buildDir, "tests/support/sucai_seed/kanvo-sucai-seed");
const MATERIALS = 2000;

// Notes when the transport's fetch has the text of a material command's reply, and keeps it.
const ARRIVAL_PROBE = arrivalProbe(["update_sucai_material", "reset_sucai_material_analysis"]);

const bench = await openBench();
try {
  await bench.page.addInitScript(ARRIVAL_PROBE);
  const harness = await bench.startHarness();
  await bench.page.goto(harness.origin + "/");
  await bench.page.waitForFunction(() => window.__kanvoTest?.sucai, null, { timeout: 30000 });
  // Summaries of an analysed clip's usual length bring the reply to about 1.5 MB.
  const sentence = "傍晚的海边，镜头从沙滩缓缓推向远处的灯塔，海浪拍打礁石，天空由橙色渐变为深蓝，适合作为旅行视频的开场或转场画面。";
  const summary = sentence + sentence.slice(0, 24);
  const { libraries: [library] } = await buildMaterials(harness, [{ name: "基准素材库", materials: MATERIALS, summary }], { files: false });
  await bench.page.evaluate(() => window.__kanvoTest.sucai.refreshSucaiStatus());
  const listed = await bench.page.evaluate(() => window.__kanvoTest.sucai.getState().sucaiDbStatus.materials.length);
  if (listed !== MATERIALS) throw new Error(`the snapshot lists ${listed} materials, not ${MATERIALS}`);

  // One mutating call; resolves with the times from the reply's text to the stored state and to
  // the commit of the operation's notice.
  const mutation = (round) =>
    bench.page.evaluate(async ({ id, round }) => {
      const frame = window.__kanvoTest.frame();
      frame.setNotice("");
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const layer = window.__kanvoTest.sucai;
      const before = layer.getState().sucaiDbStatus;
      const expected = round % 2 ? "素材已改为待分析，可重新发送给 Agent 处理。" : "素材修改已保存，后续需要重新更新索引。";
      const stored = new Promise((resolve) => {
        const leave = layer.subscribe(() => {
          if (layer.getState().sucaiDbStatus === before) return;
          leave();
          // Queued after React's own flush of the same change.
          queueMicrotask(() => resolve(performance.now()));
        });
      });
      const committed = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          if (document.querySelector(".notice-line span")?.textContent === expected) {
            observer.disconnect();
            resolve(performance.now());
          }
        });
        observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      const seen = window.__replies.length;
      const done = round % 2 ? layer.resetSucaiMaterialAnalysis(id) : layer.updateSucaiMaterial(id, `描述 ${round}`, ["基准"], null);
      const [storedAt, committedAt] = await Promise.all([stored, committed]);
      if (!(await done)) throw new Error(layer.getState().sucaiMessage);
      const reply = window.__replies[seen];
      if (!reply) throw new Error("no reply text seen");
      return { stored: storedAt - reply.at, notice: committedAt - reply.at };
    }, { id: `${library.id}-m1`, round });
  const noticeTimes = [];
  const measured = async (round) => {
    const times = await mutation(round);
    noticeTimes.push(times.notice);
    return times.stored;
  };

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
  for (let round = 0; round < 3; round += 1) await mutation(round);
  const framesBefore = await bench.page.evaluate(() => window.__longFrames);
  const result = await alternate(roundsFromEnv(31), { measured, reference });
  const { bytes, longFrames } = await bench.page.evaluate((before) => ({
    bytes: new TextEncoder().encode(window.__replies[window.__replies.length - 1].body).length,
    longFrames: window.__longFrames - before,
  }), framesBefore);
  report(`material reply with ${MATERIALS} listed materials`, result, {
    measured: "reply text in the transport to the stored state, React's flush included",
    reference: "JSON.parse of the same reply text",
  });
  // On a loaded machine single runs stretch by whole scheduler slices; the fastest runs show the
  // work itself.
  const fastest = (list) => Math.min(...list).toFixed(1);
  console.log(`  fastest runs (information): measured ${fastest(result.times.measured)} ms, reference ${fastest(result.times.reference)} ms`);
  const sorted = [...noticeTimes].sort((a, b) => a - b);
  console.log(`  to the commit of the notice (information): median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms`);
  console.log(`  reply size: ${(bytes / 1024 / 1024).toFixed(2)} MB (${bytes} bytes); long animation frames during the runs: ${longFrames}`);
  console.log(`  goal: ratio at most 2 — ${result.ratio <= 2 ? "met" : "NOT met"}`);
} finally {
  await bench.close();
}
