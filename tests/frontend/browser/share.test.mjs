// The share screen in Chromium against the real share-upload command and the fake maker service
// with two base URLs: preset uploads dropped on the window, the promotion submission, the invite
// text, and screenshots of each mode with and without a login.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { loginThroughForm, screenshotsBothWays, showScreen, until, useApp, waitText } from "./lib/app.mjs";
import { PHONE, SMS_CODE } from "../../support/fake_service/service.mjs";

// An empty ZIP archive: the end-of-central-directory record alone.
const EMPTY_ZIP = Buffer.concat([Buffer.from([0x50, 0x4b, 0x05, 0x06]), Buffer.alloc(18)]);

const app = useApp({
  bases: 2,
  fixture: (f) => {
    f.write("share/first.zip", EMPTY_ZIP);
    f.write("share/second.zip", EMPTY_ZIP);
  },
});

const evaluate = (body, arg) => app.page.evaluate(body, arg);
const token = () => evaluate(() => window.__kanvoTest.client.session.currentToken());

async function chooseMode(title) {
  await app.page.click(`.share-mode:has-text("${title}")`);
  await until(app.page, (t) => document.querySelector(".share-mode.active strong")?.textContent === t, title);
}

async function loggedIn() {
  if (!(await token())) await loginThroughForm(app, PHONE, SMS_CODE);
  await showScreen(app, "share");
}

async function loggedOut() {
  if (await token()) await evaluate(() => __settle(__kanvoTest.client.session.logout()));
  await showScreen(app, "share");
}

const ROWS = {
  uploads: [
    { id: 1, original_name: "暖色调.zip", created_at: "2026-03-01T02:00:00Z", is_original: true, final_preset_slug: "warm-1", status: "accepted" },
    { id: 2, original_name: "", created_at: "2026-03-02T02:00:00Z", status: "rejected" },
    { id: 3, original_name: "街拍.zip", created_at: "not a date", status: "uploaded" },
  ],
  submissions: [
    { id: 1, content_text: "https://v.example/1 抖音账号", image_urls: ["a.png"], created_at: "2026-03-01T02:00:00Z", status: "pending" },
    { id: 2, content_text: "", image_urls: ["a.png", "b.png"], created_at: "2026-03-02T02:00:00Z", status: "rejected" },
  ],
};

describe("without a login", () => {
  test("each mode offers the login and shows the logged-out lists", async () => {
    await loggedOut();
    for (const [title, state, empty] of [
      ["分享预设", "preset-logged-out", "登录后可以查看自己的上传记录。"],
      ["邀请好友", "invite-logged-out", "登录后可以生成你的专属邀请码。"],
      ["推广墨岚", "promotion-logged-out", "登录后可以查看自己的分享记录。"],
    ]) {
      await chooseMode(title);
      await waitText(app, ".share-empty", empty);
      assert.ok(await evaluate(() => !!document.querySelector(".share-login")));
      await screenshotsBothWays(app, "share", state);
    }
    await app.page.click(".share-login");
    await until(app.page, () => document.querySelector(".app-shell")?.dataset.screen === "account");
  });
});

describe("preset uploads", () => {
  test("two dropped presets with two base URLs: the first uploaded, the second named with the last reason", async () => {
    await loggedIn();
    await chooseMode("分享预设");
    const first = `${app.fixture.appData}/share/first.zip`;
    const second = `${app.fixture.appData}/share/second.zip`;
    // The service takes the first package and fails the second; the backend refuses the second base URL.
    app.service.scenario({
      method: "POST", path: "/api/share-uploads", status: 500, json: { error: "storage_full" },
      match: (entry) => entry.parts?.some((part) => part.name === "original_name" && part.text === "second.zip"),
    });
    await app.harness.injectDrop("enter", [first, second]);
    await until(app.page, () => document.querySelector(".drop-zone")?.classList.contains("active"));
    await app.harness.injectDrop("drop", [first, second]);
    await waitText(app, ".drop-paths", "first.zip、second.zip");
    assert.equal(await evaluate(() => document.querySelector(".drop-zone").classList.contains("active")), false);
    await app.page.fill('[aria-label="上传说明"]', "日常 vlog");
    await app.page.check(".share-check input");
    await app.page.click('.share-panel .button.primary:has-text("提交上传")');
    await waitText(app, ".share-message", "已上传 1 个，失败 1 个：second.zip：上传服务地址不在允许范围内。");

    const uploads = app.service.requests({ method: "POST", path: "/api/share-uploads" });
    assert.deepEqual(uploads.map((r) => [r.base, r.parts.find((p) => p.name === "original_name").text]),
      [[0, "first.zip"], [0, "second.zip"]]);
    const [upload] = uploads;
    assert.equal(upload.headers.authorization, `Bearer ${await token()}`);
    assert.deepEqual(upload.parts.map((p) => [p.name, p.text ?? p.filename]),
      [["note", "日常 vlog"], ["original_name", "first.zip"], ["is_original", "1"], ["file", "first.zip"]]);
    assert.equal(upload.parts[3].size, EMPTY_ZIP.length);
    const calls = await app.harness.commands("upload_share_source");
    assert.deepEqual(calls.map((c) => [c.args.path, c.args.apiBaseUrl]),
      [[first, app.service.origins[0]], [second, app.service.origins[0]], [second, app.service.origins[1]]]);
    // The chosen paths, the note and the flag are reset and the list is asked again.
    await until(app.page, () => !document.querySelector(".drop-paths"));
    assert.equal(await evaluate(() => document.querySelector('[aria-label="上传说明"]').value), "");
    assert.equal(await evaluate(() => document.querySelector(".share-check input").checked), false);
    assert.ok(app.service.requests({ path: "/api/share-uploads/me" }).length >= 1);
  });

  test("the upload list shows its labels", async () => {
    await loggedOut();
    app.service.scenario({ path: "/api/share-uploads/me", json: { uploads: ROWS.uploads } });
    app.service.scenario({ path: "/api/promotion-submissions/me", json: { submissions: ROWS.submissions } });
    await loggedIn();
    await chooseMode("分享预设");
    await until(app.page, () => document.querySelectorAll(".share-list li").length === 3);
    const rows = await evaluate(() => [...document.querySelectorAll(".share-list li")].map((li) => [
      li.querySelector(".row-title").textContent, li.querySelector(".row-detail").textContent,
      li.querySelector(".row-status").textContent, li.classList.contains("rejected")]));
    const date = (text) => new Date(text).toLocaleDateString("zh-CN", { timeZone: "Asia/Shanghai" });
    assert.deepEqual(rows, [
      ["暖色调.zip", `${date("2026-03-01T02:00:00Z")} · 原创声明 · warm-1`, "已采用", false],
      ["未命名预设", date("2026-03-02T02:00:00Z"), "未采用", true],
      ["街拍.zip", "not a date", "已上传", false],
    ]);
    await waitText(app, ".share-list-head span", "3 条记录");
    await screenshotsBothWays(app, "share", "preset-logged-in");
    await chooseMode("推广墨岚");
    await until(app.page, () => document.querySelectorAll(".share-list li").length === 2);
    const titles = await evaluate(() => [...document.querySelectorAll(".share-list .row-title")].map((e) => e.textContent));
    assert.deepEqual(titles, ["https://v.example/1", "2 张截图"]);
    await screenshotsBothWays(app, "share", "promotion-logged-in");
  });
});

describe("promotion and invite", () => {
  test("seven screenshots chosen: six are shown and sent", async () => {
    await loggedIn();
    await chooseMode("推广墨岚");
    const files = Array.from({ length: 7 }, (_v, i) => ({ name: `shot-${i}.png`, mimeType: "image/png", buffer: Buffer.from([137, 80, 78, 71, i]) }));
    await app.page.setInputFiles('.image-picker input[type="file"]', files);
    await waitText(app, ".image-picker", "已选择 6 张截图");
    await app.page.fill('[aria-label="分享证明"]', "  https://v.example/9 小红书  ");
    await app.page.click('.share-panel .button.primary:has-text("提交审核")');
    await waitText(app, ".share-message", "已提交，等待管理员审核。");
    const [request] = app.service.requests({ method: "POST", path: "/api/promotion-submissions" });
    assert.deepEqual(request.parts.map((p) => [p.name, p.text ?? p.filename]), [
      ["content_text", "https://v.example/9 小红书"],
      ...files.slice(0, 6).map((f) => ["images", f.name]),
    ]);
    await waitText(app, ".image-picker", "上传截图");
    assert.equal(await evaluate(() => document.querySelector('[aria-label="分享证明"]').value), "");
  });

  test("the invite text names the code and is copied with its notice", async () => {
    await loggedIn();
    await chooseMode("邀请好友");
    await waitText(app, ".invite-code", "INV001");
    const shareText = await evaluate(() => document.querySelector(".share-text").value);
    assert.equal(shareText.split("\n")[2], "我的邀请码：INV001");
    await app.page.click('.share-panel .button.primary:has-text("复制分享文案")');
    await until(app.page, () => document.body.textContent.includes("分享文案已复制。"));
    assert.equal(await app.harness.clipboardText(), shareText);
    await screenshotsBothWays(app, "share", "invite-logged-in");
  });
});
