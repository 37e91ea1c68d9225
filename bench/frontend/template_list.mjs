// The local video-template tab with many records: the page's work from the list answer's arrival
// to the first frame showing the last card, and the mean frame time while scrolling to the end,
// each for 1,000 records against 100 in the same page (alternating runs, medians). The answer is
// generated (the backend's own listing is not what is measured). Also prints the size of one
// catalogue cache entry of 100 realistic templates, against the ~5 MB local-storage quota.
//
//   node bench/frontend/template_list.mjs [build dir]   (KANVO_WEB_HARNESS names the harness)
import path from "node:path";

import { alternate, openBench, report, roundsFromEnv, scrollToEndFrames } from "./lib/page_bench.mjs";

const buildDir = path.resolve(process.argv[2] || process.env.KANVO_BUILD_DIR || "build");
if (!process.env.KANVO_WEB_HARNESS) process.env.KANVO_WEB_HARNESS = path.join(buildDir, "tests/support/web_harness/kanvo-web-harness");

function config(i) {
  return {
    template_slug: `tpl-${i}`, template_name: `模板 ${i}`, template_kind: i % 3 === 0 ? "replica" : "standard",
    orientation: i % 4 === 0 ? "landscape" : "portrait",
    title_slots: Array.from({ length: 2 }, (_, k) => ({ index: k + 1, original_text: `标题文字 ${k + 1}`, suggest_chars: "8-12字" })),
    text_slots: Array.from({ length: 8 }, (_, k) => ({ index: k + 1, original_text: `这是第 ${k + 1} 段示例文案内容`, suggest_chars: "10-16字" })),
    media_slots: Array.from({ length: 6 }, (_, k) => ({ index: k + 1, duration_ms: 2500 + k * 100, kind: "video" })),
    subtitle_style_groups: Array.from({ length: 3 }, (_, k) => ({ id: `g${k}`, font: "思源黑体", size: 8 + k, color: "#ffffff" })),
  };
}

function localRecord(i) {
  const dir = `/home/u/.local/share/com.molan.tevani/video-templates-local/tpl-${i}`;
  return {
    slug: `tpl-${i}`, name: `本地视频模板 ${i}`, template_dir: dir, template_config_file: `${dir}/tpl-${i}.template.json`,
    tool_dir: `${dir}/tool`, skill_dir: `${dir}/skill`, cover_url: "", preview_url: "", tags: ["口播", "探店"],
    orientation: i % 4 === 0 ? "landscape" : "portrait", template_config: config(i), template_kind: i % 3 === 0 ? "replica" : "standard",
    updated_at: 1767225600 - i,
  };
}

function catalogueEntry(i) {
  return {
    id: i, slug: `hot-${i}`, name: `爆款模板 ${i}`, status: "published", category: "美食",
    cover_url: `https://cdn.example.com/templates/hot-${i}/cover.jpg`, preview_url: `https://cdn.example.com/templates/hot-${i}/preview.mp4`,
    tags: ["美食", "探店", "口播", "种草"], orientation: "portrait", sha256: "ab".repeat(32), template_config: config(i),
  };
}

// Marks when the list answer reaches the page and, each frame, whether the last card is drawn.
const PROBE = `(() => {
  const original = window.fetch;
  window.fetch = async (...args) => {
    const response = await original(...args);
    if (String(args[0]).includes("/__ipc/list_local_video_templates")) {
      const text = await response.clone().text();
      window.__replyAt = performance.now();
      return new Response(text, { status: response.status, headers: response.headers });
    }
    return response;
  };
})();`;

async function listWork(bench, count) {
  const { page } = bench;
  await bench.setAnswer(count);
  await page.evaluate(() => {
    window.__replyAt = 0;
    document.querySelector(".screen-body").scrollTop = 0;
  });
  return page.evaluate((wanted) => new Promise((resolve) => {
    void window.__kanvoTest.templates.loadLocal("video");
    const tick = (now) => {
      const cards = document.querySelectorAll(".tpl-card");
      if (window.__replyAt && cards.length === wanted && cards[wanted - 1].dataset.slug === `tpl-${wanted - 1}`) {
        // The frame after the commit is the one that shows it.
        requestAnimationFrame((at) => resolve(at - window.__replyAt));
        return;
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }), count);
}

async function scrollFrames(bench, count) {
  const { page } = bench;
  await listWork(bench, count);
  return scrollToEndFrames(page);
}

const cacheEntry = JSON.stringify({ all: { updatedAt: Date.now(), data: { templates: Array.from({ length: 100 }, (_, i) => catalogueEntry(i)), category_options: [{ id: "c1", name: "美食" }] } } });

const bench = await openBench();
try {
  const answers = new Map([100, 1000].map((n) => [n, JSON.stringify({ ok: true, value: { templates: Array.from({ length: n }, (_, i) => localRecord(i)) } })]));
  let current = 100;
  bench.setAnswer = async (count) => { current = count; };
  await bench.page.route("**/__ipc/list_local_video_templates", (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: answers.get(current) }));
  await bench.page.addInitScript(PROBE);
  const harness = await bench.startHarness();
  await bench.page.goto(harness.origin + "/");
  await bench.page.waitForFunction(() => !!window.__kanvoTest?.frame?.(), null, { timeout: 30000 });
  await bench.page.click('.rail [data-screen="videoTemplates"]');
  await bench.page.click('.tpl-tab:text-is("本地模板")');
  await listWork(bench, 1000);
  await listWork(bench, 100);
  const rounds = roundsFromEnv();
  const list = await alternate(rounds, { measured: () => listWork(bench, 1000), reference: () => listWork(bench, 100) });
  report("local video templates: list answer to the frame showing the last card", list, {
    measured: "1,000 records", reference: "100 records",
  });
  console.log("  goal: ratio at most 12");
  const scroll = await alternate(rounds, { measured: () => scrollFrames(bench, 1000), reference: () => scrollFrames(bench, 100) });
  report("local video templates: mean frame time while scrolling to the end", scroll, {
    measured: "1,000 records", reference: "100 records",
  });
  console.log("  goal: ratio at most 2");
} finally {
  await bench.close();
}
console.log(`catalogue cache entry of 100 realistic templates: ${(cacheEntry.length / 1024).toFixed(1)} KiB of JSON text ` +
  `(${(cacheEntry.length * 2 / 1024).toFixed(1)} KiB as the UTF-16 local storage counts it)`);
