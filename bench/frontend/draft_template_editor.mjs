// The draft-template editor on a large template: a generated draft (kanvo-draft-preset-writer,
// on the test draft generator) saved as a local video template through the real command.
//   1. The page's work from the moment the transport holds the load's answer text to the first
//      frame after the overview is shown, against JSON.parse of the same text in the same page.
//   2. One typed character in the AI usage note, to the first frame after React's commit, against
//      the same on the small opening fixture template.
// Measured and reference runs alternate; medians are printed with their ratios (goal: at most 2).
// Both load runs start on a collected heap: the bench opens the same large template again and
// again with no idle time between, so without it each run would also pay for the manifest the run
// before left behind, which a user's pause between two openings collects. Only the latest answer
// text is kept in the page.
//
// 810 segments per track answer about 20 MB.
//
//   node bench/frontend/draft_template_editor.mjs [build dir] [segments per track]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { alternate, arrivalProbe, openBench, report, roundsFromEnv } from "./lib/page_bench.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = path.resolve(process.argv[2] || process.env.KANVO_BUILD_DIR || "build");
const segments = process.argv[3] || "810";
if (!process.env.KANVO_WEB_HARNESS) process.env.KANVO_WEB_HARNESS = path.join(buildDir, "tests/support/web_harness/kanvo-web-harness");
const WRITER = path.join(buildDir, "bench/draft_template/preset_writer/kanvo-draft-preset-writer");
const OPENING = path.resolve(here, "../../tests/draft_template/fixtures/video-templates-local/opening/opening");

// Keeps the text of each load answer and the moment the transport had it.
const ARRIVAL_PROBE = arrivalProbe(["load_draft_template_editor"]);

const bench = await openBench();
try {
  // Generated once into the build folder.
  const presetDir = path.join(buildDir, "bench-data", `draft-template-editor-${segments}`);
  if (!fs.existsSync(path.join(presetDir, "preset_draft", "draft_content.json"))) {
    execFileSync(WRITER, [presetDir, segments], { stdio: "inherit" });
  }
  await bench.page.addInitScript(ARRIVAL_PROBE);
  const harness = await bench.startHarness();
  await bench.page.goto(harness.origin + "/");
  await bench.page.waitForFunction(() => window.__kanvoTest?.templates, null, { timeout: 30000 });
  const save = (dir, name) => bench.page.evaluate(async (args) => {
    const saved = await window.__kanvoTest.invoke("save_local_preset_as_video_template", args);
    return { slug: saved.slug, name: saved.name };
  }, { presetDir: dir, templateName: name });
  const large = await save(presetDir, "large");
  const small = await save(OPENING, "opening");
  await bench.page.click('.rail [data-screen="videoTemplates"]');

  // Opens the editor for a template; resolves with the time from the answer's text to the first
  // frame after the overview is on the page.
  const open = (record) => bench.page.evaluate(async (record) => {
    const templates = window.__kanvoTest.templates;
    templates.closeEditor();
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    window.__replies.length = 0;
    const shown = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if (!document.querySelector(".dte-summary")) return;
        observer.disconnect();
        requestAnimationFrame(() => resolve(performance.now()));
      });
      observer.observe(document.body, { childList: true, subtree: true });
    });
    templates.openEditor(record);
    const at = await shown;
    const reply = window.__replies[0];
    if (!reply) throw new Error("no answer text seen");
    return at - reply.at;
  }, record);

  // One character typed into the note; the time to the first frame after React's commit.
  const typeOne = (round) => bench.page.evaluate((round) => new Promise((resolve) => {
    const area = document.querySelector("#dte-usage-note");
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
    const started = performance.now();
    setter.call(area, area.value + String(round % 10));
    area.dispatchEvent(new Event("input", { bubbles: true }));
    requestAnimationFrame(() => resolve(performance.now() - started));
  }), round);

  const parseLast = () => bench.page.evaluate(() => {
    const text = window.__replies[window.__replies.length - 1].body;
    const started = performance.now();
    JSON.parse(text);
    return performance.now() - started;
  });

  for (let round = 0; round < 2; round += 1) await open(large);
  const rounds = roundsFromEnv(7);
  const clean = (run) => async () => {
    await bench.page.evaluate(async () => {
      window.__kanvoTest.templates.closeEditor();
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    });
    await bench.collectGarbage();
    return run();
  };
  const loadResult = await alternate(rounds, { measured: clean(() => open(large)), reference: clean(parseLast) });
  const bytes = await bench.page.evaluate(() => new TextEncoder().encode(window.__replies[window.__replies.length - 1].body).length);
  report("draft-template editor: load answer to the shown overview", loadResult, {
    measured: "answer text in the transport to the first frame after the overview",
    reference: "JSON.parse of the same answer text",
  });
  console.log(`  answer size: ${(bytes / 1024 / 1024).toFixed(2)} MB; goal: ratio at most 2 — ${loadResult.ratio <= 2 ? "met" : "NOT met"}`);

  // Typing: several characters per opening, the median of each template's runs.
  const typed = async (record, round) => {
    await open(record);
    const times = [];
    for (let i = 0; i < 5; i += 1) times.push(await typeOne(round * 5 + i));
    times.sort((a, b) => a - b);
    return times[2];
  };
  const typeResult = await alternate(rounds, { measured: (round) => typed(large, round), reference: (round) => typed(small, round) });
  report("draft-template editor: one typed character in the note", typeResult, {
    measured: "the large template",
    reference: "the opening fixture template",
  });
  console.log(`  goal: ratio at most 2 — ${typeResult.ratio <= 2 ? "met" : "NOT met"}`);
} finally {
  await bench.close();
}
