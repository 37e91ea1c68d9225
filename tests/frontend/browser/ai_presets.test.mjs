// Highlight-subtitle presets in Chromium against the real install and index commands and the fake
// theme catalogue: the settings card, the recommended install of a font theme (first run, second
// run after the reinstall confirmation, a failing download, a tag without presets, an HTML answer)
// and the aiPresets page (search, enable and disable, delete, covers through the asset road).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { eventually, openEditingSettings, saveFakeLogin, screenshotsBothWays, until, useApp, waitForDock } from "./lib/app.mjs";
import { serveThemeCatalogue, THEME_PRESETS } from "../../support/web_fixtures/presets.mjs";

const app = useApp();
const page = () => app.page;
const evaluate = (body, arg) => app.page.evaluate(body, arg);
const indexFile = () => path.join(app.fixture.appData, "ai-presets", "index.json");
const agentIndexFile = () => path.join(app.fixture.appData, "ai-presets", "ai-preset-index.json");
const readIndex = () => JSON.parse(fs.readFileSync(indexFile(), "utf8"));
const downloads = () => app.service.requests({ method: "POST", path: "/api/templates/download" });
const HEI = THEME_PRESETS["AI适配标准黑"].map((id) => `online:${id}`);
const SONG = THEME_PRESETS["AI适配标准宋"].map((id) => `online:${id}`);
const picker = () => page().locator(".modal.ai-theme-picker");
const card = (key) => `.ai-preset-card[data-key="${key}"]`;
const frameLines = () => evaluate(() => {
  const frame = window.__kanvoTest.frame();
  return { error: document.querySelector(".notice-dock")?.textContent ?? "", step: frame.stepErrors.presets };
});

async function openSettingsTab() {
  await evaluate(() => {
    window.__kanvoTest.frame().setError("");
    window.__kanvoTest.frame().setNotice("");
  });
  await openEditingSettings(app);
  await page().locator('.ai-card:has-text("重点字幕预设")').waitFor();
}

async function openPage() {
  await openSettingsTab();
  await page().click('.ai-card:has-text("重点字幕预设")');
  await until(page(), () => document.querySelector(".app-shell")?.dataset.screen === "aiPresets");
}

async function pickAndInstall(themeName) {
  await picker().waitFor();
  await picker().locator(`.ai-theme-card:has-text("${themeName}")`).click();
  await picker().locator('button:text-is("开始安装")').click();
}

async function startInstall() {
  await page().click('.ai-presets-toolbar button.primary');
  const confirm = page().locator(".modal.confirm-dialog", { has: page().locator('h2:text-is("确认重新安装推荐预设？")') });
  await Promise.race([picker().waitFor(), confirm.waitFor()]);
  return confirm;
}

describe("recommended install", () => {
  test("a first install of 标准黑 downloads every tagged preset and enables it; a second one skips them all", async () => {
    serveThemeCatalogue(app.service, app.fixture.root);
    await saveFakeLogin(app);
    await openSettingsTab();
    assert.equal(await page().textContent('.ai-card:has-text("重点字幕预设") .state-pill'), "已下载 0 个");
    assert.match(await page().textContent('.ai-card:has-text("重点字幕预设") .ai-card-text'), /安装适配 AI 剪辑的重点字幕预设。/);
    await screenshotsBothWays(app, "ai-presets", "card-empty");

    await page().click('.ai-card:has-text("重点字幕预设")');
    await page().locator(".ai-presets-empty").waitFor();
    assert.equal(await page().textContent(".ai-presets-toolbar button.primary"), "安装推荐");
    await screenshotsBothWays(app, "ai-presets", "page-empty");
    await page().click('.ai-presets-empty button:text-is("安装推荐预设")');
    await picker().waitFor();
    assert.equal(await picker().locator(".ai-theme-card").count(), 4);
    await screenshotsBothWays(app, "ai-presets", "picker-idle");

    // The first package is held so the installing picker can be looked at: the backend waits long
    // for a package, while the ticket request ends after 15 s, less than four screenshots may take.
    let release;
    app.service.scenario({ method: "GET", path: "/down/preset-hei-1.zip", until: new Promise((resolve) => (release = resolve)) });
    await pickAndInstall("标准黑");
    await until(page(), () => (document.querySelector(".ai-theme-picker .ai-theme-status")?.textContent ?? "").includes("推荐hei-1"));
    assert.equal(await picker().locator(".modal-foot button.primary").textContent(), "安装中");
    assert.equal(await picker().locator('button[aria-label="关闭"]').isDisabled(), true);
    assert.equal(await evaluate(() => window.__kanvoTest.frame().installing.presets), true);
    await screenshotsBothWays(app, "ai-presets", "picker-installing");
    // A click outside does not close it while installing.
    await page().mouse.click(3, 3);
    assert.equal(await picker().count(), 1);
    release();

    await waitForDock(app, "“标准黑”推荐预设已下载到重点字幕预设：新增 3 个，跳过 0 个。");
    await until(page(), () => !document.querySelector(".ai-theme-picker"));
    assert.deepEqual(downloads().map((r) => r.json), THEME_PRESETS["AI适配标准黑"].map((id) => ({ type: "preset", slug: `preset-${id}`, purpose: "ai_recommended" })));
    const stored = readIndex();
    assert.deepEqual(stored.enabled_preset_ids, HEI);
    assert.deepEqual(stored.presets.map((p) => p.preset_id), HEI);
    for (const entry of stored.presets) {
      assert.ok(entry.preset_path.includes(path.join("com.molan.tevani", "ai-presets")), entry.preset_path);
      assert.ok(fs.existsSync(entry.preset_path), entry.preset_path);
    }
    assert.equal(await evaluate(() => window.__kanvoTest.frame().installing.presets), false);

    // Again, after the reinstall confirmation: nothing downloaded, everything skipped.
    app.service.reset();
    serveThemeCatalogue(app.service, app.fixture.root);
    const confirm = await startInstall();
    await confirm.waitFor();
    await screenshotsBothWays(app, "ai-presets", "reinstall-confirm");
    await confirm.locator('button:text-is("继续操作")').click();
    await pickAndInstall("标准黑");
    await waitForDock(app, "“标准黑”推荐预设已下载到重点字幕预设：新增 0 个，跳过 3 个。");
    assert.equal(downloads().length, 0);
    assert.equal(app.service.requests({ method: "GET", path: "/api/presets" }).at(-1).query.tags, "AI适配标准黑");
  });

  test("one failing download is listed on the error line and as the presets step error; the others are added", async () => {
    serveThemeCatalogue(app.service, app.fixture.root, { failing: ["preset-song-2"] });
    await openPage();
    const confirm = await startInstall();
    if (await confirm.count()) await confirm.locator('button:text-is("继续操作")').click();
    await pickAndInstall("标准宋");
    await waitForDock(app, "“标准宋”推荐预设已下载到重点字幕预设：新增 2 个，跳过 0 个，失败 1 个。");
    const { error, step } = await frameLines();
    assert.match(step, /^推荐song-2：/);
    assert.ok(!step.includes("\n"), step);
    assert.ok(error.includes(step), error);
    const stored = readIndex();
    assert.deepEqual(stored.enabled_preset_ids, [...HEI, SONG[0], SONG[2]]);
  });

  test("a tag without presets and an HTML catalogue fail with their texts and leave the picker open", async () => {
    serveThemeCatalogue(app.service, app.fixture.root);
    await openPage();
    const confirm = await startInstall();
    if (await confirm.count()) await confirm.locator('button:text-is("继续操作")').click();
    await pickAndInstall("知新体");
    const none = "没有找到“知新体”推荐预设，请确认后台预设已添加标签“AI适配知新体”。";
    await waitForDock(app, none);
    assert.equal((await frameLines()).step, none);
    assert.equal(await picker().count(), 1);
    assert.equal(await picker().locator(".ai-theme-status").count(), 0);

    app.service.reset();
    app.service.scenario({ method: "GET", path: "/api/presets", html: "<html>gateway</html>" });
    await picker().locator('button:text-is("开始安装")').click();
    await waitForDock(app, "text/html");
    assert.match((await frameLines()).step, /returned 200 text\/html/);
    assert.equal(await picker().count(), 1);
    await picker().locator('button:text-is("取消")').click();
    await until(page(), () => !document.querySelector(".ai-theme-picker"));
  });
});

describe("the aiPresets page", () => {
  test("search, covers, menu, disabling everything and deleting one entry", async () => {
    await openPage();
    await page().locator(card(HEI[0])).waitFor();
    assert.equal(await page().textContent(".ai-presets-toolbar button.primary"), "重新安装");
    // Covers come from the installed folders through the asset road.
    await eventually(() => evaluate(() => [...document.querySelectorAll(".ai-preset-card img.tpl-media")]
      .every((img) => img.complete && img.naturalWidth > 0 && img.src.startsWith(window.__KANVO_SHELL__.assetBase))));
    await screenshotsBothWays(app, "ai-presets", "page-entries");
    await page().hover(`${card(HEI[0])} .tpl-info`);
    const tip = await page().textContent(`${card(HEI[0])} .tpl-info-pop`);
    assert.match(tip, /^已启用/);
    assert.ok(tip.includes("下方") && tip.includes("竖屏"), tip);

    await page().fill(".ai-presets-search", "SONG");
    await until(page(), () => document.querySelectorAll(".ai-preset-card").length === 2);
    assert.equal(await page().textContent(".ai-presets-filter-row span"), "显示 2 / 5");
    await screenshotsBothWays(app, "ai-presets", "page-filtered");
    await page().fill(".ai-presets-search", "没有这个");
    await page().locator('.tpl-empty:text-is("没有符合当前筛选条件的预设。")').waitFor();
    await page().click('button:text-is("清除搜索")');
    await until(page(), () => document.querySelectorAll(".ai-preset-card").length === 5);

    // The menu stays open on an outside click and keeps clear of the window's edges.
    await page().click(`${card(HEI[0])} .ai-preset-body`, { button: "right" });
    await page().locator(".ai-preset-menu").waitFor();
    await page().click(`${card(SONG[0])} .ai-preset-name`);
    assert.equal(await page().locator(".ai-preset-menu").count(), 1);
    await screenshotsBothWays(app, "ai-presets", "menu");
    await page().click('.ai-preset-menu button:text-is("停用 AI 使用")');
    await eventually(() => !readIndex().enabled_preset_ids.includes(HEI[0]));

    // The checkboxes disable the rest.
    for (const key of [...HEI.slice(1), SONG[0], SONG[2]]) await page().click(`${card(key)} .ai-preset-check`);
    await eventually(() => readIndex().enabled_preset_ids.length === 0);
    assert.equal(readIndex().presets.length, 5);
    await eventually(() => {
      const agent = JSON.parse(fs.readFileSync(agentIndexFile(), "utf8"));
      return (agent.presets ?? []).length === 0;
    });
    await app.reload();
    await until(page(), () => window.__kanvoTest.frame().activeNav !== undefined);
    await openPage();
    await page().locator(card(HEI[0])).waitFor();
    assert.deepEqual(await evaluate(() => [...document.querySelectorAll(".ai-preset-check")].map((box) => box.checked)), [false, false, false, false, false]);

    // Deleting removes the entry but leaves its folder.
    const folder = readIndex().presets.find((p) => p.preset_id === HEI[1]).preset_path;
    await page().click(`${card(HEI[1])} .ai-preset-body`, { button: "right" });
    await page().click('.ai-preset-menu button:text-is("删除预设")');
    const confirm = page().locator(".modal.confirm-dialog", { has: page().locator('h2:text-is("删除重点字幕预设？")') });
    await confirm.waitFor();
    assert.match(await confirm.textContent(), /会从 AI 剪辑的重点字幕预设列表中移除“推荐hei-2”，不会删除剪映中的原预设。/);
    await screenshotsBothWays(app, "ai-presets", "delete-confirm");
    await confirm.locator('button:text-is("确认删除")').click();
    await eventually(() => !readIndex().presets.some((p) => p.preset_id === HEI[1]));
    assert.ok(fs.existsSync(folder), folder);
    await until(page(), () => document.querySelectorAll(".ai-preset-card").length === 4);

    await openSettingsTab();
    assert.equal(await page().textContent('.ai-card:has-text("重点字幕预设") .state-pill'), "已下载 4 个");
    await screenshotsBothWays(app, "ai-presets", "card-filled");
  });
});
