// The settings screen in the real window: a draft folder saved in its folder dialog is still there
// after the application starts again, the template-test dialog shows its running state while the
// stub core holds the command lane, and the AI dialog's install fetches the video component from
// the service with the dock's progress line fed by the backend's download events.
// The application sees a PATH without ffmpeg and ffprobe, so the video component reads missing.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { aiRuntimeZip, ffmpegZip } from "../support/web_fixtures/runtime_zip.mjs";
import { waitUntil } from "./lib/processes.mjs";
import { click, clickButton, clickXPath, closeDialogs, element, screenshotsBothWays, showScreen, typeInto,
  waitForFrame } from "./lib/ui.mjs";
import { openWindow, windowTests } from "./lib/window.mjs";

const HOT_TEMPLATE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "hot_template_library", "fixtures",
  "hit_preset");
const stubBehaviour = (window) => path.join(window.root, "stub-behaviour.json");
let releaseFfmpeg;

// Every tool of the system's bin folders but ffmpeg and ffprobe.
function pathWithoutFfmpeg(window) {
  const bin = path.join(window.root, "bin");
  fs.mkdirSync(bin, { recursive: true });
  for (const dir of ["/usr/bin", "/usr/local/bin"]) {
    if (!fs.existsSync(dir)) continue;
    for (const name of fs.readdirSync(dir)) {
      if (name === "ffmpeg" || name === "ffprobe" || fs.existsSync(path.join(bin, name))) continue;
      fs.symlinkSync(path.join(dir, name), path.join(bin, name));
    }
  }
  return `${bin}:/usr/sbin:/sbin`;
}

let w;
before(async () => {
  w = await openWindow({
    env: (window) => ({ PATH: pathWithoutFfmpeg(window), KANVO_STUB_BEHAVIOUR: stubBehaviour(window) }),
    prepare: (window) => {
      const origin = window.service.origins[0];
      window.service.addFile("/down/python39-linux.zip", { body: aiRuntimeZip(), contentType: "application/zip" });
      window.service.scenario({ method: "GET", path: "/api/app/ai-runtime",
        json: { enabled: true, download_url: `${origin}/down/python39-linux.zip`, sha256: "", version: "1.0.0", size_bytes: 0 } });
      window.service.addFile("/down/ffmpeg-linux.zip", { body: ffmpegZip(), contentType: "application/zip" });
      window.service.scenario({ method: "GET", path: "/api/app/ffmpeg-runtime",
        json: { enabled: true, download_url: `${origin}/down/ffmpeg-linux.zip`, sha256: "", version: "6.1", size_bytes: 0 } });
      window.service.scenario({ method: "GET", path: "/down/ffmpeg-linux.zip", times: 1,
        until: new Promise((resolve) => (releaseFfmpeg = resolve)) });
    },
  });
  await waitForFrame(w);
});
after(() => {
  releaseFfmpeg?.();
  return w?.close();
});
const check = windowTests(() => w);

// The settings dialogs close by their close button (a case that failed may have left one open).
async function closeSettings() {
  if (await w.script("return !!document.querySelector('.settings-dialog');")) await click(w, '[aria-label="关闭设置"]');
  await w.waitFor("the settings dialog to close", "return !document.querySelector('.settings-dialog');");
  await closeDialogs(w);
}

async function openCard(title) {
  await closeSettings();
  await showScreen(w, "settings");
  if (!await w.script("return !!document.querySelector('.settings-tools');")) await click(w, ".settings-more");
  await clickXPath(w, `the ${title} card`,
    `//div[contains(@class, "settings-card")][.//strong[normalize-space(.)="${title}"]]//button`);
  await element(w, ".settings-dialog");
}

const fieldValue = (label) => w.script(
  "return document.querySelector(`.settings-dialog input[aria-label=\"${arguments[0]}\"]`)?.value ?? null;", label);

check("a draft folder saved in the folder dialog is there after a restart", async () => {
  const drafts = path.join(w.root, "草稿 目录");
  fs.mkdirSync(drafts, { recursive: true });
  await openCard("剪映路径设置");
  await typeInto(w, '.settings-dialog input[aria-label="草稿保存位置"]', drafts);
  // The first section is the draft folder's.
  await click(w, ".settings-dialog .settings-section .settings-field-row button.primary");
  await w.waitFor("the saved notice", "return document.querySelector('.notice-line span')?.textContent === arguments[0];",
    "剪映草稿目录已保存。");

  await w.restart();
  await waitForFrame(w);
  await openCard("剪映路径设置");
  assert.equal(await fieldValue("草稿保存位置"), drafts);
  assert.equal(await w.script("return window.__kanvoTest.client.settings.read('molan.draftOutputDir');"), drafts);
  await screenshotsBothWays(w, "settings-draft-folder-restarted");
  await closeSettings();
});

check("the template-test dialog shows 正在生成... while the stub core holds the lane", async () => {
  const work = path.join(w.root, "lane");
  const template = path.join(work, "hit_preset");
  fs.cpSync(HOT_TEMPLATE, template, { recursive: true });
  const materials = path.join(work, "materials");
  fs.mkdirSync(materials, { recursive: true });
  for (let i = 1; i <= 5; i += 1) fs.writeFileSync(path.join(materials, `p${i}.jpg`), "jpg");
  const drafts = path.join(work, "drafts");
  fs.mkdirSync(drafts, { recursive: true });
  const started = path.join(work, "started.json");
  const release = path.join(work, "release");
  fs.writeFileSync(stubBehaviour(w), JSON.stringify({ write_draft: true, draft_name: "测试草稿", record: started, wait_for: release }));
  await w.script("window.__kanvoTest.frame().setDraftOutputText(arguments[0]);", drafts);
  await openCard("模板测试工具");
  await clickButton(w, "爆款模板", ".settings-dialog");
  await typeInto(w, '.settings-dialog input[aria-label="模板路径"]', template);
  await typeInto(w, '.settings-dialog input[aria-label="素材文件夹"]', materials);
  await clickButton(w, "生成测试草稿", ".settings-dialog");
  try {
    await waitUntil("the stub core to start", async () => {
      if (fs.existsSync(started)) return true;
      const refused = await w.script("return document.querySelector('.error-line')?.textContent || '';");
      assert.equal(refused, "", "the test was refused");
      return false;
    });
    await w.waitFor("the running button", `return [...document.querySelectorAll('.settings-dialog button')]
      .some((b) => b.textContent === '正在生成...' && b.disabled);`);
    assert.equal((await w.windowState()).visible, true);
    await screenshotsBothWays(w, "settings-template-test-running");
  } finally {
    fs.writeFileSync(release, "");
  }
  await w.waitFor("the test's result", "return !!document.querySelector('.settings-test-result');");
  assert.equal(await w.script("return document.querySelector('.notice-line span')?.textContent;"), "测试草稿已生成，请打开剪映查看实际效果。");
  await closeSettings();
});

check("the AI dialog's install fetches the video component with the dock's progress line, then says it is done", async () => {
  await openCard("启动 AI 剪辑");
  const pills = () => w.script(
    "return [...document.querySelectorAll('.settings-dialog .runtime-row .state-pill')].map((p) => p.textContent).join();");
  await waitUntil("both components missing", async () => (await pills()) === "未安装,未安装");
  await w.script(`
    window.__progressLines = [];
    new MutationObserver(() => {
      const text = document.querySelector('.progress-line')?.textContent;
      if (text && window.__progressLines[window.__progressLines.length - 1] !== text) window.__progressLines.push(text);
    }).observe(document.body, {subtree: true, childList: true, characterData: true});`);
  await clickButton(w, "安装运行环境", ".settings-dialog");
  try {
    // The runtime is in; the video component's download is held by the service.
    await waitUntil("the FFmpeg download to be asked", () => w.service.requests({ method: "GET", path: "/down/ffmpeg-linux.zip" }).length > 0);
    // The runtime's last line may still show until the component's first progress event arrives.
    const line = await w.waitFor("the component's progress line",
      "const text = document.querySelector('.progress-line')?.textContent; return text && /FFmpeg/.test(text) ? text : null;");
    assert.match(line, /FFmpeg/);
    assert.equal(await w.script("return document.querySelector('.settings-dialog .runtime-step')?.textContent;"), "正在下载并安装视频处理组件...");
    await screenshotsBothWays(w, "settings-ffmpeg-installing");
  } finally {
    releaseFfmpeg();
  }
  await w.waitFor("the completion notice", "return document.querySelector('.notice-line span')?.textContent === arguments[0];",
    "AI 运行环境和视频处理组件安装完成。");
  await waitUntil("both components installed", async () => (await pills()) === "已安装,已安装");
  assert.equal(await w.script("return document.querySelector('.progress-line');"), null);
  const lines = await w.script("return window.__progressLines;");
  assert.ok(lines.some((text) => /FFmpeg/.test(text)), JSON.stringify(lines));
  assert.ok(fs.existsSync(path.join(w.dataDir, "runtime", "ffmpeg")));
  await screenshotsBothWays(w, "settings-ffmpeg-installed");
  await closeSettings();
});
