// The layout and cover sub-pages and the music and packaging dialogs against the real commands
// and the fake service: the layout package install (and its refusals), the enabled switch written
// into layout.json, cover imports through the file dialog, music presets, dropped and deleted
// songs, and disabled packaging packages.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { eventually, invokeCommand, openEditingSettings, screenshotsBothWays, until, useApp } from "./lib/app.mjs";
import {
  LAYOUT_OVERRIDES, copyEditorBuiltins, coverFolder, coverZip, makeResourcePresets, serveLayoutPackage, strayZip, wavSong,
} from "../../support/web_fixtures/editor_resources.mjs";
import { fixtureMedia } from "../../support/web_fixtures/media.mjs";
import { makeJianyingTree } from "../../support/web_fixtures/presets.mjs";

let presets = null;
const app = useApp({
  fixture: (fixture) => {
    copyEditorBuiltins(fixture.resources);
    makeJianyingTree(fixture, []);
    presets = makeResourcePresets(fixture);
  },
});
const page = () => app.page;
const evaluate = (body, arg) => app.page.evaluate(body, arg);
const invoke = (name, args = {}) => invokeCommand(app, name, args);
const dialog = (title) => page().locator(".modal", { has: page().locator(`h2:text-is("${title}")`) });
const scratch = (name, data) => {
  const file = path.join(app.fixture.root, name);
  fs.writeFileSync(file, data);
  return file;
};
const NOT_ENABLED = "后台还没有启用画面版式资源包下载。";

async function openSettingsTab() {
  await evaluate(() => __kanvoTest.frame().setError(""));
  await openEditingSettings(app);
}

async function openCard(title) {
  await openSettingsTab();
  await page().click(`.ai-card:has-text("${title}")`);
}

async function openLayoutPage() {
  await openCard("画面版式模板");
  await until(page(), () => document.querySelector(".app-shell")?.dataset.screen === "layoutResources");
  await until(page(), () => [...document.querySelectorAll(".lr-page .er-toolbar button")].some((b) => b.textContent === "刷新"));
}

const downloads = () => app.service.requests({ method: "GET", path: "/down/layout-templates.zip" }).length;
const layoutCards = () => page().locator(".lr-card");
const installButton = () => page().locator(".lr-page .er-toolbar .button.primary");

describe("layout templates", () => {
  test("installs the package, reinstalls a current one after asking and updates without asking", async () => {
    await openLayoutPage();
    await page().locator('.er-empty:has-text("尚未安装画面版式模板资源包。")').waitFor();
    await screenshotsBothWays(app, "layout-resources", "empty");

    serveLayoutPackage(app.service, { version: "1.0.0" });
    await installButton().click();
    await until(page(), () => document.querySelectorAll(".lr-card").length === 2);
    assert.equal(downloads(), 1);
    const scan = await invoke("scan_layout_templates");
    assert.deepEqual(scan.templates.map((t) => t.layout_id).sort(), ["markers", "my_layout"]);
    assert.ok(fs.existsSync(path.join(scan.layout_dir, "my-layout", "layout.json")));
    assert.equal(await installButton().textContent(), "重新安装");
    await screenshotsBothWays(app, "layout-resources", "installed");

    // Installed and current: asks, then downloads again.
    await installButton().click();
    const confirm = dialog("确认重新安装画面版式模板？");
    await confirm.waitFor();
    await screenshotsBothWays(app, "layout-resources", "reinstall-confirmation");
    await confirm.locator('button:text-is("继续操作")').click();
    await eventually(() => downloads() === 2);
    await confirm.waitFor({ state: "detached" });

    // A newer version offered: the button updates without asking.
    app.service.reset();
    serveLayoutPackage(app.service, { version: "2.0.0" });
    await openLayoutPage();
    await until(page(), () => document.querySelector(".lr-page .er-toolbar .button.primary")?.textContent === "更新版式");
    await installButton().click();
    await eventually(() => downloads() === 1);
    await until(page(), () => document.querySelector(".lr-page .er-toolbar .button.primary")?.textContent === "重新安装");
    assert.equal(await dialog("确认重新安装画面版式模板？").count(), 0);
    const status = await invoke("get_layout_template_package_status");
    assert.equal(status.manifest.package_version, "2.0.0");

    await openSettingsTab();
    await until(page(), () => [...document.querySelectorAll(".ai-card")].some((c) => c.textContent.includes("画面版式模板") &&
      c.querySelector(".state-pill.ok")?.textContent === "已安装"));
  });

  test("a descriptor answering HTML fails the install with the not-enabled text as the layout step error", async () => {
    app.service.scenario({ method: "GET", path: "/api/app/layout-runtime", status: 200, html: "<html>维护中</html>" });
    const usable = await evaluate(() => __kanvoTest.layoutPackage.install(true));
    assert.equal(usable, false);
    assert.equal(await evaluate(() => __kanvoTest.frame().stepErrors.layout), NOT_ENABLED);
    await until(page(), (text) => document.body.textContent.includes(text), NOT_ENABLED);
    assert.equal(await evaluate(() => __kanvoTest.layoutPackage.state().installing), false);
  });

  test("switching a template off rewrites its layout.json keeping every other value, overrides included", async () => {
    const before = await invoke("scan_layout_templates");
    const file = path.join(before.layout_dir, "my-layout", "layout.json");
    const stored = JSON.parse(fs.readFileSync(file, "utf8"));
    assert.deepEqual(stored.aroll_occupied_positions_override, LAYOUT_OVERRIDES.aroll);
    const recordOf = (scan) => scan.templates.find((t) => t.layout_id === "my_layout");
    const agentIds = () => JSON.parse(fs.readFileSync(before.agent_index_file, "utf8")).templates.map((t) => t.layout_id);
    assert.ok(agentIds().includes("my_layout"));

    await openLayoutPage();
    const box = page().locator('.lr-card[data-layout-id="my_layout"] .lr-check');
    await box.waitFor();
    assert.equal(await box.isChecked(), true);
    await box.click();
    await until(page(), () => document.querySelector('.lr-card[data-layout-id="my_layout"] .lr-check')?.checked === false);

    // Every value stored before is stored again; the record reads the same but for `enabled`.
    const after = JSON.parse(fs.readFileSync(file, "utf8"));
    assert.equal(after.enabled, false);
    assert.ok(after.updated_at);
    for (const [key, value] of Object.entries(stored)) {
      if (key !== "enabled" && key !== "updated_at") assert.deepEqual(after[key], value, key);
    }
    const { enabled: _on, updated_at: _then, ...recordBefore } = recordOf(before);
    const { enabled: off, updated_at: _now, ...recordAfter } = recordOf(await invoke("scan_layout_templates"));
    assert.equal(off, false);
    assert.deepEqual(recordAfter, recordBefore);
    await eventually(() => !agentIds().includes("my_layout"));

    // The context menu switches it on again; search narrows the cards.
    await page().locator('.lr-card[data-layout-id="my_layout"]').click({ button: "right" });
    await page().locator('.er-menu button:text-is("开启 AI 使用")').click();
    await until(page(), () => document.querySelector('.lr-card[data-layout-id="my_layout"] .lr-check')?.checked === true);
    await page().fill(".lr-page .er-search", "竖屏素材");
    await until(page(), () => document.querySelectorAll(".lr-card").length === 1);
    assert.equal(await page().locator(".er-search-row span").textContent(), "显示 1 / 2");
    await page().fill(".lr-page .er-search", "nothing-like-this");
    await page().locator('.er-empty:text-is("没有符合当前筛选条件的模板。")').waitFor();
    await page().click('.er-search-row button:text-is("清除搜索")');
    await until(page(), () => document.querySelectorAll(".lr-card").length === 2);
  });
});

async function openCoverPage() {
  await openCard("封面模板");
  await until(page(), () => document.querySelector(".app-shell")?.dataset.screen === "coverTemplates");
  await page().locator('.ct-page .er-status[role="status"]').waitFor({ state: "detached" });
}

const coverIds = () => evaluate(() => [...document.querySelectorAll(".ct-card[data-template-id]")].map((c) => c.dataset.templateId));
const dialogCalls = () => app.harness.shellCalls("dialog.open");

async function addZip(answer, choice = "添加 ZIP") {
  await app.harness.dialogAnswer(answer);
  const asked = (await dialogCalls()).length;
  await page().click('.ct-add > button:text-is("添加模板")');
  await page().click(`.ct-popover button:text-is("${choice}")`);
  await eventually(async () => (await dialogCalls()).length === asked + 1);
  await page().locator('.ct-page .er-status[role="status"]').waitFor({ state: "detached" });
}

describe("cover templates", () => {
  test("imports a ZIP, ignores a cancelled dialog, refuses a ZIP without a template and clears the default", async () => {
    await openCoverPage();
    await until(page(), () => document.querySelectorAll(".ct-card[data-template-id]").length > 0);
    const builtins = await coverIds();
    await page().click('.ct-add > button:text-is("添加模板")');
    await screenshotsBothWays(app, "cover-templates", "add-popover");
    await page().click('.ct-add > button:text-is("添加模板")');

    await addZip(scratch("cover.zip", coverZip()));
    assert.equal(await page().locator('.ct-page [role="alert"]').count(), 0, await page().locator(".ct-page").textContent());
    await until(page(), (count) => document.querySelectorAll(".ct-card[data-template-id]").length === count, builtins.length + 1);
    const [call] = (await dialogCalls()).slice(-1);
    assert.deepEqual(call.args.filters, [{ name: "封面模板 ZIP", extensions: ["zip"] }]);
    assert.equal(call.args.title, "添加封面模板 ZIP");
    await screenshotsBothWays(app, "cover-templates", "list");

    await addZip(coverFolder(app.fixture.root), "添加文件夹");
    await until(page(), (count) => document.querySelectorAll(".ct-card[data-template-id]").length === count, builtins.length + 2);
    const [folderCall] = (await dialogCalls()).slice(-1);
    assert.deepEqual(folderCall.args, { title: "添加封面模板文件夹", directory: true, multiple: false });

    const listed = await coverIds();
    await addZip(null);
    assert.deepEqual(await coverIds(), listed);
    assert.equal(await page().locator('.ct-page [role="alert"]').count(), 0);

    await addZip(scratch("stray.zip", strayZip()));
    await page().locator('.ct-page [role="alert"]:text-is("封面 ZIP 必须只包含一套带 preset_draft/draft_content.json 的模板。")').waitFor();
    assert.deepEqual(await coverIds(), listed);

    // A default, then none through the "不使用通用封面" card, which stays while searching.
    const chosen = listed[0];
    await page().locator(`.ct-card[data-template-id="${chosen}"] input[type=radio]`).click();
    await until(page(), (id) => document.querySelector(`.ct-card[data-template-id="${id}"]`)?.classList.contains("is-default"), chosen);
    assert.equal((await invoke("get_cover_template_library")).default_template_id, chosen);
    await page().fill(".ct-page .er-search", "no-such-cover");
    await page().locator('.er-empty:text-is("没有找到匹配的封面模板。")').waitFor();
    await page().click('button[aria-label="不使用通用封面"]');
    await until(page(), () => document.querySelector(".ct-none")?.classList.contains("is-default"));
    assert.equal((await invoke("get_cover_template_library")).default_template_id ?? "", "");
    await page().fill(".ct-page .er-search", "");

    await page().click('.ct-page .er-toolbar button:text-is("返回 AI 剪辑设置")');
    await until(page(), () => document.querySelector(".app-shell")?.dataset.screen === "videoTemplates" && document.querySelector(".ai-settings"));
    await until(page(), () => [...document.querySelectorAll(".ai-card")].some((c) => c.textContent.includes("封面模板") &&
      c.querySelector(".state-pill")?.textContent === "不使用"));
  });
});

const pillOf = (title) => evaluate((wanted) => [...document.querySelectorAll(".ai-card")]
  .find((card) => card.querySelector(".ai-card-title")?.textContent === wanted)?.querySelector(".state-pill")?.textContent, title);
const songNames = () => evaluate(() => [...document.querySelectorAll(".rd-song-name")].map((n) => n.textContent));

describe("background music", () => {
  test("parses a preset, takes drops only in the local-music dialog and deletes a song's file", async () => {
    await openSettingsTab();
    assert.deepEqual([await pillOf("BGM 背景音乐"), await pillOf("音效花字包装")], ["管理", "管理"]);
    await page().click('.ai-card:has-text("BGM 背景音乐")');
    const music = dialog("BGM 背景音乐");
    await music.locator(".rd-package").first().waitFor();
    const before = await music.locator(".rd-package").count();

    await music.locator("select.rd-select").selectOption(presets.music);
    await music.locator('button:text-is("加载解析")').click();
    await music.locator('.rd-message:text-is("剪映 BGM 资源已解析并写入索引；暂未接入实际剪辑使用。")').waitFor();
    assert.equal(await music.locator(".rd-package").count(), before + 1);
    await screenshotsBothWays(app, "music-dialog", "packages");

    const { mp3 } = fixtureMedia();
    const wav = scratch("voice.wav", wavSong(2));
    // Only the music dialog is open: the drop is not followed.
    await app.harness.injectDrop("enter", [mp3]);
    await app.harness.injectDrop("drop", [mp3]);
    await music.locator('button:text-is("添加本地 MP3")').click();
    const local = dialog("本地 MP3");
    await local.waitFor();
    await local.locator('.ai-empty:text-is("还没有本地 BGM，拖入音乐即可自动保存。")').waitFor();
    await app.harness.injectDrop("enter", [wav]);
    await until(page(), () => document.querySelector(".rd-drop")?.classList.contains("is-active"));
    await app.harness.injectDrop("drop", [wav]);
    await local.locator('.rd-message:text-is("BGM 已保存到用户数据目录。")').waitFor();
    assert.deepEqual(await songNames(), ["voice.wav"]);
    await until(page(), () => /^0:00 \/ 0:02$/.test(document.querySelector(".rd-time")?.textContent ?? ""));

    // The file dialog adds the MP3.
    await app.harness.dialogAnswer([mp3]);
    await local.locator(".rd-drop").click();
    await until(page(), () => document.querySelectorAll(".rd-song").length === 2);
    const call = (await dialogCalls()).at(-1);
    assert.deepEqual(call.args.filters, [{ name: "背景音乐", extensions: ["mp3", "wav", "m4a", "aac"] }]);
    assert.equal(call.args.multiple, true);
    const library = await invoke("list_user_bgm_library");
    const files = library.items.map((item) => item.file_path);
    assert.equal(files.length, 2);
    for (const file of files) assert.ok(fs.existsSync(file), file);
    await screenshotsBothWays(app, "music-dialog", "local-music");

    const voice = library.items.find((item) => item.name === "voice.wav");
    await local.locator('button[aria-label="删除 voice.wav"]').click();
    const confirm = dialog("删除这首 BGM？");
    await confirm.locator('button:text-is("确认删除")').click();
    await confirm.waitFor({ state: "detached" });
    await until(page(), () => document.querySelectorAll(".rd-song").length === 1);
    assert.equal(fs.existsSync(voice.file_path), false);

    await local.locator('button:text-is("完成")').click();
    await music.locator('button:text-is("完成")').click();
    await until(page(), () => !document.querySelector(".modal"));
    assert.match(await pillOf("BGM 背景音乐"), /^\d+ 首$/);
  });
});

describe("packaging", () => {
  test("with every package disabled the details show none enabled; built-in packages have no delete button", async () => {
    await openSettingsTab();
    await page().click('.ai-card:has-text("音效花字包装")');
    const packaging = dialog("音效花字包装");
    await packaging.locator(".rd-package").first().waitFor();
    await packaging.locator("select.rd-select").selectOption(presets.packaging);
    await packaging.locator('button:text-is("加载解析")').click();
    await packaging.locator('.rd-message:text-is("包装资源已解析并保存到用户数据目录。")').waitFor();
    const answer = await invoke("list_packaging_resource_library");
    const builtin = answer.packages.find((p) => p.source_type === "builtin");
    const user = answer.packages.find((p) => p.source_type === "user");
    assert.ok(builtin && user);
    assert.equal(await packaging.locator(`.rd-package[data-package-id="${builtin.package_id}"] .rd-delete`).count(), 0);
    assert.equal(await packaging.locator(`.rd-package[data-package-id="${user.package_id}"] .rd-delete`).count(), 1);

    await packaging.locator('button:text-is("展开资源明细")').click();
    await until(page(), () => document.querySelectorAll(".rd-resource").length > 0);
    await screenshotsBothWays(app, "packaging-dialog", "details");

    for (const pack of answer.packages) {
      const button = packaging.locator(`.rd-package[data-package-id="${pack.package_id}"] .packaging-status-button`);
      if ((await button.textContent()) === "已启用") await button.click();
      await until(page(), (id) => document.querySelector(`.rd-package[data-package-id="${id}"] .packaging-status-button`)?.textContent === "已停用",
        pack.package_id);
    }
    await packaging.locator('.ai-empty:text-is("当前没有启用的包装资源包。")').waitFor();
    assert.equal(await packaging.locator(".rd-resource").count(), 0);
    // The enable calls keep the parse message.
    assert.equal(await packaging.locator(".rd-message").textContent(), "包装资源已解析并保存到用户数据目录。");

    await packaging.locator(`.rd-package[data-package-id="${user.package_id}"] .rd-delete`).click();
    const confirm = dialog("删除用户包装资源？");
    await confirm.locator('button:text-is("确认删除")').click();
    await packaging.locator(`.rd-message:text-is("已删除：${user.name}")`).waitFor();
    await packaging.locator('button:text-is("完成")').click();
    await until(page(), () => !document.querySelector(".modal"));
    await eventually(async () => (await pillOf("音效花字包装")) === "1 个包");
    await screenshotsBothWays(app, "ai-settings", "resource-pills");
  });
});
