// The home screen and the AI-editing environment in Chromium against the real runtime, layout,
// preset and workbench commands and the fake service: the readiness pill, the environment dialog
// and its setup (runtime ZIPs of the stub, the layout ZIP, the 标准黑 catalogue), failing steps,
// the error copy, the runtime removal, the recent tasks and their review pages.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { eventually, saveFakeLogin, screenshotsBothWays, showScreen, until, useApp } from "./lib/app.mjs";
import { serveLayoutPackage } from "../../support/web_fixtures/editor_resources.mjs";
import { serveThemeCatalogue } from "../../support/web_fixtures/presets.mjs";
import { aiRuntimeZip, ffmpegZip } from "../../support/web_fixtures/runtime_zip.mjs";

const app = useApp();
const page = () => app.page;
const evaluate = (body, arg) => app.page.evaluate(body, arg);
const dialog = () => page().locator(".modal.env-dialog");
const row = (step) => dialog().locator(`.env-step[data-step="${step}"]`);
const pillText = () => page().textContent(".home-pill-text");
const mainButton = () => dialog().locator(".modal-foot button.primary");
const runtimeDir = () => path.join(app.fixture.appData, "runtime", "python39");

function serveAiRuntime({ version = "1.0.0", enabled = true } = {}) {
  const file = "/down/python39-linux.zip";
  app.service.addFile(file, { body: aiRuntimeZip({ version }), contentType: "application/zip" });
  app.service.scenario({
    method: "GET", path: "/api/app/ai-runtime",
    json: { enabled, download_url: `${app.service.origins[0]}${file}`, sha256: "", version, size_bytes: 0 },
  });
}

function serveFfmpeg() {
  const file = "/down/ffmpeg-linux.zip";
  app.service.addFile(file, { body: ffmpegZip(), contentType: "application/zip" });
  app.service.scenario({
    method: "GET", path: "/api/app/ffmpeg-runtime",
    json: { enabled: true, download_url: `${app.service.origins[0]}${file}`, sha256: "", version: "6.1", size_bytes: 0 },
  });
}

async function stepTexts() {
  return evaluate(() => Object.fromEntries([...document.querySelectorAll(".env-dialog .env-step")].map((item) =>
    [item.dataset.step, item.querySelector(".env-step-state")?.textContent ?? ""])));
}

async function openDialog() {
  await showScreen(app, "home");
  await page().click(".home-pill");
  await dialog().waitFor();
  // No step is still being checked once the start statuses are in.
  await until(page(), () => ![...document.querySelectorAll(".env-dialog .env-step")].some((item) => item.classList.contains("is-checking")));
}

async function closeDialog() {
  await dialog().locator('button[aria-label="关闭"]').click();
  await until(page(), () => !document.querySelector(".env-dialog"));
}

async function waitForSetupEnd() {
  await until(page(), () => !!document.querySelector(".env-dialog") && !document.querySelector(".env-dialog .env-step.is-installing") &&
    window.__kanvoTest.runtime.environment.state().running === false, undefined, 120000);
}

describe("environment setup", () => {
  test("a fresh start reads 未配置; an HTML AI manifest fails its step before any install, and the error copies whole", async () => {
    await saveFakeLogin(app);
    await showScreen(app, "home");
    await until(page(), () => document.querySelector(".home-pill-text")?.textContent === "未配置");
    assert.equal(await page().textContent(".home-task.is-empty"), "暂无 AI 剪辑记录");
    assert.equal(await page().getAttribute(".home-banner-image", "alt"), "墨岚 Kanvo");
    await screenshotsBothWays(app, "home", "empty");

    await page().click(".home-community");
    const community = page().locator(".modal.home-community-dialog");
    await community.waitFor();
    assert.equal(await community.locator("h2").textContent(), "交流群");
    assert.equal(await community.locator(".home-community-line").textContent(), "扫码添加微信，加入交流群");
    await until(page(), () => document.querySelector(".home-community-qr")?.complete === true);
    await screenshotsBothWays(app, "home", "community-dialog");
    await page().mouse.click(3, 3);
    await until(page(), () => !document.querySelector(".home-community-dialog"));

    await openDialog();
    assert.deepEqual(await stepTexts(), { aiRuntime: "待配置", ffmpeg: "待配置", layout: "待配置", presets: "待配置" });
    assert.equal(await dialog().locator(".env-foot-text").textContent(), "已完成 0/4");
    assert.equal(await mainButton().textContent(), "开始配置");
    await screenshotsBothWays(app, "environment", "before");

    app.service.scenario({ method: "GET", path: "/api/app/ai-runtime", status: 200, html: "<html>维护中</html>" });
    await mainButton().click();
    await waitForSetupEnd();
    const error = await row("aiRuntime").locator(".env-step-error-text").textContent();
    assert.match(error, new RegExp(`^API ${app.service.origins[0]} returned 200 text/html`));
    assert.equal(await row("aiRuntime").locator(".env-step-error-text").getAttribute("title"), error);
    assert.deepEqual(await app.harness.commands("install_ai_runtime"), []);
    // The service offers nothing else: every step failed with its own text, later ones still ran.
    assert.equal(await row("ffmpeg").locator(".env-step-error-text").textContent(), "后台还没有启用 FFmpeg 运行组件下载。");
    assert.equal(await row("layout").locator(".env-step-error-text").textContent(), "后台还没有启用画面版式资源包下载。");
    assert.equal(await mainButton().textContent(), "重试失败");
    await screenshotsBothWays(app, "environment", "failed");

    await row("aiRuntime").locator('button[aria-label="复制AI 运行环境完整错误"]').click();
    await until(page(), () => document.querySelector('.env-step[data-step="aiRuntime"] .env-copy-status')?.textContent === "已复制");
    assert.equal(await app.harness.clipboardText(), error);
    // The copy status ends with the dialog.
    await closeDialog();
    await page().click(".home-pill");
    await dialog().waitFor();
    assert.equal(await dialog().locator(".env-copy-status").count(), 0);
    await closeDialog();
    await evaluate(() => window.__kanvoTest.frame().setError(""));
  });

  test("AI manifest not enabled fails its step while FFmpeg and the presets install; a layout not offered ends at 3/4", async () => {
    await saveFakeLogin(app);
    serveAiRuntime({ enabled: false });
    serveFfmpeg();
    serveThemeCatalogue(app.service, app.fixture.root);
    await openDialog();
    await mainButton().click();
    await waitForSetupEnd();
    // Each download's progress reached its own row's step.
    const progress = await evaluate(() => {
      const routed = window.__kanvoTest.frame().progress;
      return { ffmpeg: routed.ffmpeg?.label, presets: routed.presets?.label, aiRuntime: routed.aiRuntime?.label ?? null };
    });
    assert.deepEqual(progress, { ffmpeg: "下载 FFmpeg 运行组件", presets: "下载在线预设", aiRuntime: null });
    assert.equal(await row("aiRuntime").locator(".env-step-error-text").textContent(), "后台还没有启用 AI 运行环境下载。");
    assert.equal(await row("layout").locator(".env-step-error-text").textContent(), "后台还没有启用画面版式资源包下载。");
    assert.deepEqual(await stepTexts(), { aiRuntime: "失败", ffmpeg: "已完成", layout: "失败", presets: "已完成" });
    assert.equal(await dialog().locator(".env-foot-text").textContent(), "已完成 2/4");
    await closeDialog();
    await evaluate(() => window.__kanvoTest.frame().setError(""));
  });

  test("pressed twice, one setup installs the runtime and ends at 3/4 with the layout error, kept after closing", async () => {
    await saveFakeLogin(app);
    serveAiRuntime();
    serveFfmpeg();
    serveThemeCatalogue(app.service, app.fixture.root);
    await evaluate(() => {
      window.envProgress = [];
      return window.__kanvoTest.listen("resource-download-progress", (p) => window.envProgress.push(p.label));
    });
    let release;
    app.service.scenario({ method: "GET", path: "/down/python39-linux.zip", until: new Promise((resolve) => (release = resolve)) });
    await openDialog();
    assert.equal(await mainButton().textContent(), "重试失败");
    // Two presses in one go: the second meets the running setup (or the disabled button).
    await evaluate(() => {
      const button = document.querySelector(".env-dialog .modal-foot button.primary");
      button.click();
      button.click();
    });
    await until(page(), () => document.querySelector('.env-step[data-step="aiRuntime"]')?.classList.contains("is-installing"));
    assert.equal(await mainButton().textContent(), "配置中");
    assert.equal(await mainButton().isDisabled(), true);
    assert.equal(await dialog().locator('button[aria-label="关闭"]').isDisabled(), true);
    assert.equal(await pillText(), "安装中");
    await screenshotsBothWays(app, "environment", "during");
    await page().mouse.click(3, 3);
    assert.equal(await dialog().count(), 1);
    release();

    await waitForSetupEnd();
    assert.deepEqual(await stepTexts(), { aiRuntime: "已完成", ffmpeg: "已完成", layout: "失败", presets: "已完成" });
    assert.equal(await row("layout").locator(".env-step-error-text").textContent(), "后台还没有启用画面版式资源包下载。");
    assert.equal(await dialog().locator(".env-foot-text").textContent(), "已完成 3/4");
    assert.equal(await mainButton().textContent(), "重试失败");
    assert.equal((await app.harness.commands("install_ai_runtime")).length, 1);
    assert.equal(app.service.requests({ method: "GET", path: "/down/python39-linux.zip" }).length, 1);
    assert.ok(fs.existsSync(path.join(runtimeDir(), "bin", "python3")));
    const labels = await evaluate(() => [...new Set(window.envProgress)]);
    assert.ok(labels.includes("下载 AI 运行环境"), JSON.stringify(labels));
    assert.equal(await evaluate(() => window.__kanvoTest.frame().progress.aiRuntime?.label), "下载 AI 运行环境");
    await closeDialog();
    assert.equal(await pillText(), "已完成 3/4");
    await evaluate(() => window.__kanvoTest.frame().setError(""));
  });

  test("the layout retried reaches 已就绪; after a reload all four read ready at start; a removal from the settings dialog brings the pill back to 3/4", async () => {
    serveLayoutPackage(app.service, { version: "1.0.0" });
    await openDialog();
    await mainButton().click();
    await waitForSetupEnd();
    assert.equal(await dialog().locator(".env-foot-text").textContent(), "全部环境已经准备完成");
    await screenshotsBothWays(app, "environment", "after");
    await dialog().locator('.modal-foot button:text-is("完成")').click();
    await until(page(), () => !document.querySelector(".env-dialog"));
    assert.equal(await pillText(), "已就绪");
    assert.equal(await page().locator(".home-pill.is-ready").count(), 1);

    await app.reload();
    await until(page(), () => document.querySelector(".home-pill-text")?.textContent === "已就绪");
    await page().click(".home-pill");
    await dialog().waitFor();
    assert.equal(await dialog().locator(".env-foot-text").textContent(), "全部环境已经准备完成");
    await closeDialog();

    // The removal lives in the settings screen's AI-editing dialog: asked first, cleared on confirming.
    await showScreen(app, "settings");
    const settings = page().locator(".settings-dialog");
    await page().locator(".settings-card", { has: page().locator('strong:text-is("启动 AI 剪辑")') }).locator("button").click();
    await settings.waitFor();
    const runtimePill = () => settings.locator(".runtime-row").first().locator(".state-pill").textContent();
    await eventually(async () => (await runtimePill()) === "已安装");
    const confirm = page().locator(".confirm-dialog");
    const clearButton = settings.getByRole("button", { name: "清空环境", exact: true });
    await clearButton.click();
    await confirm.waitFor();
    assert.equal(await confirm.locator("h2").textContent(), "确认清空 AI 运行环境？");
    await confirm.getByRole("button", { name: "取消", exact: true }).click();
    await until(page(), () => !document.querySelector(".confirm-dialog"));
    assert.deepEqual(await app.harness.commands("clear_ai_runtime"), []);
    assert.equal(fs.existsSync(runtimeDir()), true);

    await clearButton.click();
    await confirm.waitFor();
    assert.deepEqual(await confirm.locator("p").allTextContents(),
      ["这会删除本机已经安装好的 AI 运行环境。", "后续生成草稿前需要重新下载安装，建议只在环境异常时操作。"]);
    await screenshotsBothWays(app, "settings", "confirm-ai-runtime-removal");
    await confirm.getByRole("button", { name: "确认清空", exact: true }).click();
    await until(page(), () => !document.querySelector(".confirm-dialog") &&
      document.querySelector(".notice-line span")?.textContent === "AI 运行环境已清空，可以重新安装。");
    await eventually(async () => (await runtimePill()) === "未安装");
    assert.equal((await app.harness.commands("clear_ai_runtime")).length, 1);
    assert.equal(fs.existsSync(runtimeDir()), false);
    assert.equal(await clearButton.count(), 0);
    await settings.getByRole("button", { name: "关闭设置" }).click();
    await until(page(), () => !document.querySelector(".settings-dialog"));
    await showScreen(app, "home");
    await until(page(), () => document.querySelector(".home-pill-text")?.textContent === "已完成 3/4");
    await evaluate(() => window.__kanvoTest.frame().setNotice(""));
  });
});

describe("recent tasks", () => {
  test("come from the task registry newest first and open their review page, encoded", async () => {
    const tasks = {
      tasks: {
        "a b/c": { task_dir: path.join(app.fixture.root, "tasks", "旅行口播"), created_at: 1772600000, updated_at: 1772672823 },
        old: { task_dir: path.join(app.fixture.root, "tasks", "早前的任务"), created_at: 1, updated_at: 0 },
      },
    };
    app.fixture.write("ai-editing-workbench/tasks.json", JSON.stringify(tasks));
    await showScreen(app, "home");
    await page().click('button[aria-label="刷新最近记录"]');
    await until(page(), () => document.querySelectorAll(".home-task:not(.is-empty)").length === 2);
    const rows = await evaluate(() => [...document.querySelectorAll(".home-task")].map((item) =>
      [item.querySelector(".home-task-title")?.textContent, item.querySelector(".home-task-time")?.textContent]));
    // 2026-03-05 09:07:03 in Shanghai; a zero time shows nothing.
    assert.deepEqual(rows, [["旅行口播", "03-05 09:07"], ["早前的任务", ""]]);
    await screenshotsBothWays(app, "home", "tasks");

    await page().locator(".home-task", { hasText: "旅行口播" }).locator('button:text-is("打开")').click();
    const context = await evaluate(() => __settle(__kanvoTest.invoke("get_agent_api_context")));
    const port = context.ok && context.value?.port ? context.value.port : 17651;
    const opened = await eventually(async () => (await app.harness.log()).shell.find((entry) => entry.operation === "opener.open_url"));
    assert.equal(opened.args.url, `http://127.0.0.1:${port}/kanvo/a%20b%2Fc`);
  });
});
