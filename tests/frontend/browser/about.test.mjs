// The about screen and the update prompt in Chromium against the real update download and the
// fake maker service: no update, an update offered (badge, prompt, dismissal), a mandatory one,
// the download reaching the recording desktop, and a digest mismatch.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { eventually, screenshotsBothWays, showScreen, until, useApp, waitText } from "./lib/app.mjs";
import { readOpened } from "../../support/web_fixtures/desktop.mjs";

const app = useApp();

const PACKAGE = "kanvo-0.3.0-linux-x86_64.zip";
const BODY = Buffer.concat([Buffer.from([0x50, 0x4b, 0x05, 0x06]), Buffer.alloc(18)]);
const DIGEST = createHash("sha256").update(BODY).digest("hex");

const evaluate = (body, arg) => app.page.evaluate(body, arg);
const promptOpen = () => evaluate(() => !!document.querySelector(".update-prompt"));
const badge = () => evaluate(() => !!document.querySelector('.rail [data-screen="about"].has-update'));

// The service offers 0.3.0 (under the official download prefix), then the page loads again so its
// first check sees it.
async function offer({ mandatory = false, sha256 = DIGEST, notes = ["素材库支持批量导入", "修复预设同步问题"] } = {}) {
  const [origin] = app.service.origins;
  app.service.addFile(`/app/${PACKAGE}`, { body: BODY, contentType: "application/zip" });
  app.service.scenario({ path: "/api/update", json: {
    enabled: true, latest_version: "0.3.0", mandatory, notes,
    downloads: {
      windows: { url: `${origin}/app/kanvo-0.3.0-setup.exe`, sha256: "0".repeat(64), size_bytes: 1 },
      linux: { url: `${origin}/app/${PACKAGE}`, sha256, size_bytes: BODY.length },
    },
  } });
  await app.reload();
  await until(app.page, () => !!document.querySelector(".update-prompt"));
}

describe("no update", () => {
  test("the fixture's answer (latest 0.2.32) shows no badge, no prompt and the latest-version line", async () => {
    await showScreen(app, "about");
    await waitText(app, ".update-card h3", "软件更新");
    await waitText(app, ".update-card p", "当前版本 v0.2.32，已是最新版本");
    assert.equal(await badge(), false);
    assert.equal(await promptOpen(), false);
    // The config's website address is the product block's link.
    await waitText(app, ".about-link", `${app.service.origins[0]}/site`);
    assert.ok(app.service.requests({ path: "/api/update" }).length <= 1);
    await screenshotsBothWays(app, "about", "latest");
  });
});

describe("update offered", () => {
  test("badge and prompt; put off, it stays away for that version while the about screen offers it", async () => {
    await offer();
    assert.equal(await badge(), true);
    const [request] = app.service.requests({ path: "/api/update" });
    assert.deepEqual(request.query, { platform: "linux", arch: "x86_64" });
    const lines = await evaluate(() => [...document.querySelectorAll(".update-prompt p")].map((p) => p.textContent));
    assert.deepEqual(lines, ["当前版本 v0.2.32", "- 素材库支持批量导入", "- 修复预设同步问题"]);
    await screenshotsBothWays(app, "update-prompt", "optional");
    await app.page.click('.update-prompt .modal-foot .button:has-text("稍后提醒")');
    await until(app.page, () => !document.querySelector(".update-prompt"));
    await showScreen(app, "about");
    await waitText(app, ".update-card h3", "发现新版本 v0.3.0");
    await waitText(app, ".update-card .button", "下载更新");
    await screenshotsBothWays(app, "about", "update");
  });

  test("a mandatory prompt stays after a click outside and has no later button", async () => {
    await offer({ mandatory: true, notes: [] });
    await app.page.mouse.click(3, 3);
    assert.equal(await promptOpen(), true);
    const shown = await evaluate(() => ({
      close: !!document.querySelector(".update-prompt .modal-close"),
      buttons: [...document.querySelectorAll(".update-prompt .modal-foot .button")].map((b) => b.textContent),
      lines: [...document.querySelectorAll(".update-prompt p")].map((p) => p.textContent),
    }));
    assert.deepEqual(shown, {
      close: false, buttons: ["立即更新"], lines: ["当前版本 v0.2.32", "建议更新到最新版本", "新版本包含功能优化和问题修复。"],
    });
    await screenshotsBothWays(app, "update-prompt", "mandatory");
  });

  test("the download lands in the updates folder and reaches the desktop's handler", async () => {
    await offer({ mandatory: true });
    await app.page.click('.update-prompt .button.primary');
    await waitText(app, ".update-prompt .update-status", "更新包已打开，请按安装向导完成更新。");
    const stored = path.join(app.fixture.appData, "updates", PACKAGE);
    assert.deepEqual(fs.readFileSync(stored), BODY);
    const opened = await eventually(() => readOpened(app.fixture.openedLog).find((line) => line.includes(PACKAGE)));
    assert.match(opened, new RegExp(`updates/${PACKAGE.replaceAll(".", "\\.")}$`));
    const [call] = await app.harness.commands("download_and_open_update");
    assert.deepEqual(call.args, { url: `${app.service.origins[0]}/app/${PACKAGE}`, fileName: PACKAGE, sha256: DIGEST });
    // After it the user can still press again: a mandatory update locks nothing out.
    assert.equal(await evaluate(() => document.querySelector(".update-prompt .button.primary").disabled), false);
  });

  test("a digest mismatch shows the backend's text and leaves the prompt open", async () => {
    await offer({ sha256: "f".repeat(64) });
    await app.page.click('.update-prompt .button.primary');
    await waitText(app, ".error-line span", "更新包校验失败，请稍后重试。");
    assert.equal(await promptOpen(), true);
    assert.equal(await evaluate(() => document.querySelector(".update-prompt .update-status")), null);
    assert.equal(await evaluate(() => document.querySelector(".update-prompt .button.primary").disabled), false);
  });
});
