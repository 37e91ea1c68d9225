// The settings screen in Chromium against the real commands: the cards and their pills, the guide
// videos, the folder dialog's auto-location, cache cleanup and local-data reset on a seeded data
// folder, preset import by a window drop, and template packing and testing with the stub core
// (KANVO_STUB_BEHAVIOUR) on fixture template folders, their result folders reaching the recording
// desktop.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { eventually, screenshotsBothWays, showScreen, until, useApp } from "./lib/app.mjs";
import { readOpened } from "../../support/web_fixtures/desktop.mjs";
import { fixtureMedia } from "../../support/web_fixtures/media.mjs";
import { combinationDir, makeJianyingTree, presetZip } from "../../support/web_fixtures/presets.mjs";
import { ffmpegZip } from "../../support/web_fixtures/runtime_zip.mjs";
import { TEMPLATE_SOURCE } from "../../support/web_fixtures/templates.mjs";

const MISSING = Array.from({ length: 15 }, (_, i) => `D:/jy/Combination/Resources/missing/m${String(i + 1).padStart(2, "0")}.png`);

let behaviourFile = "";
const app = useApp({
  fixture(fixture) {
    makeJianyingTree(fixture, [{ folder: "本地预设" }]);
    // Templates to pack and test: the demo template, a copy whose draft names 15 absent resources,
    // and a folder holding no presets at all.
    fs.cpSync(TEMPLATE_SOURCE, path.join(fixture.root, "templates", "new_test1"), { recursive: true });
    const broken = path.join(fixture.root, "templates", "missing15");
    fs.mkdirSync(path.join(broken, "preset_draft"), { recursive: true });
    fs.writeFileSync(path.join(broken, "preset_draft", "draft_content.json"),
      JSON.stringify({ materials: { stickers: MISSING.map((p, i) => ({ id: `s${i}`, path: p })) } }));
    fs.mkdirSync(path.join(fixture.root, "drafts"));
    fs.mkdirSync(path.join(fixture.root, "no-presets"));
    behaviourFile = path.join(fixture.root, "behaviour.json");
    fs.writeFileSync(behaviourFile, JSON.stringify({ write_draft: true, draft_name: "测试草稿" }));
    const env = fixture.env;
    fixture.env = (extra) => ({ ...env(extra), KANVO_STUB_BEHAVIOUR: behaviourFile });
  },
});
const page = () => app.page;
const root = (...parts) => path.join(app.fixture.root, ...parts);
const dialog = () => page().locator(".settings-dialog");
const card = (title) => page().locator(".settings-card", { has: page().locator(`strong:text-is("${title}")`) });
const pill = (title) => card(title).locator(".settings-pill").textContent();
const notice = () => page().evaluate(() => document.querySelector(".notice-line span")?.textContent ?? "");
const errorLine = () => page().evaluate(() => document.querySelector(".error-line")?.textContent ?? "");
const button = (name) => page().getByRole("button", { name, exact: true });
const inDialog = (name) => dialog().getByRole("button", { name, exact: true });

async function waitFor(read, wanted) {
  await eventually(async () => (await read()) === wanted).catch(async (error) => {
    throw new Error(`wanted "${wanted}", got "${await read()}"`, { cause: error });
  });
}

// Each test starts with no dialog open, whatever the one before left.
async function openSettings() {
  const confirm = page().locator(".confirm-dialog");
  if (await confirm.count()) await confirm.getByRole("button", { name: "取消" }).click();
  if (await dialog().count()) await page().click('[aria-label="关闭设置"]');
  await until(page(), () => !document.querySelector(".modal-backdrop"));
  if ((await page().evaluate(() => document.querySelector(".app-shell")?.dataset.screen)) !== "settings") await showScreen(app, "settings");
}

async function openTools() {
  await openSettings();
  await until(page(), () => !!document.querySelector(".settings-more"));
  if ((await page().locator(".settings-more").getAttribute("aria-expanded")) !== "true") await page().click(".settings-more");
}

async function closeDialog() {
  if (await dialog().count()) await page().click('[aria-label="关闭设置"]');
  await until(page(), () => !document.querySelector(".settings-dialog"));
}

async function setDraftFolder(text) {
  await page().evaluate((value) => window.__kanvoTest.frame().setDraftOutputText(value), text);
}

describe("the screen", () => {
  test("cards, pills, guides and the more-tools list", async () => {
    const { mp4 } = fixtureMedia();
    for (const name of ["setting-help", "ai-editing-help"]) {
      app.service.addFile(`/media/${name}.mp4`, { body: fs.readFileSync(mp4), contentType: "video/mp4" });
    }
    await openSettings();
    assert.equal(await page().locator(".settings-lead").textContent(), "目录、缓存、更新和安装选项会集中放在这里。");
    assert.equal(await pill("剪映路径设置"), "待完善");
    assert.equal(await pill("启动 AI 剪辑"), "已开启");
    assert.equal(await page().locator(".settings-tools").count(), 0);
    await screenshotsBothWays(app, "settings", "collapsed");

    // Each guide button opens its video; pressing the open one closes it.
    await button("启动 AI 教程 (15秒)").click();
    const source = () => page().evaluate(() => document.querySelector(".settings-guide-video video")?.getAttribute("src") ?? "");
    assert.match(await source(), /\/media\/ai-editing-help\.mp4$/);
    assert.equal(await button("启动 AI 教程 (15秒)").getAttribute("aria-pressed"), "true");
    await button("播放教程视频").click();
    await button("暂停教程视频").waitFor();
    await button("暂停教程视频").click();
    await button("播放教程视频").waitFor();
    await button("剪映路径教程 (65秒)").click();
    assert.match(await source(), /\/media\/setting-help\.mp4$/);
    await button("剪映路径教程 (65秒)").click();
    assert.equal(await page().locator(".settings-guide-video").count(), 0);

    await page().click(".settings-more");
    assert.equal(await page().locator(".settings-more-state").textContent(), "收起");
    assert.equal(await pill("缓存与临时文件"), "未检测");
    assert.equal(await pill("重置本地数据"), "危险操作");
    assert.equal(await pill("导入剪映预设"), "可导入");
    assert.equal(await pill("深色主题"), "未开启");
    await page().getByRole("switch", { name: "开启深色主题" }).click();
    await page().getByRole("switch", { name: "关闭深色主题" }).waitFor();
    assert.equal(await pill("深色主题"), "已开启");
    await page().getByRole("switch", { name: "关闭深色主题" }).click();
    await screenshotsBothWays(app, "settings", "tools-open");
  });
});

describe("folders", () => {
  test("the editor's User Data folder is located, a folder without presets is refused, an empty draft folder clears", async () => {
    await openSettings();
    await card("剪映路径设置").locator("button").click();
    const presetField = dialog().getByRole("textbox", { name: "预设保存位置" });
    const userData = path.join(app.fixture.localAppData, "JianyingPro", "User Data");
    await presetField.fill(userData);
    await dialog().locator(".settings-section").nth(1).getByRole("button", { name: "保存", exact: true }).click();
    await waitFor(notice, "已自动定位到剪映组合预设目录，并重新扫描。");
    assert.equal(await presetField.inputValue(), combinationDir(app.fixture));
    assert.equal(await page().evaluate(() => window.__kanvoTest.client.settings.read("molan.customPresetDir")), combinationDir(app.fixture));

    const typed = `${root("no-presets")} `;
    await presetField.fill(typed);
    await dialog().locator(".settings-section").nth(1).getByRole("button", { name: "保存", exact: true }).click();
    await waitFor(errorLine, "未检测到剪映组合预设目录，请选择包含 Combination\\Presets 的剪映预设根目录，或直接选择 Combination\\Presets。");
    assert.equal(await presetField.inputValue(), typed);
    await screenshotsBothWays(app, "settings", "dialog-presetDir");
    await presetField.fill(combinationDir(app.fixture));
    await dialog().locator(".settings-section").nth(1).getByRole("button", { name: "保存", exact: true }).click();
    await waitFor(notice, "剪映预设目录已保存，已重新扫描。");

    const draftField = dialog().getByRole("textbox", { name: "草稿保存位置" });
    await draftField.fill("   ");
    await dialog().locator(".settings-section").nth(0).getByRole("button", { name: "保存", exact: true }).click();
    await waitFor(notice, "已清空剪映草稿目录。");
    assert.equal(await page().evaluate(() => window.__kanvoTest.client.settings.read("molan.draftOutputDir")), "");
    await dialog().locator(".settings-section").nth(0).getByRole("button", { name: "打开目录", exact: true }).click();
    await waitFor(errorLine, "请先填写剪映草稿目录。");
    await closeDialog();
    await openTools();
    assert.equal(await pill("模板测试工具"), "需设置草稿目录");
    assert.equal(await pill("剪映路径设置"), "待完善");

    await card("剪映路径设置").locator("button").click();
    await draftField.fill(root("drafts"));
    await dialog().locator(".settings-section").nth(0).getByRole("button", { name: "保存", exact: true }).click();
    await waitFor(notice, "剪映草稿目录已保存。");
    await dialog().locator(".settings-section").nth(1).getByRole("button", { name: "打开目录", exact: true }).click();
    await eventually(() => readOpened(app.fixture.openedLog).includes(combinationDir(app.fixture)));
    await closeDialog();
    assert.equal(await pill("剪映路径设置"), "已设置");
    assert.equal(await pill("模板测试工具"), "可测试");
  });

  test("the open dialog survives leaving the screen", async () => {
    await openSettings();
    await card("启动 AI 剪辑").locator("button").click();
    // The dialog covers the rail; another screen opens from elsewhere (the preset prompt's 去设置 and the like).
    await page().evaluate(() => window.__kanvoTest.frame().navigate("about"));
    await until(page(), () => document.querySelector(".app-shell")?.dataset.screen === "about");
    assert.equal(await dialog().count(), 0);
    await showScreen(app, "settings");
    assert.equal(await dialog().locator("h2").textContent(), "启动 AI 剪辑");
    await closeDialog();
  });
});

describe("cache cleanup", () => {
  const dataDir = (...parts) => path.join(app.fixture.appData, ...parts);
  const SEEDED = ["updates", "template-tests", "ai-editing-requests", "backups", "ai-editing-workbench"];
  const seed = () => SEEDED.forEach((name) => fs.mkdirSync(dataDir(name, "x"), { recursive: true }));
  const contextFile = () => dataDir("agent-context.json");

  async function openCache() {
    await openTools();
    await card("缓存与临时文件").locator("button").click();
    await dialog().waitFor();
  }

  async function clearWith() {
    await inDialog("准备清理").click();
    await page().locator(".confirm-dialog").waitFor();
    await page().locator(".confirm-dialog").getByRole("button", { name: "确认清理" }).click();
    await until(page(), () => !document.querySelector(".confirm-dialog"));
    await app.bridgeIdle();
  }

  test("unticking the agent context and ticking backups sends exactly those ticks and leaves the context file", async () => {
    await eventually(() => fs.existsSync(contextFile()));
    seed();
    const before = fs.statSync(contextFile()).mtimeMs;
    const text = fs.readFileSync(contextFile(), "utf8");
    await openCache();
    await dialog().getByLabel("Agent 上下文索引").uncheck();
    await dialog().getByLabel("备份文件").check();
    await inDialog("准备清理").click();
    await screenshotsBothWays(app, "settings", "confirm-cache");
    await page().locator(".confirm-dialog").getByRole("button", { name: "确认清理" }).click();
    await until(page(), () => !document.querySelector(".confirm-dialog"));
    await app.bridgeIdle();
    const [call] = await app.harness.commands("clear_cache");
    assert.deepEqual(call.args.options, {
      update_packages: true, preset_temp_files: true, runtime_downloads: true, template_tests: true,
      ai_editing_requests: true, agent_context: false, workbench_records: false, backups: true,
    });
    assert.equal(await notice(), call.value);
    assert.deepEqual(await app.harness.commands("save_agent_context_file"), []);
    assert.equal(fs.readFileSync(contextFile(), "utf8"), text);
    assert.equal(fs.statSync(contextFile()).mtimeMs, before);
    assert.equal(fs.existsSync(dataDir("backups", "x")), false);
    assert.equal(fs.existsSync(dataDir("ai-editing-workbench", "x")), true);
    // The data folder is known now: on the card and in the dialog.
    assert.equal(await dialog().locator(".settings-path").textContent(), app.fixture.appData);
    await closeDialog();
    assert.equal(await pill("缓存与临时文件"), "可管理");
  });

  test("the defaults remove the listed folders and write the context file again", async () => {
    seed();
    await app.harness.clearLog();
    await openCache();
    await screenshotsBothWays(app, "settings", "dialog-cache");
    await clearWith();
    for (const name of ["updates", "template-tests", "ai-editing-requests"]) assert.equal(fs.existsSync(dataDir(name, "x")), false, name);
    for (const name of ["backups", "ai-editing-workbench"]) assert.equal(fs.existsSync(dataDir(name, "x")), true, name);
    await eventually(async () => (await app.harness.commands("save_agent_context_file")).length === 1);
    await eventually(() => fs.existsSync(contextFile()));
    await closeDialog();
  });

  test("with nothing ticked both cleanup buttons are disabled", async () => {
    await openCache();
    for (const option of await dialog().locator('input[type="checkbox"]').all()) await option.uncheck();
    assert.equal(await inDialog("准备清理").isDisabled(), true);
    await dialog().getByLabel("备份文件").check();
    await inDialog("准备清理").click();
    const confirm = page().locator(".confirm-dialog").getByRole("button", { name: "确认清理" });
    // The confirmation covers the ticks; with its one tick removed behind it, it cannot confirm.
    await page().evaluate(() => {
      const box = [...document.querySelectorAll(".settings-dialog input[type=checkbox]")].find((b) => b.checked);
      box?.click();
    });
    await until(page(), () => document.querySelector(".confirm-dialog .button.danger")?.disabled === true);
    assert.equal(await confirm.isDisabled(), true);
    await page().locator(".confirm-dialog").getByRole("button", { name: "取消" }).click();
    await closeDialog();
  });
});

describe("local-data reset", () => {
  test("nothing ticked cannot be prepared; a reset of the FFmpeg runtime removes it and the pills follow", async () => {
    const origin = app.service.origins[0];
    app.service.addFile("/down/ffmpeg-linux.zip", { body: ffmpegZip(), contentType: "application/zip" });
    app.service.scenario({ method: "GET", path: "/api/app/ffmpeg-runtime",
      json: { enabled: true, download_url: `${origin}/down/ffmpeg-linux.zip`, sha256: "", version: "6.1", size_bytes: 0 } });
    assert.equal(await page().evaluate(() => window.__kanvoTest.sucai.installFfmpegRuntime()), true);
    const runtime = path.join(app.fixture.appData, "runtime", "ffmpeg");
    assert.equal(fs.existsSync(runtime), true);

    await openSettings();
    await app.harness.clearLog();
    await card("启动 AI 剪辑").locator("button").click();
    const ffmpegPill = () => dialog().locator(".runtime-row", { has: page().locator('.runtime-row-title:text-is("视频处理组件")') }).locator(".state-pill").textContent();
    await waitFor(ffmpegPill, "已安装");
    // Opening the dialog asks for the material, FFmpeg and AI runtime status afresh; one video component row.
    await eventually(async () => (await app.harness.commands("get_ffmpeg_runtime_status")).length > 0);
    await eventually(async () => (await app.harness.commands("get_ai_runtime_status")).length > 0);
    assert.equal(await dialog().getByText("视频处理组件", { exact: true }).count(), 1);
    await screenshotsBothWays(app, "settings", "dialog-aiEditing");
    await closeDialog();

    await openTools();
    await card("重置本地数据").locator("button").click();
    assert.equal(await inDialog("准备重置").isDisabled(), true);
    await dialog().getByLabel("删除：FFmpeg 运行环境").check();
    await screenshotsBothWays(app, "settings", "dialog-resetData");
    await inDialog("准备重置").click();
    await screenshotsBothWays(app, "settings", "confirm-reset");
    await app.harness.clearLog();
    await page().locator(".confirm-dialog").getByRole("button", { name: "确认重置" }).click();
    await until(page(), () => !document.querySelector(".confirm-dialog") && !document.querySelector(".settings-dialog"));
    const [call] = await app.harness.commands("reset_local_data");
    assert.equal(Object.entries(call.args.options).filter(([, on]) => on).map(([key]) => key).join(), "ffmpeg_runtime");
    assert.equal(await notice(), call.value);
    assert.equal(fs.existsSync(runtime), false);
    await eventually(async () => (await app.harness.commands("get_ffmpeg_runtime_status")).length > 0);
    await eventually(async () => (await app.harness.commands("get_ai_runtime_status")).length > 0);
    await until(page(), () => window.__kanvoTest.sucai.getState().ffmpegRuntimeStatus?.installed === false);

    await card("启动 AI 剪辑").locator("button").click();
    await waitFor(ffmpegPill, "未安装");
    await closeDialog();
    // The ticks start off again.
    await card("重置本地数据").locator("button").click();
    assert.equal(await dialog().getByLabel("删除：FFmpeg 运行环境").isChecked(), false);
    await closeDialog();
  });
});

describe("preset import", () => {
  test("a window drop imports through the preset actions and lists the results", async () => {
    const zip = presetZip(app.fixture.root, "导入预设");
    await openTools();
    await card("导入剪映预设").locator("button").click();
    await dialog().waitFor();
    await app.harness.injectDrop("enter", [zip]);
    await until(page(), () => document.querySelector(".settings-drop")?.classList.contains("active"));
    await app.harness.injectDrop("drop", [zip]);
    await until(page(), () => document.querySelectorAll(".import-result-row").length === 1);
    assert.equal(await page().locator(".settings-drop.active").count(), 0);
    const [call] = await app.harness.commands("install_imported_presets");
    assert.deepEqual(call.args.paths, [zip]);
    await screenshotsBothWays(app, "settings", "dialog-importPresets");
    await closeDialog();
    assert.equal(await pill("导入剪映预设"), "1 条记录");
  });
});

describe("template packing and testing", () => {
  async function openTest() {
    await setDraftFolder(root("drafts"));
    await openTools();
    await card("模板测试工具").locator("button").click();
    await dialog().waitFor();
    await inDialog("爆款模板").click();
  }
  const field = (label) => dialog().getByLabel(label, { exact: true });

  // A drop inside the page, as the web view delivers one: a uri-list with a comment line.
  async function pageDrop(uriList) {
    await page().evaluate((list) => {
      const zone = document.querySelectorAll(".settings-dialog .settings-drop")[1];
      const data = new DataTransfer();
      data.setData("text/uri-list", list);
      zone.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    }, uriList);
  }

  test("a dropped ZIP fills only the template path, a dropped folder the pack folder too", async () => {
    await openTest();
    await field("模板文件夹目录").fill("");
    const zipUrl = `file://${encodeURI(root("templates", "some zip.ZIP"))}`;
    await pageDrop(`# from the file manager\n${zipUrl}\n`);
    await waitFor(() => field("模板路径").inputValue(), root("templates", "some zip.ZIP"));
    assert.equal(await field("模板文件夹目录").inputValue(), "");
    await app.harness.injectDrop("drop", [root("templates", "new_test1")]);
    await waitFor(() => field("模板文件夹目录").inputValue(), root("templates", "new_test1"));
    assert.equal(await field("模板路径").inputValue(), root("templates", "new_test1"));
    await closeDialog();
  });

  test("packing writes the ZIP beside the folder and fills the test's path; 15 missing resources list 12", async () => {
    await openTest();
    await field("模板文件夹目录").fill(root("templates", "new_test1"));
    await inDialog("生成 zip").click();
    await until(page(), () => !!document.querySelector(".settings-dialog .settings-result"));
    const zip = root("templates", "new_test1.zip");
    assert.equal(fs.existsSync(zip), true);
    assert.equal(await field("模板路径").inputValue(), zip);
    const [call] = await app.harness.commands("pack_template_folder");
    assert.equal(await notice(), call.value.message);
    await screenshotsBothWays(app, "settings", "pack-ok", () => dialog().locator(".settings-result").scrollIntoViewIfNeeded());

    await field("模板文件夹目录").fill(root("templates", "missing15"));
    assert.equal(await dialog().locator(".settings-result").count(), 0);
    await inDialog("生成 zip").click();
    await until(page(), () => !!document.querySelector(".settings-dialog .settings-result.error"));
    assert.equal(await dialog().locator(".settings-missing code").count(), 12);
    assert.match(await dialog().locator(".settings-missing").textContent(), /^缺失资源 15 个：.*还有 3 个未显示$/);
    assert.equal(await dialog().locator(".settings-result-state").textContent(), "检查");
    await screenshotsBothWays(app, "settings", "pack-missing", () => dialog().locator(".settings-result").scrollIntoViewIfNeeded());
    await closeDialog();
  });

  test("a video test without an SRT is refused before any command", async () => {
    await openTest();
    await inDialog("视频模板").click();
    await field("模板路径").fill(root("templates", "new_test1"));
    await field("测试视频 MP4").fill(fixtureMedia().mp4);
    await field("测试字幕 SRT").fill("  ");
    await inDialog("生成测试草稿").click();
    await waitFor(errorLine, "视频模板测试需要填写测试字幕 SRT。");
    await app.bridgeIdle();
    assert.deepEqual(await app.harness.commands("test_template_zip"), []);
    await inDialog("爆款模板").click();
    await closeDialog();
  });

  test("a hot-template test shows the report's counts and opens its three folders", async () => {
    await openTest();
    await field("模板路径").fill(root("templates", "new_test1"));
    await inDialog("生成测试草稿").click();
    await until(page(), () => !!document.querySelector(".settings-test-result"));
    const [call] = await app.harness.commands("test_template_zip");
    assert.equal(call.args.input.draftOutputDir, root("drafts"));
    assert.equal(call.args.input.mp4File, null);
    const answer = call.value;
    assert.equal(answer.ok, true, JSON.stringify(answer));
    const report = JSON.parse(fs.readFileSync(answer.report_file, "utf8"));
    const cells = await dialog().locator(".settings-result-grid div").evaluateAll((nodes) =>
      nodes.map((node) => [node.querySelector("dt").textContent, node.querySelector("dd").textContent]));
    const counts = report.counts;
    assert.deepEqual(cells, [
      ["文字位", String(counts.text_slot_count ?? counts.title_slot_count ?? 0)],
      ["素材位", String(counts.media_slot_count)],
      ["字幕样式", String(counts.subtitle_style_count ?? 0)],
      ["资源缺失", String(counts.resource_missing_count)],
      ["素材池", `${counts.source_material_count}${counts.material_reused ? " 复用" : ""}`],
    ]);
    assert.equal(await notice(), "测试草稿已生成，请打开剪映查看实际效果。");
    assert.equal(await dialog().locator(".settings-test-result .settings-result-state").textContent(), answer.template_slug);
    await screenshotsBothWays(app, "settings", "test-ok", () => dialog().locator(".settings-test-result").scrollIntoViewIfNeeded());

    // One button at a time: each open runs the desktop's handler on its own, so three at once may log
    // in any order.
    const buttons = [["打开草稿目录", answer.draft_dir], ["打开模板目录", answer.template_dir], ["打开报告目录", path.dirname(answer.report_file)]];
    for (const [name, folder] of buttons) {
      const opened = readOpened(app.fixture.openedLog).length;
      await inDialog(name).click();
      const line = await eventually(() => {
        const all = readOpened(app.fixture.openedLog);
        return all.length > opened && all[opened];
      });
      assert.equal(line, folder, name);
    }
    assert.equal(fs.existsSync(answer.draft_dir), true);
    await closeDialog();
  });

  test("a failing test shows the backend's text and keeps what was typed", async () => {
    fs.writeFileSync(behaviourFile, JSON.stringify({ exit: 1, stdout: JSON.stringify({ ok: false, message: "core 组装失败" }) }));
    try {
      await openTest();
      await field("模板路径").fill(root("templates", "new_test1"));
      const media = path.dirname(fixtureMedia().jpg);
      await field("素材文件夹").fill(media);
      await inDialog("生成测试草稿").click();
      const call = await eventually(async () => (await app.harness.commands("test_template_zip"))[0]);
      await app.bridgeIdle();
      // The core's exit status fails the command with the core's own message.
      assert.equal(call.ok, false, JSON.stringify(call));
      assert.equal(call.error, "core 组装失败");
      await waitFor(errorLine, call.error);
      assert.equal(await dialog().locator(".settings-test-result").count(), 0);
      assert.equal(await field("模板路径").inputValue(), root("templates", "new_test1"));
      assert.equal(await field("素材文件夹").inputValue(), media);
      await screenshotsBothWays(app, "settings", "test-failing");
      await closeDialog();
    } finally {
      fs.writeFileSync(behaviourFile, JSON.stringify({ write_draft: true, draft_name: "测试草稿" }));
    }
  });
});
