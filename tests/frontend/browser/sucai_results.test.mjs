// The results browser's dialogs against the real backend: the preview (focus, Escape, locate, copy,
// delete), drag-out through the harness's file drag, the tooltip, and the thumbnail job started
// from a library's page with the system's FFmpeg.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { describe, test } from "node:test";

import { eventually, screenshotsBothWays, showScreen, until, useApp } from "./lib/app.mjs";
import { buildMaterials, invokeBackend } from "../../support/web_fixtures/materials.mjs";
import { openedPaths } from "../../support/web_fixtures/desktop.mjs";

const app = useApp({ ffmpeg: true });

const button = (name) => app.page.getByRole("button", { name, exact: true });
const cards = () => app.page.locator(".sucai-page:not([hidden]) .sucai-result");
const media = (n) => app.page.getByRole("button", { name: `预览或拖出 clip-000${n}.mp4`, exact: true });
const focusedLabel = () => app.page.evaluate(() =>
  document.activeElement?.getAttribute("aria-label") || document.activeElement?.textContent);

let library;
async function openLibrary(materials = 4, kind = "mp4", arrange = null) {
  const status = await invokeBackend(app.harness, "get_sucai_db_status");
  for (const old of status.libraries) await invokeBackend(app.harness, "delete_sucai_library", { libraryId: old.id });
  ({ libraries: [library] } = await buildMaterials(app.harness, [{ name: "海边", materials, summary: "海边日落", kind }]));
  if (arrange) arrange();
  await enterLibrary(materials);
}

// The page comes back on the library home, then enters the library.
async function enterLibrary(count) {
  await app.page.evaluate(() => window.__kanvoTest.sucai.selectSucaiLibrary(""));
  await app.reload();
  await showScreen(app, "sucai");
  await app.page.locator(".sucai-card", { hasText: "海边" }).getByRole("button", { name: "进入素材库" }).click();
  await until(app.page, (n) => document.querySelectorAll(".sucai-page:not([hidden]) .sucai-result").length === n, count);
}

describe("preview", () => {
  test("opens with focus on its first button; Escape closes the confirmation, then the preview, and focus returns", async () => {
    await openLibrary();
    await media(1).focus();
    await media(1).click();
    await app.page.locator(".sucai-preview").waitFor();
    assert.equal(await focusedLabel(), "定位文件");
    await until(app.page, () => document.querySelector(".sucai-preview video")?.readyState >= 1);
    await screenshotsBothWays(app, "sucai_results", "preview-video");
    await button("删除素材").click();
    await until(app.page, () => document.body.innerText.includes("删除这个素材？"));
    assert.equal(await focusedLabel(), "取消");
    await app.page.keyboard.press("Escape");
    await until(app.page, () => !document.body.innerText.includes("删除这个素材？"));
    assert.equal(await app.page.locator(".sucai-preview").count(), 1);
    await app.page.keyboard.press("Escape");
    await until(app.page, () => !document.querySelector(".sucai-preview"));
    assert.equal(await focusedLabel(), "预览或拖出 clip-0001.mp4");
  });

  test("a portrait image is sized by its own pixels", async () => {
    await openLibrary(1, "jpg", () => {
      // The record says 160 × 120; the file itself is portrait.
      execFileSync(fs.realpathSync(`${app.fixture.bin}/ffmpeg`), ["-v", "error", "-y", "-f", "lavfi", "-i",
        "testsrc=size=90x160", "-frames:v", "1", `${library.root_path}/clip-0001.jpg`]);
    });
    await app.page.getByRole("button", { name: "预览或拖出 clip-0001.jpg", exact: true }).click();
    const frame = await until(app.page, () => {
      const image = document.querySelector(".sucai-preview img");
      const box = document.querySelector(".sucai-preview-frame")?.getBoundingClientRect();
      return image?.complete && image.naturalWidth && box.height > box.width && { width: box.width, height: box.height };
    });
    assert.ok(Math.abs(frame.height - 579) < 1, `frame ${frame.width} × ${frame.height}`);
    await screenshotsBothWays(app, "sucai_results", "preview-portrait-image");
    await button("关闭预览").click();
  });

  test("locate reaches the backend, a moved file's text shows, and copy puts the path on the clipboard", async () => {
    await openLibrary();
    await button("定位文件：clip-0001.mp4").click();
    await eventually(async () => (await app.harness.commands("reveal_sucai_material")).length === 1);
    // With no session bus the material's folder is opened on the desktop.
    assert.deepEqual(await openedPaths(app.fixture.openedLog, 1), [library.root_path]);
    fs.renameSync(`${library.root_path}/clip-0002.mp4`, `${library.root_path}/moved.mp4`);
    await button("定位文件：clip-0002.mp4").click();
    await until(app.page, () => document.body.innerText.includes("素材文件不存在或已移动。"));
    await button("复制路径：clip-0003.mp4").click();
    await until(app.page, () => document.body.innerText.includes("已复制素材路径。"));
    assert.equal(await app.harness.clipboardText(), `${library.root_path}/clip-0003.mp4`);

    // Neither the shell's clipboard nor the page's own copy takes the text.
    await app.page.route("**/__shell/clipboard.write_text", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: false, error: "剪贴板不可用" }) }));
    await app.page.evaluate(() => { document.execCommand = () => false; });
    await button("复制路径：clip-0004.mp4").click();
    await until(app.page, () => document.body.innerText.includes("复制失败，请从素材详情中复制文件路径。"));
    await app.page.unroute("**/__shell/clipboard.write_text");
    await app.reload();
  });

  test("a delete from the preview removes the file and the row; a refused one shows its text and keeps playing", async () => {
    await openLibrary();
    await media(3).click();
    await button("删除素材").click();
    await button("确认删除").click();
    await until(app.page, () => document.querySelectorAll(".sucai-page:not([hidden]) .sucai-result").length === 3);
    assert.equal(await app.page.locator(".sucai-preview").count(), 0);
    assert.equal(fs.existsSync(`${library.root_path}/clip-0003.mp4`), false);

    // A row whose file lies outside its library's folder is refused by the backend.
    const status = await invokeBackend(app.harness, "get_sucai_db_status");
    const outside = `${app.fixture.appData}/outside.mp4`;
    fs.copyFileSync(`${library.root_path}/clip-0004.mp4`, outside);
    execFileSync("python3", ["-c", `import sqlite3,sys
db=sqlite3.connect(sys.argv[1])
db.execute("UPDATE materials SET path=?, relative_path='' WHERE id=?", (sys.argv[2], sys.argv[3]))
db.commit()`, status.db_path, outside, `${library.id}-m4`]);
    await enterLibrary(3);
    await media(4).click();
    await until(app.page, () => document.querySelector(".sucai-preview video")?.readyState >= 1);
    await app.page.evaluate(() => {
      const video = document.querySelector(".sucai-preview video");
      video.pause();
      video.currentTime = 1.5;
    });
    await button("删除素材").click();
    await button("确认删除").click();
    const refusal = await until(app.page, () => document.querySelector(".confirm-dialog [role=alert]")?.textContent
      ?? (!document.querySelector(".sucai-preview") && "closed: " + document.body.innerText));
    assert.match(refusal, /^素材文件不在素材库目录内，已停止删除/);
    assert.equal(fs.existsSync(outside), true);
    await until(app.page, () => Math.abs((document.querySelector(".sucai-preview video")?.currentTime ?? 0) - 1.5) < 0.2);
    await screenshotsBothWays(app, "sucai_results", "delete-refused");
    await app.page.keyboard.press("Escape");
    await app.page.keyboard.press("Escape");
  });
});

describe("drag-out and tooltip", () => {
  test("5 px opens the preview on click; 6 px drags, swallows the click and ends with the harness", async () => {
    await openLibrary();
    const box = await media(1).boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await app.page.mouse.move(x, y);
    await app.page.mouse.down();
    await app.page.mouse.move(x + 3, y + 4);
    await app.page.mouse.up();
    await app.page.locator(".sucai-preview").waitFor();
    assert.deepEqual(await app.harness.fileDrag(), { active: false });
    // A press on the video's control strip never drags.
    const video = await app.page.locator(".sucai-preview video").boundingBox();
    await app.page.mouse.move(video.x + video.width / 2, video.y + video.height - 20);
    await app.page.mouse.down();
    await app.page.mouse.move(video.x + video.width / 2 + 30, video.y + video.height - 20);
    await app.page.mouse.up();
    assert.deepEqual(await app.harness.fileDrag(), { active: false });
    await button("关闭预览").click();
    await until(app.page, () => !document.querySelector(".sucai-preview"));

    await app.page.mouse.move(x, y);
    await app.page.mouse.down();
    await app.page.mouse.move(x + 6, y);
    const drag = await eventually(async () => {
      const state = await app.harness.fileDrag();
      return state.active && state;
    });
    assert.deepEqual(drag.files, [fs.realpathSync(`${library.root_path}/clip-0001.mp4`)]);
    await app.page.mouse.up();
    assert.equal(await app.page.locator(".sucai-result.dragging").count(), 1);
    assert.equal(await app.page.locator(".sucai-preview").count(), 0);

    // A second drag while this one runs is refused by the backend.
    const box2 = await media(2).boundingBox();
    await app.harness.endFileDrag("cancelled");
    await until(app.page, () => !document.querySelector(".sucai-result.dragging"));
    await app.page.evaluate(() => { window.firstDrag = __kanvoTest.invoke("start_sucai_material_drag", { materialId: document.querySelector(".sucai-result").dataset.material }).catch(() => null); });
    await eventually(async () => (await app.harness.fileDrag()).active);
    await app.page.mouse.move(box2.x + 20, box2.y + 20);
    await app.page.mouse.down();
    await app.page.mouse.move(box2.x + 30, box2.y + 20);
    await app.page.mouse.up();
    await until(app.page, () => document.body.innerText.includes(
      "无法拖出素材（clip-0002.mp4）：正在拖动素材，请先完成或取消当前拖动。"));
    await app.harness.endFileDrag("cancelled");
  });

  test("the tooltip shows 450 ms after the pointer enters and hides on a key press", async () => {
    await openLibrary();
    await app.page.mouse.move(1, 1);
    await app.page.clock.pauseAt(await app.page.evaluate(() => Date.now() + 1000));
    const box = await media(2).boundingBox();
    await app.page.mouse.move(box.x + 10, box.y + 10);
    await app.page.clock.runFor(449);
    assert.equal(await app.page.locator(".sucai-tooltip").count(), 0);
    await app.page.clock.runFor(1);
    await app.page.locator(".sucai-tooltip").waitFor();
    assert.match(await app.page.locator(".sucai-tooltip").innerText(), /clip-0002\.mp4\n素材库：海边\n描述：海边日落 2/);
    await app.page.clock.resume();
    await screenshotsBothWays(app, "sucai_results", "tooltip", async () => {
      await app.page.mouse.move(1, 1);
      const card = await media(2).boundingBox();
      await app.page.mouse.move(card.x + 10, card.y + 10);
      await app.page.locator(".sucai-tooltip").waitFor();
    });
    await app.page.keyboard.press("Shift");
    await until(app.page, () => !document.querySelector(".sucai-tooltip"));
  });
});

describe("thumbnail job", () => {
  test("started from the library page, it shows progress and reloads the grid's thumbnails when it ends", async () => {
    await openLibrary();
    await button("更多").click();
    await app.page.getByRole("menuitem", { name: "补全缩略图" }).click();
    await until(app.page, () => document.getElementById("sucai-thumbnail-progress-title")?.textContent === "缩略图补全完成");
    assert.equal((await app.harness.commands("start_sucai_thumbnails"))[0].args.libraryId, library.id);
    await until(app.page, () => document.querySelectorAll(".sucai-page:not([hidden]) .sucai-result img").length === 4);
    await screenshotsBothWays(app, "sucai_results", "job-finished");
    await button("关闭").click();
    await until(app.page, () => !document.getElementById("sucai-thumbnail-progress-title"));
  });
});

describe("thumbnail job with a hanging FFmpeg", () => {
  // FFmpeg on the backend's PATH swapped for the stub that sleeps until it is killed.
  const ffmpeg = () => `${app.fixture.bin}/ffmpeg`;
  const title = () => app.page.evaluate(() => document.getElementById("sucai-thumbnail-progress-title")?.textContent ?? null);

  test("cannot be closed while it runs, stops through 正在停止…, reports a poll error and a missing FFmpeg", async () => {
    const real = fs.realpathSync(ffmpeg());
    fs.rmSync(ffmpeg());
    fs.copyFileSync(process.env.KANVO_RUNTIME_STUB, ffmpeg());
    fs.chmodSync(ffmpeg(), 0o755);
    fs.writeFileSync(`${ffmpeg()}.mode`, "sleep");
    try {
      await openLibrary(2);
      await button("更多").click();
      await app.page.getByRole("menuitem", { name: "补全缩略图" }).click();
      await button("停止").waitFor();
      assert.equal(await title(), "正在补全缩略图");
      await app.page.keyboard.press("Escape");
      await app.page.mouse.click(3, 3);
      assert.equal(await title(), "正在补全缩略图");
      assert.equal(await button("关闭").count(), 0);
      await screenshotsBothWays(app, "sucai_results", "job-running");

      // A rejected query stops polling until 重试查询.
      let queries = 0;
      await app.page.route("**/__ipc/get_sucai_thumbnail_job", (route) => {
        queries += 1;
        return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: false, error: "查询失败" }) });
      });
      await button("重试查询").waitFor();
      const seen = queries;
      await app.page.clock.pauseAt(await app.page.evaluate(() => Date.now() + 1000));
      await app.page.clock.runFor(3000);
      assert.equal(queries, seen);
      await app.page.unroute("**/__ipc/get_sucai_thumbnail_job");
      await app.page.clock.resume();
      await button("重试查询").click();
      await until(app.page, () => !document.body.innerText.includes("查询失败"));

      await button("停止").click();
      await until(app.page, () => document.getElementById("sucai-thumbnail-progress-title")?.textContent === "已停止补全");
      await button("继续补全").waitFor();
      assert.ok((await app.harness.commands("stop_sucai_thumbnails")).length >= 1);

      // Without FFmpeg the start's refusal is the dialog's error.
      fs.rmSync(ffmpeg());
      await button("继续补全").click();
      await until(app.page, () => document.body.innerText.includes("请先安装 FFmpeg 视频处理组件，再补全缩略图。"));
      await button("关闭").click();
    } finally {
      fs.rmSync(ffmpeg(), { force: true });
      fs.rmSync(`${ffmpeg()}.mode`, { force: true });
      fs.symlinkSync(real, ffmpeg());
    }
  });
});
