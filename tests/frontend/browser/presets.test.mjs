// The preset screens in Chromium against the real scans (a JianyingPro tree below the fixture's
// LOCALAPPDATA, the shipped built-ins in the resource folder) and the fake catalogue: covers through
// the asset road, the detected preset folder saved at start, the "默认" filter, paging, failed
// pages, scan warnings in the dock and favourites kept across a reload and a restart.
import assert from "node:assert/strict";
import fs from "node:fs";
import { describe, test } from "node:test";

import { dockText, eventually, screenshotsBothWays, showScreen, until, useApp } from "./lib/app.mjs";
import {
  BUILTIN_COUNT, combinationDir, makeJianyingTree, serveCatalogue, storePath,
} from "../../support/web_fixtures/presets.mjs";

const LOCALS = [
  { folder: "口播预设A", id: "local-a", name: "口播预设A" },
  { folder: "访谈预设B", id: "local-b", name: "访谈预设B" },
];

const app = useApp({
  fixture: (fixture) => makeJianyingTree(fixture, LOCALS),
});
const page = () => app.page;
const evaluate = (body, arg) => app.page.evaluate(body, arg);

// Every card key of the gallery in list order. The gallery draws only the rows in and near view,
// so this scrolls the screen from top to bottom, two frames a step, and puts the scroll back.
const cardKeys = () => evaluate(async () => {
  const box = document.querySelector(".screen-body");
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const kept = box.scrollTop;
  const keys = [];
  const seen = new Set();
  box.scrollTop = 0;
  await frames();
  for (let step = 0; step < 500; step += 1) {
    for (const card of document.querySelectorAll(".preset-card")) {
      if (!seen.has(card.dataset.key)) keys.push(card.dataset.key), seen.add(card.dataset.key);
    }
    if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) break;
    box.scrollTop += Math.max(100, box.clientHeight / 2);
    await frames();
  }
  box.scrollTop = kept;
  return keys;
});
const countText = () => evaluate(() => document.querySelector(".preset-count")?.textContent ?? "");
const presetRequests = () => app.service.requests({ method: "GET", path: "/api/presets" });

async function waitForCards(prefix, count) {
  await eventually(async () => (await cardKeys()).filter((key) => key.startsWith(prefix)).length === count);
}

// Every cover of the cards with this key prefix came through the asset road and decoded.
async function coversLoaded(prefix) {
  await until(page(), (wanted) => {
    const base = window.__KANVO_SHELL__.assetBase;
    const images = [...document.querySelectorAll(".preset-card")]
      .filter((card) => card.dataset.key.startsWith(wanted))
      .map((card) => card.querySelector("img.tpl-media"));
    return images.length > 0 && images.every((image) => image && image.complete && image.naturalWidth > 0 && image.src.startsWith(base));
  }, prefix);
}

async function selectFilter(value) {
  await page().selectOption('select[aria-label="分类"]', value);
}

async function openDiscover(filter) {
  await showScreen(app, "discover");
  await page().click('.tpl-tab:text-is("在线预设")');
  await selectFilter(filter);
  await until(page(), () => !document.querySelector(".preset-loading"));
}

describe("local and built-in presets", () => {
  test("local lists the fixture presets with their covers; discover shows the built-ins with theirs", async () => {
    await showScreen(app, "local");
    await waitForCards("local:", LOCALS.length);
    await coversLoaded("local:");
    assert.equal(await countText(), `本地 ${LOCALS.length} 个`);
    await screenshotsBothWays(app, "presets", "local");

    await openDiscover("默认");
    await waitForCards("builtin:", BUILTIN_COUNT);
    await coversLoaded("builtin:");
    assert.equal(await countText(), `默认 ${BUILTIN_COUNT} 个`);
    assert.equal(await evaluate(() => document.querySelector(".preset-more")), null);
    const before = presetRequests().length;
    await selectFilter("AI剪辑");
    await selectFilter("默认");
    await until(page(), () => !document.querySelector(".preset-loading"));
    // Only AI剪辑 asked; 默认 itself asks nothing.
    assert.equal(presetRequests().length, before + 1);
  });

  test("a configured JianyingPro folder is replaced at start by the detected preset folder", async () => {
    const root = `${app.fixture.localAppData}/JianyingPro/User Data`;
    const saved = await evaluate((dir) => __settle(window.__kanvoTest.client.settings.save("molan.customPresetDir", dir)), root);
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await app.reload();
    const wanted = combinationDir(app.fixture);
    await until(page(), (dir) => window.__kanvoTest.client.settings.read("molan.customPresetDir") === dir, wanted);
    await app.reload();
    assert.equal(await evaluate(() => window.__kanvoTest.client.settings.read("molan.customPresetDir")), wanted);
  });
});

describe("the online catalogue", () => {
  test("page 1 with the built-ins after it, 加载更多 appends page 2", async () => {
    serveCatalogue(app.service, 60);
    await openDiscover("全部");
    await waitForCards("online:", 50);
    assert.equal(await countText(), "筛选 60 个");
    assert.ok((await cardKeys()).slice(-BUILTIN_COUNT).every((key) => key.startsWith("builtin:")));
    // The gallery draws the rows in and near view, not the whole list.
    const drawn = await evaluate(() => document.querySelectorAll(".preset-card").length);
    assert.ok(drawn > 0 && drawn < 50 + BUILTIN_COUNT, `${drawn} cards drawn`);
    await page().click('.preset-more button:text-is("加载更多")');
    await waitForCards("online:", 60);
    await until(page(), () => !document.querySelector(".preset-more"));
    await screenshotsBothWays(app, "presets", "discover-online");
  });

  test("Tab from the last drawn card goes on to the cards not drawn before", async () => {
    serveCatalogue(app.service, 60);
    await openDiscover("全部");
    const keys = await eventually(async () => {
      const all = await cardKeys();
      return all.filter((key) => key.startsWith("online:")).length >= 50 ? all : null;
    });
    await evaluate(() => { document.querySelector(".screen-body").scrollTop = 0; });
    const drawn = await until(page(), (first) => {
      const now = [...document.querySelectorAll(".preset-card")].map((card) => card.dataset.key);
      return now[0] === first ? now : null;
    }, keys[0]);
    assert.ok(drawn.length < keys.length, `${drawn.length} of ${keys.length} cards drawn`);
    await page().focus(`.preset-card[data-key="${drawn.at(-1)}"] .preset-action`);
    // Focusing scrolls the card into view; the window follows at the next frame.
    await until(page(), (next) => !!document.querySelector(`.preset-card[data-key="${next}"]`), keys[drawn.length]);
    let reached = "";
    for (let step = 0; step < 12 && !reached; step += 1) {
      await page().keyboard.press("Tab");
      const key = await evaluate(() => document.activeElement?.closest(".preset-card")?.dataset.key ?? "");
      if (key && !drawn.includes(key)) reached = key;
    }
    assert.equal(reached, keys[drawn.length], "focus moved on to the next card of the list");
  });

  for (const [name, failure] of [
    ["an HTML answer", { html: "<html>bad gateway</html>", status: 200 }],
    ["a page hanging past a lowered bound", { hang: true }],
  ]) {
    test(`${name} keeps the previous list and ends the loading bar`, async () => {
      // The bound ends the hanging request in the browser.
      app.expect(/request failed: GET .*\/api\/presets\?/);
      // The failing page first: the service answers the first scenario that matches.
      app.service.scenario({ method: "GET", path: "/api/presets", ...failure, match: (entry) => entry.query.keyword === "坏页" });
      serveCatalogue(app.service, 3);
      await openDiscover("全部");
      // The refresh empties the page cache of the tests before.
      await page().click('button[title="刷新状态"]');
      await waitForCards("online:", 3);
      await evaluate(() => (window.__kanvoTest.presets.testing.limitMs = 1500));
      try {
        await page().fill('input[aria-label="搜索"]', "坏页");
        await page().keyboard.press("Enter");
        await eventually(() => presetRequests().some((request) => request.query.keyword === "坏页"));
        await until(page(), () => !document.querySelector(".preset-loading") && !window.__kanvoTest.presets.library.state().remotePresetsLoading);
        // The kept page stays; the search over it finds nothing named 坏页.
        assert.equal(await evaluate(() => window.__kanvoTest.presets.library.state().catalogue.length), 3);
      } finally {
        await evaluate(() => (window.__kanvoTest.presets.testing.limitMs = 15000));
        await page().fill('input[aria-label="搜索"]', "");
        await page().keyboard.press("Escape");
      }
      await waitForCards("online:", 3);
    });
  }
});

describe("scan warnings and favourites", () => {
  test("a broken store file's warning shows in the dock and stays dismissed after a rescan", async () => {
    const good = fs.readFileSync(storePath(app.fixture), "utf8");
    fs.writeFileSync(storePath(app.fixture), "{ not json");
    try {
      await showScreen(app, "local");
      await page().click('button[title="刷新本地预设"]');
      await until(page(), () => (document.querySelector(".notice-dock")?.textContent ?? "").includes("剪映官方分类索引"));
      await page().click('.notice-dock button[title="关闭"]');
      await until(page(), () => !(document.querySelector(".notice-dock")?.textContent ?? "").includes("剪映官方分类索引"));
      await page().click('button[title="刷新本地预设"]');
      await waitForCards("local:", LOCALS.length);
      await until(page(), () => window.__kanvoTest.presets.library.state().loading === false);
      assert.ok(!(await dockText(app)).includes("剪映官方分类索引"));
    } finally {
      fs.writeFileSync(storePath(app.fixture), good);
    }
  });

  test("a favourite survives a page reload and an application restart", async () => {
    await showScreen(app, "local");
    await waitForCards("local:", LOCALS.length);
    await evaluate(() => {
      const { library } = window.__kanvoTest.presets;
      const state = library.state();
      const item = state.localScan.presets[0];
      library.setFavorites({
        ...state.favorites,
        presets: [{ preset_id: item.key, name: item.name, preset_path: item.folderPath, cover_path: item.coverPath, slot_count: 0,
          slot_max_chars: [], duration_ms: 0, tags: [], ai_editing_ready: false, category_ids: ["default"],
          subtitle_position: "unspecified", subtitle_style_type: "unspecified", favorite_group_ids: ["default"] }],
      });
    });
    const favouriteShown = async () => {
      await showScreen(app, "discover");
      await page().click('.tpl-tab:text-is("我的收藏")');
      await waitForCards("local:", 1);
      assert.equal(await countText(), "收藏 1 个");
      assert.equal(await evaluate(() => document.querySelector(".preset-favorite")?.getAttribute("aria-label")), "取消收藏");
    };
    await favouriteShown();
    await screenshotsBothWays(app, "presets", "favorites");
    await app.reload();
    await favouriteShown();
    await app.restart();
    await favouriteShown();
    await page().click('.tpl-tab:text-is("在线预设")');
  });

  test("the filter drawer offers topics and tags without hidden ones; an empty result", async () => {
    serveCatalogue(app.service, 3);
    app.service.scenario({ method: "GET", path: "/api/presets/filter-options",
      json: { category_options: [], tags: ["口播", "竖屏"], topics: [{ id: 1, name: "竖版", group_name: "画面", tags: ["竖屏"] }] } });
    await openDiscover("全部");
    await page().click('button[title="刷新状态"]');
    await until(page(), () => window.__kanvoTest.presets.library.state().filterOptions?.topics?.length === 1);
    await waitForCards("online:", 3);
    await page().click('button[title="筛选"]');
    await until(page(), () => document.querySelector(".preset-drawer"));
    const chips = await evaluate(() => [...document.querySelectorAll(".preset-chip")].map((chip) => chip.textContent));
    assert.ok(chips.includes("竖版") && chips.includes("口播") && !chips.includes("竖屏"), JSON.stringify(chips));
    await screenshotsBothWays(app, "presets", "filter-drawer");
    await page().click('[aria-label="关闭筛选"]');
    await page().fill('input[aria-label="搜索"]', "没有这个预设");
    await page().keyboard.press("Enter");
    await until(page(), () => document.querySelector(".tpl-empty"));
    await screenshotsBothWays(app, "presets", "empty");
    await page().fill('input[aria-label="搜索"]', "");
    await page().keyboard.press("Escape");
  });
});
