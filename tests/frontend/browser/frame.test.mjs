// The application frame in Chromium against the real backend: every rail screen at both widths
// and themes, the window operations in the emulated window, the restart command, the
// agent-context push and poll, and download progress over the real event road.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { artifactsDir, eventually, HEIGHT, showScreen, until, useApp } from "./lib/app.mjs";
import { loginToken } from "../../support/fake_service/service.mjs";

const app = useApp();

const RAIL_SCREENS = ["home", "videoTemplates", "hotTemplates", "sucai", "discover", "local", "settings", "account",
  "share", "about"];

const frame = (body, arg) => app.page.evaluate(body, arg);


describe("frame screens", () => {
  test("every rail screen shows its title bar at 660 and 420 wide, light and dark", async () => {
    const dir = artifactsDir();
    fs.mkdirSync(dir, { recursive: true });
    for (const theme of ["light", "dark"]) {
      await frame((dark) => window.__kanvoTest.frame().setDarkTheme(dark), theme === "dark");
      for (const width of [660, 420]) {
        await app.page.setViewportSize({ width, height: HEIGHT });
        for (const id of RAIL_SCREENS) {
          await showScreen(app, id);
          const layout = await frame(() => ({
            theme: document.querySelector(".app-shell").dataset.theme,
            title: document.querySelector(".title-text")?.textContent ?? "",
            active: [...document.querySelectorAll(".rail-button.active")].map((b) => b.dataset.screen),
            overflow: document.documentElement.scrollWidth > window.innerWidth,
          }));
          assert.equal(layout.theme, theme);
          assert.deepEqual(layout.active, [id]);
          assert.equal(layout.overflow, false, `${id} overflows at ${width}`);
          await app.page.screenshot({ path: path.join(dir, `${id}-frame-${width}-${theme}.png`) });
        }
      }
    }
    await frame(() => window.__kanvoTest.frame().setDarkTheme(false));
    await app.page.setViewportSize({ width: 660, height: HEIGHT });
    await showScreen(app, "home");
  });

  test("on Linux the home title bar has no title and no minimise or hide button", async () => {
    await showScreen(app, "home");
    const bar = await frame(() => ({
      bar: !!document.querySelector(".title-bar"),
      title: !!document.querySelector(".title-text"),
      actions: [...document.querySelectorAll(".window-actions button")].map((b) => b.getAttribute("aria-label")),
    }));
    assert.deepEqual(bar, { bar: true, title: false, actions: ["恢复窄窗口", "置顶"] });
    const log = await app.harness.log();
    assert.equal(log.commands.filter((c) => c.command === "get_runtime_platform").length, 0,
      "the platform was asked once, before this test");
  });

  test("the theme survives a reload", async () => {
    await frame(() => window.__kanvoTest.frame().setDarkTheme(true));
    await app.reload();
    await until(app.page, () => document.querySelector(".app-shell")?.dataset.theme === "dark");
    assert.equal(await frame(() => localStorage.getItem("molan.theme")), "dark");
    await frame(() => window.__kanvoTest.frame().setDarkTheme(false));
  });
});

describe("window", () => {
  test("the window mode and the pin change the emulated window and are logged", async () => {
    await until(app.page, () => !!document.querySelector('[aria-label="恢复窄窗口"]'));
    await app.page.click('[aria-label="恢复窄窗口"]');
    await until(app.page, () => !!document.querySelector('[aria-label="放大窗口"]'));
    let state = await app.harness.windowState();
    assert.deepEqual([state.width, state.height], [420, 655]);
    assert.equal(await frame(() => localStorage.getItem("molan.windowWide")), "false");
    assert.equal(await frame(() => document.querySelector(".app-shell").classList.contains("is-wide")), false);
    await app.page.click('[aria-label="放大窗口"]');
    await until(app.page, () => document.querySelector(".app-shell").classList.contains("is-wide"));
    await app.page.click('[aria-label="置顶"]');
    await until(app.page, () => !!document.querySelector('[aria-label="取消置顶"]'));
    state = await app.harness.windowState();
    assert.deepEqual([state.width, state.keep_above], [660, true]);
    await app.page.click('[aria-label="取消置顶"]');
    await until(app.page, () => !!document.querySelector('[aria-label="置顶"]'));
    // The restore after the page's load may come first; then the user's four operations.
    const log = await app.harness.log();
    const changes = log.shell.filter((e) => e.operation.startsWith("window.set_")).map((e) => e.args);
    assert.deepEqual(changes.slice(-4), [
      { width: 420, height: 655 }, { width: 660, height: 655 }, { value: true }, { value: false },
    ]);
    assert.ok(changes.slice(0, -4).every((args) => args.width === 660 && args.height === 655), JSON.stringify(changes));
    assert.equal((await app.harness.windowState()).keep_above, false);
  });

  test("a mouse-down on the rail background drags the window, one on a rail button does not", async () => {
    const before = (await app.harness.windowState()).window_drags;
    const nav = await app.page.locator(".rail-main").boundingBox();
    await app.page.mouse.move(nav.x + nav.width / 2, nav.y + nav.height - 4);
    await app.page.mouse.down();
    await app.page.mouse.up();
    await eventually(async () => (await app.harness.windowState()).window_drags === before + 1);
    await app.page.locator('.rail [data-screen="settings"]').dispatchEvent("mousedown", { button: 0 });
    await app.page.click('.rail [data-screen="home"]');
    await app.page.click(".drag-zone", { button: "right" });
    const log = await app.harness.log();
    assert.equal(log.shell.filter((e) => e.operation === "window.start_dragging").length, 1);
    assert.equal((await app.harness.windowState()).window_drags, before + 1);
  });
});

describe("restart", () => {
  test("the confirmation runs the real command and shows its notice", async () => {
    await app.page.click('[aria-label="打开/重启剪映"]');
    const dialog = app.page.locator('[role="dialog"]');
    assert.equal(await dialog.locator("h2").textContent(), "打开/重启剪映");
    await dialog.locator("button", { hasText: "确认" }).click();
    await until(app.page, () => document.querySelector(".notice-line")?.textContent === "当前系统暂不支持自动重启剪映，请手动重启。");
    assert.equal(await dialog.count(), 0);
    const log = await app.harness.log();
    assert.deepEqual(log.commands.filter((c) => c.command === "restart_jianying").map((c) => c.ok), [true]);
    await app.page.click('[aria-label="关闭提示"]');
  });
});

describe("agent API context", () => {
  test("a push reaches get_agent_api_context, which never answers with the token", async () => {
    const token = loginToken();
    const saved = await frame((t) => __settle(window.__kanvoTest.client.session.saveLogin(t)), token);
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await frame(() => {
      const f = window.__kanvoTest.frame();
      f.setAiEditingEnabled(false);
      f.setDraftOutputText("/tmp/剪映草稿 ");
    });
    const context = await until(app.page, () => {
      const c = window.__kanvoTest.frame().agentContext;
      return c && c.ai_editing_enabled === false && c.draft_output_dir === "/tmp/剪映草稿" && c.authenticated === true && c;
    });
    assert.deepEqual(context.api_base_urls, app.service.origins);
    await app.bridgeIdle();
    const log = await app.harness.log();
    // The push that carried both changes (pushes of the steps between may be answered in any order).
    const push = log.commands.find((c) => c.command === "update_agent_api_context" &&
      c.args.input.ai_editing_enabled === false && c.args.input.draft_output_dir === "/tmp/剪映草稿 ");
    assert.ok(push, JSON.stringify(log.commands.map((c) => c.command)));
    assert.equal(push.args.input.auth_token, token);
    // The loaded AI-preset index (none stored: the empty one) goes with every push.
    assert.deepEqual(push.args.input.ai_preset_index, { schema_version: 2, enabled_preset_ids: [], presets: [] });
    const reads = log.commands.filter((c) => c.command === "get_agent_api_context");
    assert.ok(reads.length > 0);
    for (const read of reads) assert.ok(!JSON.stringify(read.value).includes(token), "the token came back");
    assert.ok(!JSON.stringify(context).includes(token));
    await frame(() => window.__kanvoTest.frame().setAiEditingEnabled(true));
  });

  test("the context is read again every 5 s", async () => {
    await app.page.clock.pauseAt(await frame(() => Date.now() + 1000));
    // A read the jump set off lands before the log is cleared.
    await app.bridgeIdle();
    await app.harness.clearLog();
    const reads = async () => (await app.harness.commands("get_agent_api_context")).length;
    // The jump's read may not have been sent yet when the log was cleared: count from what is
    // there once the bridge is idle. With the clock held, nothing more is read; any 5 s of page
    // time hold exactly one read.
    await app.bridgeIdle();
    const base = await reads();
    assert.ok(base <= 1, `${base} reads after the jump`);
    await app.bridgeIdle();
    assert.equal(await reads(), base);
    await app.page.clock.runFor(5000);
    await eventually(async () => (await reads()) === base + 1);
    await app.page.clock.runFor(10000);
    await eventually(async () => (await reads()) === base + 3);
    await app.bridgeIdle();
    assert.equal(await reads(), base + 3);
    await app.page.clock.resume();
  });
});

describe("download progress", () => {
  test("a pushed event reaches the install step's progress through the harness's event road", async () => {
    const payload = { download_id: "layout-1", label: "下载画面版式资源包", downloaded_bytes: 3 * 1048576,
      total_bytes: 6 * 1048576, attempt: 1, stage: "downloading", message: null };
    await app.harness.emit("resource-download-progress", payload);
    const entry = await until(app.page, () => window.__kanvoTest.frame().progress.layout);
    assert.deepEqual(entry, payload);
    await frame(() => window.__kanvoTest.frame().setInstalling("layout", true));
    await until(app.page, () => document.querySelector(".progress-line")?.textContent
      === "下载画面版式资源包：3.0 MB / 6.0 MB · 50%");
    // A second chunk at once is throttled; a verifying one is not.
    await app.harness.emit("resource-download-progress", { ...payload, downloaded_bytes: 4 * 1048576 });
    await app.harness.emit("resource-download-progress", { ...payload, stage: "verifying", downloaded_bytes: 6 * 1048576 });
    await until(app.page, () => window.__kanvoTest.frame().progress.layout.stage === "verifying");
    assert.equal(await frame(() => document.querySelector(".progress-line").textContent), "下载画面版式资源包：已下载 6.0 MB，正在校验…");
    await frame(() => window.__kanvoTest.frame().setInstalling("layout", false));
  });
});

