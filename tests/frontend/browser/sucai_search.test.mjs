// The material results browser against the real backend: sixty finished materials with files, their
// thumbnails made once by the real job with the system's FFmpeg, vectors from the layer's batch
// against the fake service, and the search cycle, the recent-search list and the pages in both
// pages of the material screen.
import assert from "node:assert/strict";
import fs from "node:fs";
import { describe, test } from "node:test";

import { eventually, screenshotsBothWays, showScreen, until, useApp } from "./lib/app.mjs";
import { buildMaterials, invokeBackend } from "../../support/web_fixtures/materials.mjs";
import { loginToken } from "../../support/fake_service/service.mjs";

const app = useApp({ ffmpeg: true });

const RECENT = "kanvo.sucai.recent-searches.v1";
const KEYWORD_NOTE = "当前使用关键词搜索";
const FALLBACK_NOTE = "智能搜索暂不可用，当前使用关键词搜索。";

const button = (name) => app.page.getByRole("button", { name, exact: true });
const shows = (wanted) => until(app.page, (t) => document.body.innerText.includes(t), wanted);
const searches = () => app.harness.commands("search_sucai_materials");
const vectorRequests = () => app.service.requests({ method: "POST", path: "/api/sucai/embeddings" })
  .filter((request) => request.json?.purpose === "script_query");
const visiblePage = () => app.page.locator(".sucai-page:not([hidden])");
const field = () => visiblePage().getByLabel("搜索素材", { exact: true });
const notes = () => app.page.evaluate(() =>
  [...document.querySelectorAll(".sucai-page:not([hidden]) .sucai-browser-note")].map((note) => note.textContent));

let sea;
let city;

async function openScreen() {
  // A browser that becomes active while the job runs shows its progress dialog over the page.
  await thumbnailsMade();
  await app.page.evaluate(() => window.__kanvoTest.sucai.selectSucaiLibrary(""));
  await app.reload();
  await showScreen(app, "sucai");
  await until(app.page, () => !!document.querySelector(".sucai-tabs"));
}

async function openSearchTab() {
  await app.page.getByRole("tab", { name: "搜索", exact: true }).click();
  await field().waitFor();
}

async function enter(name) {
  await app.page.locator(".sucai-card", { hasText: name }).getByRole("button", { name: "进入素材库" }).click();
  await until(app.page, () => !!document.querySelector(".sucai-detail-head"));
}

async function search(text) {
  await field().fill(text);
  await field().press("Enter");
}

const idle = () => until(app.page, () => {
  const summary = document.querySelector(".sucai-page:not([hidden]) .sucai-browser-summary");
  return summary && !summary.textContent.includes("正在查找素材…");
});

// The libraries and thumbnails, made once for the file by the first test that needs them.
let made = null;
const materials = () => (made ??= makeMaterials());
async function makeMaterials() {
  const status = await invokeBackend(app.harness, "get_sucai_db_status");
  for (const library of status.libraries) await invokeBackend(app.harness, "delete_sucai_library", { libraryId: library.id });
  ({ libraries: [sea, city] } = await buildMaterials(app.harness, [
    { name: "海边", materials: 60, summary: "海边日落" },
    { name: "城市", materials: 3, kind: "jpg", summary: "城市夜景" },
  ]));
  // The job runs in the backend while the libraries are checked through the bridge.
  await invokeBackend(app.harness, "start_sucai_thumbnails", { libraryId: sea.id });
}

// Waits once for the thumbnail job started with the materials.
let thumbnailJob = null;
const thumbnailsMade = () => (thumbnailJob ??= (async () => {
  await materials();
  const job = await eventually(async () => {
    const current = await invokeBackend(app.harness, "get_sucai_thumbnail_job");
    return ["running", "stopping"].includes(current.status) ? null : current;
  }, 240000);
  assert.equal(job.status, "completed", JSON.stringify(job));
  assert.equal(job.generated, 60, JSON.stringify(job));
})());

describe("global search page", () => {
  test("searches nothing without a query; the same text twice searches twice and is listed once", async () => {
    await openScreen();
    await openSearchTab();
    await shows("输入关键词或一句文案，搜索素材画面。");
    assert.equal((await searches()).length, 0);
    await screenshotsBothWays(app, "sucai_search", "global-empty");

    // Without a login or vectors no vector is asked and the backend's note stays.
    await search("海边日落");
    await shows("找到 60 个素材");
    await search("海边日落");
    await eventually(async () => (await searches()).length === 2);
    await idle();
    assert.deepEqual((await searches()).map((c) => c.args.query), ["海边日落", "海边日落"]);
    assert.deepEqual(JSON.parse(await app.page.evaluate((k) => sessionStorage.getItem(k), RECENT)), ["海边日落"]);
    assert.deepEqual(await notes(), [KEYWORD_NOTE]);
    assert.equal(vectorRequests().length, 0);
    await screenshotsBothWays(app, "sucai_search", "global-results");

    await search("城市夜景");
    await shows("找到 3 个素材");
    // The home input shares the list, newest first.
    await app.page.getByRole("tab", { name: "我的素材库", exact: true }).click();
    await app.page.getByLabel("搜索全部素材库").click();
    const entries = app.page.locator('.sucai-page:not([hidden]) [aria-label="最近搜索"] li button');
    await until(app.page, () => document.querySelectorAll('[aria-label="最近搜索"] li button').length === 2);
    assert.deepEqual(await entries.allTextContents(), ["城市夜景", "海边日落"]);
    await app.page.keyboard.press("Escape");
    await until(app.page, () => !document.querySelector('[aria-label="最近搜索"]'));
  });

  test("the dropdown filters, shows no match, and submits a chosen entry", async () => {
    await openScreen();
    await openSearchTab();
    await field().click();
    await field().fill("海边");
    await until(app.page, () => document.querySelectorAll('[aria-label="最近搜索"] li button').length === 1);
    await screenshotsBothWays(app, "sucai_search", "dropdown-matches");
    await field().fill("没有这个");
    await shows("没有匹配的历史记录");
    await screenshotsBothWays(app, "sucai_search", "dropdown-none");
    await field().fill("城");
    await app.page.locator('[aria-label="最近搜索"] li button', { hasText: "城市夜景" }).click();
    await shows("找到 3 个素材");
    assert.equal(await field().inputValue(), "城市夜景");
    // A press outside closes the list; the input keeps focus through the dropdown's buttons.
    await field().click();
    await app.page.locator('[aria-label="最近搜索"]').waitFor();
    await app.page.mouse.click(5, 600);
    await until(app.page, () => !document.querySelector('[aria-label="最近搜索"]'));
  });

  test("a 501-character query is refused before any request; a library filter whose library went away goes back to all", async () => {
    await openScreen();
    const refused = await app.page.evaluate(() =>
      __settle(window.__kanvoTest.sucai.searchSucaiMaterials({ query: "长".repeat(501) })));
    assert.deepEqual(refused, { ok: false, error: "搜索内容最多 500 字。" });
    assert.equal((await searches()).length, 0);

    const doomed = await invokeBackend(app.harness, "create_sucai_library", { name: "临时" });
    await app.page.evaluate(() => window.__kanvoTest.sucai.refreshSucaiStatus());
    await openSearchTab();
    await search("素材");
    await idle();
    await visiblePage().getByLabel("搜索素材库").selectOption({ label: "临时" });
    await eventually(async () => (await searches()).at(-1)?.args.libraryId === doomed.library_id);
    await invokeBackend(app.harness, "delete_sucai_library", { libraryId: doomed.library_id });
    await app.page.evaluate(() => window.__kanvoTest.sucai.refreshSucaiStatus());
    await until(app.page, () => document.querySelector('.sucai-page:not([hidden]) select[aria-label="搜索素材库"]').value === "");
    await eventually(async () => (await searches()).at(-1)?.args.libraryId === null);
    await idle();
    assert.equal(await app.page.locator('.sucai-page:not([hidden]) [role="alert"]').count(), 0);
  });
});

describe("query vectors", () => {
  test("semantic without a note; an empty vector falls back and is asked again; a hung one ends at its limit", async () => {
    await openScreen();
    const saved = await app.page.evaluate((t) => __settle(window.__kanvoTest.client.session.saveLogin(t)), loginToken());
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await app.page.evaluate((id) => window.__kanvoTest.sucai.batchCreateSucaiEmbeddings({ id }), sea.id);
    await until(app.page, (id) =>
      window.__kanvoTest.sucai.getState().sucaiDbStatus.libraries.find((l) => l.id === id)?.embedded_count === 60, sea.id);
    await openSearchTab();

    await search("黄昏的海");
    await shows("找到 ");
    await idle();
    assert.equal(vectorRequests().length, 1);
    const [asked] = vectorRequests();
    assert.match(asked.json.request_id, /^sucai-search-\d+-[0-9a-f]+$/);
    assert.deepEqual(asked.json.items, [{ id: "manual-search", text: "黄昏的海" }]);
    assert.equal((await searches()).at(-1).args.embeddingProvider, "fake");
    assert.deepEqual(await notes(), []);

    app.service.scenario({ method: "POST", path: "/api/sucai/embeddings", times: 1,
      json: { provider: "fake", model: "fake-embedding", embeddings: [{ id: "manual-search", embedding: [] }] } });
    await search("海浪");
    await until(app.page, (note) => document.body.innerText.includes(note), FALLBACK_NOTE);
    assert.equal((await searches()).at(-1).args.queryEmbedding, null);
    await search("海浪");
    await eventually(() => vectorRequests().length === 3);
    await until(app.page, () => !document.querySelector(".sucai-page:not([hidden]) .sucai-browser-note"));

    await app.page.clock.pauseAt(await app.page.evaluate(() => Date.now() + 1000));
    try {
      app.service.scenario({ method: "POST", path: "/api/sucai/embeddings", times: 1, hang: true });
      // The page ends the hung request at its limit.
      app.expect(/request failed: POST \S+\/api\/sucai\/embeddings net::ERR_ABORTED/);
      await search("沙滩");
      await eventually(() => vectorRequests().length === 4);
      const before = (await searches()).length;
      await app.page.clock.runFor(15_000);
      await until(app.page, (note) => document.body.innerText.includes(note), FALLBACK_NOTE);
      const after = await searches();
      assert.equal(after.length, before + 1);
      assert.equal(after.at(-1).args.query, "沙滩");
    } finally {
      await app.page.clock.resume();
    }
    await app.page.evaluate(() => __settle(window.__kanvoTest.client.session.logout()));
  });
});

describe("library page", () => {
  test("thumbnails through the asset road, the placeholder for a broken file, and the thumbnail error note", async () => {
    await thumbnailsMade();
    // The second card of the library's first page gets a thumbnail file that is no image.
    const listed = await invokeBackend(app.harness, "search_sucai_materials", {
      query: "", libraryId: sea.id, mediaType: null, offset: 0, limit: 24, queryEmbedding: null, embeddingProvider: null, embeddingModel: null,
    });
    const victim = listed.materials[1];
    const { thumbnails } = await invokeBackend(app.harness, "get_sucai_thumbnails", { materialIds: [victim.id] });
    const broken = thumbnails[victim.id];
    assert.ok(broken, "the job made a thumbnail");
    fs.writeFileSync(broken, "not a jpeg at all");

    await openScreen();
    await enter("海边");
    await shows("共 60 个素材");
    assert.equal(await app.page.locator(".sucai-result").count(), 24);
    const first = app.page.locator(".sucai-result-media").first();
    assert.match(await first.getAttribute("aria-label"), /^预览或拖出 clip-\d{4}\.mp4$/);
    await until(app.page, () => {
      const image = document.querySelector(".sucai-result img");
      return image && image.complete && image.naturalWidth > 0;
    });
    assert.match(await first.locator("img").getAttribute("src"), /^http:\/\/127\.0\.0\.1:\d+\//);
    assert.equal(await first.locator(".sucai-duration").textContent(), "0:03");
    await until(app.page, (name) => {
      const card = [...document.querySelectorAll(".sucai-result")].find((c) => c.textContent.includes(name));
      return card?.textContent.includes("暂无缩略图");
    }, victim.file_name);
    assert.equal(await app.page.locator(".sucai-result", { hasText: "暂无缩略图" }).count(), 1);
    await screenshotsBothWays(app, "sucai_search", "library-grid");

    await visiblePage().getByRole("button", { name: "列表", exact: true }).click();
    await until(app.page, () => !document.querySelector(".sucai-page:not([hidden]) .sucai-grid"));
    await screenshotsBothWays(app, "sucai_search", "library-list");
    await visiblePage().getByRole("button", { name: "网格", exact: true }).click();

    await app.page.route("**/__ipc/get_sucai_thumbnails", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: false, error: "缩略图目录不可读" }) }));
    try {
      await visiblePage().getByLabel("素材类型").selectOption("video");
      await shows("缩略图暂不可用，可先预览原素材。缩略图目录不可读");
      assert.equal(await app.page.locator(".sucai-result img").count(), 0);
    } finally {
      await app.page.unroute("**/__ipc/get_sucai_thumbnails");
    }
  });

  test("the pagination row on the last page", async () => {
    await thumbnailsMade();
    await openScreen();
    await enter("海边");
    await visiblePage().getByRole("button", { name: "下一页", exact: true }).click();
    await visiblePage().getByRole("button", { name: "下一页", exact: true }).click();
    await shows("49–60 / 60");
    assert.equal(await app.page.locator(".sucai-result").count(), 12);
    await screenshotsBothWays(app, "sucai_search", "pagination", () =>
      app.page.evaluate(() => document.querySelector(".sucai-pages").scrollIntoView({ block: "end" })));
  });

  test("on page 3 of 60 results, deletions down to 40 move the browser to page 2 without an error", async () => {
    await openScreen();
    await enter("海边");
    await shows("共 60 个素材");
    for (let i = 0; i < 2; i += 1) {
      await visiblePage().getByRole("button", { name: "下一页", exact: true }).click();
      await idle();
    }
    await shows("3 / 3");
    for (let n = 1; n <= 20; n += 1) {
      await invokeBackend(app.harness, "delete_sucai_material", { materialId: `${sea.id}-m${n}` });
    }
    await app.harness.clearLog();
    await app.page.evaluate(() => window.__kanvoTest.sucai.refreshSucaiStatus());
    await shows("2 / 2");
    await shows("共 40 个素材");
    assert.deepEqual((await searches()).map((c) => c.args.offset), [48, 24]);
    assert.equal(await app.page.locator('.sucai-page:not([hidden]) [role="alert"]').count(), 0);
    assert.equal(await app.page.locator(".sucai-result").count(), 16);
  });
});

// Keeps city referenced: its jpg materials give the image cards of the global results.
test("image materials carry no duration badge", async () => {
  await openScreen();
  await openSearchTab();
  await visiblePage().getByLabel("素材类型").selectOption("image");
  await search("城市夜景");
  await shows("找到 3 个素材");
  assert.equal(await app.page.locator(".sucai-page:not([hidden]) .sucai-duration").count(), 0);
  assert.ok(city.id);
});
