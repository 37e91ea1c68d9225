// The material library screen against the real backend: fixture libraries through the real
// commands and the material builder; drops through the harness and synthetic web drops; the
// folder dialog, the clipboard and slow commands routed or answered by the runner.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { eventually, screenshotsBothWays, showScreen, until, useApp } from "./lib/app.mjs";
import { buildMaterials, invokeBackend } from "../../support/web_fixtures/materials.mjs";

const app = useApp();

const SELECTED = "molan.sucai.selectedLibraryId";
const POLICY = "molan.sucai.matchingPolicy";

const button = (name) => app.page.getByRole("button", { name, exact: true });
const tab = (name) => app.page.getByRole("tab", { name, exact: true });
const text = () => app.page.evaluate(() => document.body.innerText);
const shows = (wanted) => until(app.page, (t) => document.body.innerText.includes(t), wanted);
const stored = (key) => app.page.evaluate((k) => localStorage.getItem(k), key);
const dialogOpen = () => app.page.evaluate(() => !!document.querySelector('[role="dialog"]'));

async function resetLibraries() {
  const status = await invokeBackend(app.harness, "get_sucai_db_status");
  for (const library of status.libraries) await invokeBackend(app.harness, "delete_sucai_library", { libraryId: library.id });
  await app.harness.clearLog();
}

// Opens the screen on a fresh page at its home (a panel a failed test left open goes too).
async function openScreen() {
  await app.page.evaluate(() => window.__kanvoTest.sucai.selectSucaiLibrary(""));
  await app.reload();
  await showScreen(app, "sucai");
  await until(app.page, () => !!document.querySelector(".sucai-tabs"));
}

async function enter(name) {
  await app.page.locator(".sucai-card", { hasText: name }).getByRole("button", { name: "进入素材库" }).click();
  await until(app.page, () => !!document.querySelector(".sucai-detail-head"));
}

async function webDrop(data) {
  await app.page.evaluate((entries) => {
    const transfer = new DataTransfer();
    for (const [kind, value] of Object.entries(entries)) transfer.setData(kind, value);
    const zone = document.querySelector(".sucai-drop");
    for (const type of ["dragenter", "dragover", "drop"]) {
      zone.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
    }
  }, data);
}

describe("library home and detail", () => {
  test("cards, entering and leaving, the default button and the screenshots of home and detail", async () => {
    await resetLibraries();
    await openScreen();
    await shows("还没有素材库");
    await screenshotsBothWays(app, "sucai", "home-empty");

    await buildMaterials(app.harness, [
      { name: "城市夜景", materials: 10, analyzed: 10, embedded: 7 },
      { name: "旅行素材", sources: 3 },
    ]);
    await button("刷新").click();
    await shows("待更新索引 3 个");
    const body = await text();
    assert.ok(body.includes("待整理 3 个"));
    assert.ok(body.includes("10 个正式素材 / 0 个待整理"));
    await app.page.locator(".sucai-card", { hasText: "城市夜景" }).getByRole("button", { name: "设为默认" }).click();
    await until(app.page, () => document.querySelector('.sucai-card [aria-pressed="true"]')?.textContent === "默认素材库");
    await screenshotsBothWays(app, "sucai", "home");

    await enter("旅行素材");
    assert.notEqual(await stored(SELECTED), null);
    // Pending sources and no materials: analysis is still offered.
    assert.equal(await button("开始分析").isDisabled(), false);
    await button("返回素材库").click();
    await until(app.page, () => document.querySelectorAll(".sucai-card").length === 2);
    assert.equal(await stored(SELECTED), null);
    // A selection made past the home page (the search results) is left by "设置" too.
    await app.page.evaluate(() => {
      const sucai = window.__kanvoTest.sucai;
      sucai.selectSucaiLibrary(sucai.getState().sucaiDbStatus.libraries[0].id);
    });
    assert.notEqual(await stored(SELECTED), null);
    await tab("设置").click();
    await shows("当前保存目录");
    assert.equal(await stored(SELECTED), null);
    await tab("我的素材库").click();

    await enter("城市夜景");
    await button("更多").click();
    await until(app.page, () => document.querySelector('[role="menu"]')?.getAttribute("aria-label") === "素材库更多操作");
    await screenshotsBothWays(app, "sucai", "detail-menu");
  });

  test("the menu closes on leave, focus out, Escape, an outside press and a library change", async () => {
    await resetLibraries();
    await buildMaterials(app.harness, [{ name: "菜单", materials: 1 }, { name: "其他" }]);
    await openScreen();
    await enter("菜单");
    const menuOpen = () => app.page.evaluate(() => !!document.querySelector('[role="menu"]'));
    const more = button("更多");

    await more.hover();
    await until(app.page, () => !!document.querySelector('[role="menu"]'));
    await app.page.mouse.move(400, 620);
    await until(app.page, () => !document.querySelector('[role="menu"]'));

    // Focus inside keeps it open when the pointer leaves.
    await more.click();
    await app.page.mouse.move(400, 620);
    await app.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    assert.equal(await menuOpen(), true);
    await app.page.keyboard.press("Escape");
    await until(app.page, () => !document.querySelector('[role="menu"]'));
    assert.equal(await app.page.evaluate(() => document.activeElement?.textContent), "更多");

    await more.click();
    await app.page.keyboard.press("Tab");
    await app.page.keyboard.press("Tab");
    await app.page.keyboard.press("Tab");
    await app.page.keyboard.press("Tab");
    await until(app.page, () => !document.querySelector('[role="menu"]'));

    await more.click();
    assert.equal(await menuOpen(), true);
    await app.page.mouse.move(400, 620);
    await app.page.mouse.down();
    await app.page.mouse.up();
    await until(app.page, () => !document.querySelector('[role="menu"]'));

    await more.click();
    await app.page.evaluate(() => window.__kanvoTest.sucai.selectSucaiCollection("c-x"));
    await until(app.page, () => !document.querySelector('[role="menu"]'));
  });
});

describe("create panel", () => {
  test("asks for a name, keeps the panel on the backend's refusal and enters the new library", async () => {
    await resetLibraries();
    await openScreen();
    await button("创建素材库").first().click();
    await screenshotsBothWays(app, "sucai", "panel-create");
    await button("创建并进入详情页").click();
    await shows("请先填写素材库名称。");
    assert.deepEqual(await app.harness.commands("create_sucai_library"), []);

    const name = app.page.getByPlaceholder("云南旅游素材");
    await name.fill("///");
    await button("创建并进入详情页").click();
    await until(app.page, () => document.querySelector(".sucai-notice")?.textContent.includes("素材库名称不能只包含特殊字符。"));
    assert.equal(await name.inputValue(), "///");
    assert.equal(await dialogOpen(), true);

    await name.fill("云南");
    await button("创建并进入详情页").click();
    await until(app.page, () => !!document.querySelector(".sucai-detail-head") && !document.querySelector('[role="dialog"]'));
    assert.notEqual(await stored(SELECTED), null);
  });
});

describe("add panel", () => {
  test("drops, typed duplicates, web drops and the import result", async () => {
    await resetLibraries();
    const made = await buildMaterials(app.harness, [{ name: "导入" }]);
    const folder = path.join(made.libraries[0].root_path, "..", "..", "drop-source");
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, "a.mp4"), "x");
    await openScreen();
    await enter("导入");

    // Nothing lands while the panel is closed.
    await app.harness.injectDrop("drop", [folder]);
    await button("添加素材").click();
    const area = app.page.getByPlaceholder("等待拖入目录...");
    assert.equal(await area.inputValue(), "");

    await app.harness.injectDrop("enter");
    await until(app.page, () => !!document.querySelector(".sucai-drop.active"));
    await app.harness.injectDrop("drop", [folder]);
    await app.harness.injectDrop("drop", [folder]);
    await until(app.page, () => !document.querySelector(".sucai-drop.active"));
    await eventually(async () => (await area.inputValue()) === folder);
    await screenshotsBothWays(app, "sucai", "panel-add");

    await webDrop({ "text/uri-list": "file:///tmp/a%20b\nrelative/line" });
    assert.equal(await area.inputValue(), `${folder}\n/tmp/a b`);
    await webDrop({ "text/plain": "nothing here" });
    await shows("没有读取到路径，可以直接粘贴完整路径。");

    await area.fill(`${folder}\n${folder}`);
    await app.page.locator('[role="dialog"]').getByRole("button", { name: "添加素材" }).click();
    await shows("开始整理");
    const [call] = await app.harness.commands("import_sucai_materials");
    assert.deepEqual(call.args.sourcePaths, [folder, folder]);
    await shows("，跳过 1 个重复或无效素材。");
    await screenshotsBothWays(app, "sucai", "panel-add-result");

    await button("继续添加素材").click();
    await shows("上一批素材已添加，可以继续选择下一批。");
    assert.equal(await area.inputValue(), "");

    // Nothing skipped: the result reads without the skipped clause.
    const second = path.join(folder, "..", "drop-source-2");
    fs.mkdirSync(second, { recursive: true });
    fs.writeFileSync(path.join(second, "b.mp4"), "x");
    await area.fill(second);
    await app.page.locator('[role="dialog"]').getByRole("button", { name: "添加素材" }).click();
    await until(app.page, () => document.querySelector(".sucai-result")?.textContent === "已添加 1 个待整理素材。");
    await button("继续添加素材").click();

    // The library goes away past the screen: the backend's text, the paths kept.
    await area.fill("/tmp/late");
    await invokeBackend(app.harness, "delete_sucai_library", { libraryId: made.libraries[0].id });
    await app.page.locator('[role="dialog"]').getByRole("button", { name: "添加素材" }).click();
    await until(app.page, () => document.querySelector(".sucai-notice")?.textContent.includes("素材库不存在。"));
    assert.equal(await area.inputValue(), "/tmp/late");
  });

  test("a refused clipboard keeps the panel open without a success notice", async () => {
    await resetLibraries();
    await buildMaterials(app.harness, [{ name: "剪贴板", sources: 1 }]);
    await openScreen();
    await enter("剪贴板");
    app.expect(/HTTP 403: .*\/__shell\/clipboard\.write_text/);
    let refused = 0;
    await app.page.route("**/__shell/clipboard.write_text", (route) => {
      refused += 1;
      return route.fulfill({ status: 403, body: "" });
    });
    await app.page.evaluate(() => { document.execCommand = () => false; });
    try {
      await button("开始分析").click();
      await screenshotsBothWays(app, "sucai", "panel-organize");
      await app.page.locator('[role="dialog"]').getByRole("button", { name: "复制提示词" }).click();
      await eventually(() => refused === 1);
      // The text-area road runs right after the refusal; give its answer a turn to land.
      await app.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
      assert.equal(await dialogOpen(), true);
      assert.equal((await text()).includes("开始整理提示词已复制"), false);
    } finally {
      await app.page.unroute("**/__shell/clipboard.write_text");
    }
  });
});

describe("confirmations", () => {
  for (const kind of ["delete", "clear"]) {
    test(`the ${kind} confirmation holds both buttons while its command runs`, async () => {
      await resetLibraries();
      const made = await buildMaterials(app.harness, [{ name: "确认", sources: 2, materials: 1 }]);
      await openScreen();
      await enter("确认");
      const command = kind === "delete" ? "delete_sucai_library" : "clear_sucai_pending_sources";
      let release;
      const held = new Promise((resolve) => { release = resolve; });
      await app.page.route(`**/__ipc/${command}`, async (route) => {
        await held;
        await route.continue();
      });
      try {
        if (kind === "delete") {
          await button("更多").click();
          await app.page.getByRole("menuitem", { name: "删除此素材库" }).click();
        } else {
          await button("清除").click();
        }
        await screenshotsBothWays(app, "sucai", `confirm-${kind}`);
        await button(kind === "delete" ? "确认删除" : "确认清除").click();
        const busy = button(kind === "delete" ? "删除中" : "清除中");
        await until(app.page, () => document.querySelectorAll(".modal-foot button:disabled").length === 2);
        assert.equal(await busy.isDisabled(), true);
        await app.page.mouse.click(5, 5);
        assert.equal(await dialogOpen(), true);
        release();
        await until(app.page, () => !document.querySelector('[role="dialog"]'));
      } finally {
        await app.page.unroute(`**/__ipc/${command}`);
      }
      if (kind === "delete") {
        await until(app.page, () => !document.querySelector(".sucai-detail-head"));
        assert.equal(fs.existsSync(made.libraries[0].root_path), false);
      } else {
        await until(app.page, () => document.body.innerText.includes("待整理 0"));
      }
    });
  }
});

describe("settings page", () => {
  test("the folder dialog, a cancel, and a change without materials asks nothing", async () => {
    await resetLibraries();
    await openScreen();
    await tab("设置").click();
    const base = (await invokeBackend(app.harness, "get_sucai_storage_status")).library_base_dir;
    await app.harness.dialogAnswer(null);
    await button("更换目录").click();
    await eventually(async () => (await app.harness.shellCalls("dialog.open")).length === 1);
    const [asked] = await app.harness.shellCalls("dialog.open");
    assert.equal(asked.args.directory, true);
    assert.equal(asked.args.multiple, false);
    assert.equal(asked.args.defaultPath, base);
    assert.equal((await text()).includes("新保存目录"), false);

    const target = `${base}-moved-empty`;
    await app.harness.dialogAnswer(target);
    await button("更换目录").click();
    await shows("新保存目录");
    await button("保存目录").click();
    await until(app.page, () => !document.body.innerText.includes("新保存目录"));
    assert.equal(await dialogOpen(), false);
    assert.equal((await invokeBackend(app.harness, "get_sucai_storage_status")).library_base_dir, target);
  });

  test("with materials the move is confirmed, refused for a non-empty folder, then done", async () => {
    await resetLibraries();
    const made = await buildMaterials(app.harness, [{ name: "搬家", materials: 1 }]);
    await openScreen();
    await tab("设置").click();
    const base = (await invokeBackend(app.harness, "get_sucai_storage_status")).library_base_dir;
    const busyFolder = `${base}-busy`;
    fs.mkdirSync(busyFolder, { recursive: true });
    fs.writeFileSync(path.join(busyFolder, "keep.txt"), "x");
    await app.harness.dialogAnswer(busyFolder);
    await button("更换目录").click();
    await shows("新保存目录");
    await screenshotsBothWays(app, "sucai", "settings-new-folder");
    await button("开始更换目录").click();
    await shows("确认更换保存目录？");
    await screenshotsBothWays(app, "sucai", "confirm-storage");
    await button("确认移动").click();
    await until(app.page, () => document.querySelector('[role="dialog"]')?.textContent.includes("请选择一个空目录作为素材库保存位置"));

    await button("取消").click();
    const target = `${base}-moved`;
    await app.harness.dialogAnswer(target);
    await button("更换目录").click();
    await until(app.page, (t) => document.body.innerText.includes(t), target);
    await button("开始更换目录").click();
    await button("确认移动").click();
    await shows("素材库已复制到新的保存目录，数据库路径已同步更新。");
    await screenshotsBothWays(app, "sucai", "panel-storage-result");
    assert.equal(fs.existsSync(path.join(target, path.basename(made.libraries[0].root_path))), true);
    await button("知道了").click();
  });

  test("every policy change survives a reload; the usage clear waits for the confirm", async () => {
    await resetLibraries();
    await buildMaterials(app.harness, [{ name: "去重", materials: 2, usage: 3 }]);
    await openScreen();
    await tab("设置").click();
    await app.page.locator(".sucai-policy").click();
    await app.page.getByRole("radio", { name: /最近视频不重复/ }).check();
    await app.page.getByLabel("不重复范围").selectOption("20");
    await app.page.getByRole("radio", { name: /限制使用次数/ }).check();
    await app.page.getByLabel("最多使用次数").selectOption("3");
    await app.page.getByRole("radio", { name: /不自动匹配/ }).check();
    await screenshotsBothWays(app, "sucai", "panel-dedup");

    let asked = "";
    const answer = (accept) => app.page.once("dialog", (dialog) => {
      asked = dialog.message();
      return accept ? dialog.accept() : dialog.dismiss();
    });
    answer(false);
    await button("清空使用记录").click();
    await eventually(() => asked !== "");
    assert.equal(asked, "确定清空所有素材库的使用记录吗？这不会删除素材或分析数据。");
    assert.deepEqual(await app.harness.commands("clear_sucai_usage_history"), []);
    answer(true);
    await button("清空使用记录").click();
    await shows("已清空 3 条素材使用记录。");

    await button("开启素材去重").click();
    await app.reload();
    assert.deepEqual(JSON.parse(await stored(POLICY)), {
      enabled: false, mode: "limit", recent_video_count: 20, max_usage_count: 3, fallback: "manual",
    });
  });
});

describe("panels and the hint", () => {
  test("the guide and index panels, and the hint clears 3.6 s after it was last set", async () => {
    await resetLibraries();
    await buildMaterials(app.harness, [{ name: "索引", materials: 2, analyzed: 2 }]);
    await openScreen();
    await button("使用指南").click();
    await shows("素材库怎么用");
    await screenshotsBothWays(app, "sucai", "panel-guide");
    await button("关闭素材库面板").click();
    await enter("索引");
    await button("更多").click();
    await app.page.getByRole("menuitem", { name: "生成索引" }).click();
    await shows("为已整理好的素材生成智能索引，方便后续匹配使用。");
    await screenshotsBothWays(app, "sucai", "panel-embedding");
    await button("关闭素材库面板").click();
    await button("返回素材库").click();

    await button("创建素材库").first().click();
    await app.page.clock.pauseAt(await app.page.evaluate(() => Date.now() + 1000));
    try {
      await button("创建并进入详情页").click();
      await shows("请先填写素材库名称。");
      await app.page.clock.runFor(3000);
      await button("创建并进入详情页").click();
      await app.page.clock.runFor(3000);
      assert.equal(await app.page.evaluate(() => !!document.querySelector(".sucai-hint")), true);
      await app.page.clock.runFor(700);
      await until(app.page, () => !document.querySelector(".sucai-hint"));
    } finally {
      await app.page.clock.resume();
    }
  });
});
