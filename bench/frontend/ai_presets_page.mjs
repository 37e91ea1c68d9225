// The aiPresets page with many index entries: the page's work from opening it to the frame showing
// the last card, and the mean frame time while scrolling to the end, each for 1,000 entries against
// 100 in the same page (alternating runs, medians). The index is set through the page's store, so
// the backend's read is not what is measured; entries carry no cover, so no picture loads either.
//
//   node bench/frontend/ai_presets_page.mjs [build dir]   (KANVO_WEB_HARNESS names the harness)
import path from "node:path";

import { alternate, meanScrollFrame, openBench, report, roundsFromEnv } from "./lib/page_bench.mjs";

const buildDir = path.resolve(process.argv[2] || process.env.KANVO_BUILD_DIR || "build");
if (!process.env.KANVO_WEB_HARNESS) process.env.KANVO_WEB_HARNESS = path.join(buildDir, "tests/support/web_harness/kanvo-web-harness");

function entry(i) {
  return {
    preset_id: `online:${i}`, name: `重点字幕预设 ${i}`, preset_path: `/home/u/.local/share/com.molan.tevani/ai-presets/${i}/preset-${i}`,
    slot_count: 2 + (i % 3), slot_max_chars: [8, 12], duration_ms: 2500, tags: ["AI适配标准黑", "口播"], ai_editing_ready: true,
    category_ids: ["default"], subtitle_position: "bottom", subtitle_style_type: "talking_preset", orientation: "portrait", style_level: "02",
  };
}

function indexOf(count) {
  const presets = Array.from({ length: count }, (_, i) => entry(i));
  return { schema_version: 2, enabled_preset_ids: presets.filter((_, i) => i % 2 === 0).map((p) => p.preset_id), presets };
}

async function setCount(page, count) {
  await page.evaluate(async (index) => {
    window.__kanvoTest.frame().navigate("videoTemplates");
    await window.__kanvoTest.presets.aiPresets.set(index);
  }, indexOf(count));
}

async function openWork(page, count) {
  await setCount(page, count);
  return page.evaluate((wanted) => new Promise((resolve) => {
    const started = performance.now();
    window.__kanvoTest.frame().navigate("aiPresets");
    const tick = () => {
      const cards = document.querySelectorAll(".ai-preset-card");
      if (cards.length === wanted && cards[wanted - 1].dataset.key === `online:${wanted - 1}`) {
        requestAnimationFrame((at) => resolve(at - started));
        return;
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }), count);
}

async function scrollFrames(page, count) {
  await openWork(page, count);
  return meanScrollFrame(page, ".screen-body");
}

const bench = await openBench();
try {
  const harness = await bench.startHarness();
  await bench.page.goto(harness.origin + "/");
  await bench.page.waitForFunction(() => !!window.__kanvoTest?.frame?.(), null, { timeout: 30000 });
  await openWork(bench.page, 1000);
  await openWork(bench.page, 100);
  const rounds = roundsFromEnv();
  const open = await alternate(rounds, { measured: () => openWork(bench.page, 1000), reference: () => openWork(bench.page, 100) });
  report("aiPresets: opening the page to the frame showing the last card", open, { measured: "1,000 entries", reference: "100 entries" });
  console.log("  goal: ratio at most 12");
  const scroll = await alternate(rounds, { measured: () => scrollFrames(bench.page, 1000), reference: () => scrollFrames(bench.page, 100) });
  report("aiPresets: mean frame time while scrolling to the end", scroll, { measured: "1,000 entries", reference: "100 entries" });
  console.log("  goal: ratio at most 2");
} finally {
  await bench.close();
}
