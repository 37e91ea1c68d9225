// The preset actions in Chromium against the real install, analysis, template and import
// commands, the fake catalogue and downloads, and a JianyingPro tree with its store file: the
// preset-folder prompt, installs with and without the editor folder, the gate's refusal, favourites
// with downloads, highlight-subtitle presets reaching the agent's index, save as template and import.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { artifactsDir, dockText, eventually, HEIGHT, saveFakeLogin, screenshotsBothWays, showScreen, until, useApp, waitForDock } from "./lib/app.mjs";
import { combinationDir, makeJianyingTree, presetEntry, presetZip as sharedPresetZip, storePath } from "../../support/web_fixtures/presets.mjs";
import { TEMPLATE_SOURCE } from "../../support/web_fixtures/templates.mjs";
import { readOpened } from "../../support/web_fixtures/desktop.mjs";

// "空白预设" has no text in its draft; "字幕预设" carries the demo draft's four texts.
const LOCALS = [{ folder: "空白预设", id: "local-blank", name: "空白预设" }];
const GOOD = "字幕预设";

const app = useApp({
  fixture(fixture) {
    makeJianyingTree(fixture, LOCALS);
    const dir = path.join(combinationDir(fixture), GOOD);
    fs.cpSync(TEMPLATE_SOURCE, dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `${GOOD}.json`), JSON.stringify({ id: "local-good", name: GOOD, width: 1080, height: 1920 }));
  },
});
const page = () => app.page;
const evaluate = (body, arg) => app.page.evaluate(body, arg);
const card = (key) => `.preset-card[data-key="${key}"]`;
const downloads = () => app.service.requests({ method: "POST", path: "/api/templates/download" });
const favourites = () => evaluate(() => window.__kanvoTest.presets.library.state().favorites.presets.map((entry) => entry.preset_id));
const aiIndexFile = () => path.join(app.fixture.appData, "ai-presets", "index.json");

function serveOnline(ids) {
  app.service.scenario({ method: "GET", path: "/api/presets",
    json: { presets: ids.map((id) => presetEntry(id, { cover_url: "" })), pagination: { page: 1, page_size: 50, total: ids.length } } });
  for (const id of ids) {
    app.service.addFile(`/down/preset-${id}.zip`, { body: fs.readFileSync(presetZip(`preset-${id}`)), contentType: "application/zip" });
  }
}

const presetZip = (name) => sharedPresetZip(app.fixture.root, name);

async function openOnline() {
  // Downloads go with the login's bearer token.
  await saveFakeLogin(app);
  await showScreen(app, "discover");
  await page().click('.tpl-tab:text-is("在线预设")');
  await page().selectOption('select[aria-label="分类"]', "全部");
  await page().click('button[title="刷新状态"]');
  await until(page(), () => !document.querySelector(".preset-loading"));
}

async function setPresetDir(dir) {
  const saved = await evaluate((value) => __settle(window.__kanvoTest.client.settings.save("molan.customPresetDir", value)), dir);
  assert.equal(saved.ok, true, JSON.stringify(saved));
  await app.reload();
  await until(page(), (value) => window.__kanvoTest.frame().presetDirText === value, dir);
}

// A resize scrolls the gallery, and any scroll closes the menu: it is opened again at each size.
async function menuScreenshots(key, state) {
  fs.mkdirSync(artifactsDir(), { recursive: true });
  for (const theme of ["light", "dark"]) {
    await evaluate((dark) => window.__kanvoTest.frame().setDarkTheme(dark), theme === "dark");
    for (const width of [660, 420]) {
      await page().setViewportSize({ width, height: HEIGHT });
      await page().keyboard.press("Escape");
      await until(page(), () => !document.querySelector(".preset-context-menu"));
      await page().click(`${card(key)} .preset-media`, { button: "right", position: { x: 40, y: 40 } });
      await page().waitForSelector(".preset-context-menu");
      await page().screenshot({ path: path.join(artifactsDir(), `preset-actions-${state}-${width}-${theme}.png`) });
    }
  }
  await evaluate(() => window.__kanvoTest.frame().setDarkTheme(false));
  await page().setViewportSize({ width: 660, height: HEIGHT });
  await page().click(`${card(key)} .preset-media`, { button: "right", position: { x: 40, y: 40 } });
  await page().waitForSelector(".preset-context-menu");
}

async function clearLines() {
  await evaluate(() => {
    window.__kanvoTest.frame().setError("");
    window.__kanvoTest.frame().setNotice("");
  });
}

describe("installing", () => {
  test("without an editor folder the prompt opens; 仅供 AI 剪辑 installs into the cache only", async () => {
    serveOnline([1]);
    await openOnline();
    await page().click(`${card("online:1")} .preset-action`);
    await page().waitForSelector(".preset-folder-prompt");
    assert.equal(await page().textContent(".preset-folder-prompt h2"), "未设置剪映预设目录");
    await screenshotsBothWays(app, "preset-actions", "folder-prompt");
    assert.equal(downloads().length, 0);
    await page().click('.preset-folder-prompt button:text-is("仅供 AI 剪辑")');
    await waitForDock(app, "已下载到 Kanvo 中，仅供 AI 剪辑使用，不会出现在剪映个人预设里。");
    assert.deepEqual(downloads().map((r) => r.json), [{ type: "preset", slug: "preset-1", purpose: "normal" }]);
    const paths = await evaluate(() => window.__kanvoTest.presets.library.state().installPaths);
    // The cache refresh after the install lists it by folder name.
    assert.ok(paths["preset-1"]?.includes("com.molan.tevani"), JSON.stringify(paths));
    assert.ok(!fs.readFileSync(storePath(app.fixture), "utf8").includes("墨岚剪辑"));
    await until(page(), (sel) => document.querySelector(sel + " .preset-action")?.textContent === "已安装", card("online:1"));
  });

  test("去设置 opens the settings screen's preset-folder dialog", async () => {
    serveOnline([2]);
    await openOnline();
    await page().click(`${card("online:2")} .preset-action`);
    await page().click('.preset-folder-prompt button:text-is("去设置")');
    await until(page(), () => document.querySelector(".app-shell")?.dataset.screen === "settings");
    assert.equal(await evaluate(() => window.__kanvoTest.frame().settingsDialog), "presetDir");
    assert.equal(await evaluate(() => document.querySelector(".preset-folder-prompt")), null);
    assert.equal(await page().locator(".settings-dialog h2").textContent(), "剪映路径设置");
    await page().click('[aria-label="关闭设置"]');
    await until(page(), () => !document.querySelector(".settings-dialog"));
  });

  test("with the folder configured the preset lands under 墨岚剪辑; a second install is refused while one runs", async () => {
    await setPresetDir(combinationDir(app.fixture));
    serveOnline([3, 4]);
    let release = () => {};
    app.service.scenario({ method: "POST", path: "/api/templates/download", until: new Promise((resolve) => (release = resolve)),
      match: (entry) => entry.json?.slug === "preset-3", times: 1 });
    await openOnline();
    await page().click(`${card("online:3")} .preset-action`);
    await until(page(), (sel) => document.querySelector(sel + " .preset-action")?.textContent === "安装中", card("online:3"));
    await screenshotsBothWays(app, "preset-actions", "card-installing");
    // The card's button is disabled while the gate is held; the action itself must refuse too.
    await evaluate((item) => window.__kanvoTest.presets.actions.handlePresetAction(item),
      await evaluate(() => window.__kanvoTest.presets.library.state().catalogue.find((r) => r.key === "online:4")));
    await waitForDock(app, "正在下载或安装，请稍候完成后再操作。");
    release();
    await waitForDock(app, "安装完成，点击左侧「重启/打开剪映」才能在剪映中看到。");
    assert.deepEqual(downloads().map((r) => r.json.slug), ["preset-3"]);
    const store = fs.readFileSync(storePath(app.fixture), "utf8");
    assert.ok(store.includes("墨岚剪辑"), store);
    assert.ok(fs.readdirSync(combinationDir(app.fixture)).some((name) => name.includes("preset-3")),
      JSON.stringify(fs.readdirSync(combinationDir(app.fixture))));
  });

  test("a built-in install without any JianyingPro folder shows the backend's text", async () => {
    const jianying = path.join(app.fixture.localAppData, "JianyingPro");
    const aside = `${jianying}.away`;
    await setPresetDir("");
    fs.renameSync(jianying, aside);
    try {
      await showScreen(app, "discover");
      await page().click('.tpl-tab:text-is("在线预设")');
      await page().selectOption('select[aria-label="分类"]', "默认");
      const key = await evaluate(() => window.__kanvoTest.presets.library.state().builtinScan.presets[0]?.key);
      assert.ok(key);
      await page().click(`${card(key)} .preset-action`);
      await waitForDock(app, "未检测到剪映组合预设目录，请先在设置中填写剪映预设目录。");
    } finally {
      fs.renameSync(aside, jianying);
      await clearLines();
    }
  });
});

describe("favourites", () => {
  test("an online favourite is downloaded first, a built-in one never; a refused download changes nothing", async () => {
    await setPresetDir("");
    serveOnline([5, 6]);
    app.service.scenario({ method: "POST", path: "/api/templates/download", json: { sha256: "" },
      match: (entry) => entry.json?.slug === "preset-6" });
    await openOnline();
    await page().click(`${card("online:5")} .preset-favorite`);
    await waitForDock(app, "已添加到收藏。");
    assert.deepEqual(downloads().map((r) => r.json.slug), ["preset-5"]);
    assert.ok((await favourites()).includes("online:5"));

    const before = await favourites();
    await page().click(`${card("online:6")} .preset-favorite`);
    // An empty address is no official one: the backend's refusal.
    await waitForDock(app, "在线预设地址不在允许的官方下载目录中。");
    await until(page(), () => !window.__kanvoTest.presets.gate.get().busyText);
    assert.deepEqual(await favourites(), before);
    await clearLines();

    await page().selectOption('select[aria-label="分类"]', "默认");
    const key = await evaluate(() => window.__kanvoTest.presets.library.state().builtinScan.presets[0].key);
    const count = downloads().length;
    await page().click(`${card(key)} .preset-favorite`);
    await until(page(), (k) => window.__kanvoTest.presets.library.state().favorites.presets.some((e) => e.preset_id === k), key);
    assert.equal(downloads().length, count);

    // The heart removes silently; the menu says so.
    await clearLines();
    await page().click(`${card(key)} .preset-favorite`);
    await until(page(), (k) => !window.__kanvoTest.presets.library.state().favorites.presets.some((e) => e.preset_id === k), key);
    assert.equal(await evaluate(() => document.querySelector(".notice-dock")?.textContent ?? ""), "");
    await page().selectOption('select[aria-label="分类"]', "全部");
    await page().click(`${card("online:5")} .preset-media`, { button: "right" });
    await page().waitForSelector(".preset-context-menu");
    await menuScreenshots("online:5", "menu-online");
    await page().click('.preset-context-menu button:text-is("取消收藏")');
    await waitForDock(app, "已取消收藏。");
    assert.ok(!(await favourites()).includes("online:5"));
    assert.equal(await evaluate(() => document.querySelector(".preset-context-menu")), null);
  });
});

describe("highlight-subtitle presets and templates", () => {
  test("a preset without text slots is refused; a good one reaches the index file and the agent's index", async () => {
    await showScreen(app, "local");
    await until(page(), (names) => names.every((name) => window.__kanvoTest.presets.library.state().localScan.presets.some((r) => r.name === name)),
      ["空白预设", GOOD]);
    const keys = await evaluate(() => Object.fromEntries(window.__kanvoTest.presets.library.state().localScan.presets.map((r) => [r.name, r.key])));
    await page().click(`${card(keys["空白预设"])} .preset-media`, { button: "right" });
    await page().waitForSelector(".preset-context-menu.template-action-menu");
    await menuScreenshots(keys["空白预设"], "menu-local");
    await page().click('.preset-context-menu button:text-is("添加为重点字幕预设")');
    await waitForDock(app, "该预设未检测到可替换文字槽，不能添加为重点字幕预设。");

    await page().click(`${card(keys[GOOD])} .preset-media`, { button: "right" });
    await page().click('.preset-context-menu button:text-is("添加为重点字幕预设")');
    await waitForDock(app, "已添加为重点字幕预设。");
    const stored = JSON.parse(fs.readFileSync(aiIndexFile(), "utf8"));
    assert.deepEqual(stored.enabled_preset_ids, [keys[GOOD]]);
    const [entry] = stored.presets;
    assert.equal(entry.preset_id, keys[GOOD]);
    assert.ok(entry.preset_path.includes(path.join("com.molan.tevani", "ai-presets")), entry.preset_path);
    assert.ok(entry.slot_count > 0 && entry.slot_max_chars.length > 0, JSON.stringify(entry));
    // The next push carries the index to the agent.
    await evaluate(() => window.__kanvoTest.frame().setAiEditingEnabled(!window.__kanvoTest.frame().aiEditingEnabled));
    await eventually(async () => {
      const context = await evaluate(() => __settle(window.__kanvoTest.invoke("get_agent_api_context")));
      return context.ok && context.value.ai_preset_index?.presets?.some((p) => p.preset_id === entry.preset_id);
    });
    await page().click(`${card(keys[GOOD])} .preset-media`, { button: "right" });
    assert.equal(await page().textContent(".preset-context-menu .context-primary-action"), "已是重点字幕预设");
    await page().keyboard.press("Escape");
    await until(page(), () => !document.querySelector(".preset-context-menu"));
  });

  test("保存为 AI 模板 opens the saved dialog with the analysed kind; 管理 opens the preset folder", async () => {
    await showScreen(app, "local");
    const good = await evaluate((name) => window.__kanvoTest.presets.library.state().localScan.presets.find((r) => r.name === name), GOOD);
    await page().click(`${card(good.key)} .preset-media`, { button: "right" });
    await page().click('.preset-context-menu button:text-is("保存为 AI 模板")');
    await until(page(), () => [...document.querySelectorAll(".modal h2")].some((h) => h.textContent === "已保存为 AI 模板"));
    const text = await evaluate(() => document.querySelector(".modal .modal-body")?.textContent ?? "");
    assert.match(text, /系统已完成分析并识别为.+，可以现在前往查看。/);
    await page().mouse.click(2, 300);
    await until(page(), () => !document.querySelector(".modal"));
    const opened = readOpened(app.fixture.openedLog).length;
    await page().click(`${card(good.key)} .preset-action`);
    const lines = await eventually(() => readOpened(app.fixture.openedLog).length > opened && readOpened(app.fixture.openedLog));
    assert.equal(fs.realpathSync(lines.at(-1)), fs.realpathSync(good.folderPath));
  });
});

describe("import", () => {
  test("every path failing shows the first message and keeps the rows; a ZIP import lists the preset", async () => {
    await showScreen(app, "local");
    await clearLines();
    const missing = path.join(app.fixture.root, "nothing-here");
    await evaluate((paths) => window.__kanvoTest.presets.actions.importPresetPaths(paths), [` "${missing}" `, `${missing}-2`]);
    const rows = await evaluate(() => window.__kanvoTest.presets.actions.state().importResults);
    assert.equal(rows.length, 2);
    assert.ok(rows.every((row) => !row.ok));
    await waitForDock(app, rows[0].message);

    const zip = presetZip("导入预设");
    const before = await evaluate(() => window.__kanvoTest.presets.library.state().localScan.presets.length);
    await evaluate((file) => window.__kanvoTest.presets.actions.importPresetPaths([file]), zip);
    await waitForDock(app, "已导入 1 个预设。");
    await until(page(), (n) => window.__kanvoTest.presets.library.state().localScan.presets.length === n + 1, before);
  });
});
