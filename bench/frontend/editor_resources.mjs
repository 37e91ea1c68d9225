// The layout-template page with 2,000 templates and the local-music dialog with 5,000 songs, each
// against 100 in the same page (alternating runs, medians): the page's work from the answer's
// arrival at the transport to the first frame showing the last card or row (scrolled to), the mean frame time
// while scrolling to the end, and (music) the asset requests the rows make as they appear. The
// answers are generated (the backend's own scan and import are not what is measured).
//
//   node bench/frontend/editor_resources.mjs [build dir]   (KANVO_WEB_HARNESS names the harness)
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { alternate, meanScrollFrame, median, openBench, report, roundsFromEnv } from "./lib/page_bench.mjs";
import { fixtureMedia } from "../../tests/support/web_fixtures/media.mjs";

const buildDir = path.resolve(process.argv[2] || process.env.KANVO_BUILD_DIR || "build");
if (!process.env.KANVO_WEB_HARNESS) process.env.KANVO_WEB_HARNESS = path.join(buildDir, "tests/support/web_harness/kanvo-web-harness");

const LAYOUT_COUNTS = [100, 2000];
const SONG_COUNTS = [100, 5000];

function layoutRecord(i, cover) {
  return {
    layout_id: `layout_${i}`, name: `版式 ${i}`, enabled: i % 5 !== 0, scene_type: i % 2 ? "with_aroll" : "broll_only",
    orientation: "portrait", template_mode: "visual_with_text", standard_subtitle_mode: "hide", layout_kind: "split", slot_count: 2,
    is_default: false, ai_auto_use: true, ai_usage_priority: "occasional", material_fit_note: "竖屏素材", material_orientation_requirement: "any",
    ai_description: `第 ${i} 套版式：上方口播，下方两段素材`, recommended_subtitle_position: "bottom", fallback_subtitle_position: "middle",
    aroll_occupied_positions_override: null, layout_text_occupied_positions_override: null, cover_path: cover, preview_path: "",
  };
}

// Marks when the named command's answer reaches the page.
const PROBE = `(() => {
  const original = window.fetch;
  window.fetch = async (...args) => {
    const response = await original(...args);
    const url = String(args[0]);
    if (url.includes("/__ipc/scan_layout_templates") || url.includes("/__ipc/import_user_bgm_files")) {
      const text = await response.clone().text();
      window.__replyAt = performance.now();
      return new Response(text, { status: response.status, headers: response.headers });
    }
    return response;
  };
})();`;

// Resolves, in the page, with the time from the answer's arrival to the frame after the one that
// shows the last item (`last`). The lists draw only what is in or near view, so each frame
// moves the scroll box to its end once the list is there.
function untilLast(page, boxSelector, last) {
  return page.evaluate(([box, wanted]) => new Promise((resolve) => {
    const tick = () => {
      if (window.__replyAt) {
        const scroller = document.querySelector(box);
        if (scroller) scroller.scrollTop = scroller.scrollHeight;
        if (document.querySelector(wanted)) {
          requestAnimationFrame((at) => resolve(at - window.__replyAt));
          return;
        }
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }), [boxSelector, last]);
}

const bench = await openBench();
try {
  const { page, fixture } = bench;
  // Covers and songs inside the data folder, so the asset scope serves them.
  const mediaDir = path.join(fixture.appData, "bench-media");
  fs.mkdirSync(mediaDir, { recursive: true });
  const cover = path.join(mediaDir, "cover.jpg");
  fs.copyFileSync(fixtureMedia().jpg, cover);
  const song = fs.readFileSync(fixtureMedia().mp3);
  const songs = Array.from({ length: Math.max(...SONG_COUNTS) }, (_, i) => {
    const file = path.join(mediaDir, `song-${i}.mp3`);
    fs.writeFileSync(file, song);
    return { bgm_id: `bgm-${i}`, name: `歌曲 ${i}.mp3`, file_name: `song-${i}.mp3`, file_path: file, size_bytes: song.length, sha256: "", enabled: true, imported_at: 0 };
  });

  const layoutAnswers = new Map(LAYOUT_COUNTS.map((n) => [n, JSON.stringify({ ok: true, value: {
    templates: Array.from({ length: n }, (_, i) => layoutRecord(i, cover)), layout_dir: mediaDir, source_layout_dir: mediaDir,
    index_file: "", user_index_file: "", agent_index_file: "", warnings: [],
  } })]));
  const bgmAnswer = (n) => JSON.stringify({ ok: true, value: { ok: true, index_file: "", library_dir: mediaDir, items: songs.slice(0, n), resource_packages: [] } });
  const bgmAnswers = new Map([0, ...SONG_COUNTS].map((n) => [n, bgmAnswer(n)]));
  let layoutCount = 100;
  let songCount = 100;
  await page.route("**/__ipc/scan_layout_templates", (route) => route.fulfill({ status: 200, contentType: "application/json", body: layoutAnswers.get(layoutCount) }));
  await page.route("**/__ipc/list_user_bgm_library", (route) => route.fulfill({ status: 200, contentType: "application/json", body: bgmAnswers.get(0) }));
  await page.route("**/__ipc/import_user_bgm_files", (route) => route.fulfill({ status: 200, contentType: "application/json", body: bgmAnswers.get(songCount) }));
  await page.addInitScript(PROBE);
  const harness = await bench.startHarness();
  let assetRequests = 0;
  page.on("request", (request) => {
    if (request.url().startsWith(harness.assetBase)) assetRequests += 1;
  });
  await page.goto(harness.origin + "/");
  await page.waitForFunction(() => !!window.__kanvoTest?.frame?.(), null, { timeout: 30000 });

  // ---- layout page: each run opens the page afresh ----
  const layoutWork = async (count) => {
    layoutCount = count;
    await page.evaluate(() => {
      window.__replyAt = 0;
      window.__kanvoTest.frame().navigate("home");
    });
    await page.waitForFunction(() => !document.querySelector(".lr-page"));
    await page.evaluate(() => window.__kanvoTest.frame().navigate("layoutResources"));
    return untilLast(page, ".screen-body", `.lr-card[data-layout-id="layout_${count - 1}"]`);
  };
  const layoutScroll = async (count) => {
    await layoutWork(count);
    return meanScrollFrame(page, ".screen-body");
  };
  const rounds = roundsFromEnv();
  for (const n of LAYOUT_COUNTS) await layoutWork(n);
  const layoutList = await alternate(rounds, { measured: () => layoutWork(2000), reference: () => layoutWork(100) });
  report("layout templates: scan answer to the frame showing the last card", layoutList, { measured: "2,000 templates", reference: "100 templates" });
  console.log("  goal: ratio at most 25");
  const layoutFrames = await alternate(rounds, { measured: () => layoutScroll(2000), reference: () => layoutScroll(100) });
  report("layout templates: mean frame time while scrolling to the end", layoutFrames, { measured: "2,000 templates", reference: "100 templates" });
  console.log("  goal: ratio at most 2");

  // ---- local-music dialog: each run opens both dialogs on an empty library and drops files ----
  await page.evaluate(() => window.__kanvoTest.frame().navigate("home"));
  await page.click('.rail [data-screen="videoTemplates"]');
  await page.click('.tpl-tab:text-is("剪辑设置")');
  const openedRequests = [];
  const musicWork = async (count) => {
    songCount = count;
    await page.click('.ai-card:has-text("BGM 背景音乐")');
    await page.locator('.modal button:text-is("添加本地 MP3")').click();
    await page.locator(".rd-drop").waitFor();
    await page.evaluate(() => (window.__replyAt = 0));
    const before = assetRequests;
    const listening = untilLast(page, ".rd-songs", `.rd-song[data-bgm-id="bgm-${count - 1}"]`);
    await harness.injectDrop("drop", ["/bench/song.mp3"]);
    const work = await listening;
    // The rows' asset requests: until none has come for half a second.
    let seen = -1;
    while (seen !== assetRequests) {
      seen = assetRequests;
      await sleep(500);
    }
    openedRequests.push({ count, requests: assetRequests - before });
    return work;
  };
  const closeMusic = async () => {
    await page.click('button[aria-label="关闭本地 BGM 管理"]');
    await page.click('button[aria-label="关闭 BGM 背景音乐"]');
    await page.waitForFunction(() => !document.querySelector(".modal"));
  };
  const musicRun = async (count) => {
    const work = await musicWork(count);
    await closeMusic();
    return work;
  };
  const musicScroll = async (count) => {
    await musicWork(count);
    const frame = await meanScrollFrame(page, ".rd-songs");
    await closeMusic();
    return frame;
  };
  for (const n of SONG_COUNTS) await musicRun(n);
  openedRequests.length = 0;
  const musicList = await alternate(rounds, { measured: () => musicRun(5000), reference: () => musicRun(100) });
  report("local music: import answer to the frame showing the last row", musicList, { measured: "5,000 songs", reference: "100 songs" });
  console.log("  goal: ratio at most 25");
  const musicFrames = await alternate(rounds, { measured: () => musicScroll(5000), reference: () => musicScroll(100) });
  report("local music: mean frame time while scrolling to the end", musicFrames, { measured: "5,000 songs", reference: "100 songs" });
  console.log("  goal: ratio at most 2");
  const requestsOf = (n) => median(openedRequests.filter((entry) => entry.count === n).map((entry) => entry.requests));
  const many = requestsOf(5000);
  const few = requestsOf(100);
  console.log(`local music: asset requests as the rows appear (median): 5,000 songs ${many}, 100 songs ${few}, ratio ${(many / Math.max(1, few)).toFixed(2)}`);
  console.log("  goal: ratio at most 2");
  const size = (n) => (bgmAnswers.get(n).length / 1024).toFixed(0);
  console.log(`answer sizes: ${size(5000)} KiB for 5,000 songs, ${(layoutAnswers.get(2000).length / 1024).toFixed(0)} KiB for 2,000 templates`);
} finally {
  await bench.close();
}
