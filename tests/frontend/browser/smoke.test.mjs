// The road every screen test travels: the application frame in Chromium against the real backend, its
// commands, events, drops, dialogs, opener and the asset server.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { eventually, until, useApp } from "./lib/app.mjs";
import { readOpened } from "../../support/web_fixtures/desktop.mjs";
import { fixtureMedia } from "../../support/web_fixtures/media.mjs";

const app = useApp({
  fixture(fixture) {
    const media = fixtureMedia();
    // The material library folder is added to the asset scope by the set-up step; the same
    // picture directly in HOME lies outside every allowed folder.
    fixture.video = fixture.write("sucai/libraries/clip.mp4", fs.readFileSync(media.mp4));
    fixture.inside = fixture.write("presets/p/cover.png", fs.readFileSync(media.png));
    fixture.outside = path.join(fixture.home, "cover.png");
    fs.copyFileSync(media.png, fixture.outside);
  },
});

// Runs a page function (given the page's bridge and `arg`) and settles its promise as
// {ok, value} or {ok: false, error}.
function settle(body, arg) {
  return app.page.evaluate(body, arg);
}

describe("application frame and commands", () => {
  test("the frame is drawn after the start steps and asks its start commands", async () => {
    await app.reload();
    await until(app.page, () => document.querySelectorAll('nav[aria-label="主导航"] button').length === 7);
    const shot = await app.screenshot("start", "loaded");
    assert.ok(fs.statSync(shot).size > 0);
    const log = await eventually(async () => {
      const read = await app.harness.log();
      return read.commands.some((c) => c.command === "update_agent_api_context") && read;
    });
    const asked = new Set(log.commands.map((c) => c.command));
    for (const name of ["load_client_settings", "load_auth_session", "get_runtime_platform", "get_agent_api_context",
      "update_agent_api_context"]) {
      assert.ok(asked.has(name), `${name} not asked: ${[...asked].join(", ")}`);
    }
    assert.ok(log.commands.every((c) => c.ok), JSON.stringify(log.commands));
  });

  test("a saved setting reads back; an unknown command rejects with its text", async () => {
    const saved = await settle(() => __settle(__kanvoTest.invoke("save_client_setting", { key: "molan.draftOutputDir", value: "/tmp/草稿" })));
    assert.equal(saved.ok, true, JSON.stringify(saved));
    const loaded = await settle(() => __settle(__kanvoTest.invoke("load_client_settings")));
    assert.equal(loaded.ok, true);
    assert.equal(loaded.value["molan.draftOutputDir"], "/tmp/草稿", JSON.stringify(loaded.value));
    assert.deepEqual(await settle(() => __settle(__kanvoTest.invoke("x"))), { ok: false, error: "Command x not found" });
    const log = await app.harness.log();
    // The 5 s context poll may log after it, so look for the entry rather than the last line.
    assert.deepEqual(log.commands.findLast((c) => c.command === "x"), { command: "x", args: {}, ok: false, error: "Command x not found" });
  });

  test("an argument key the command does not read is refused, inside records too", async () => {
    assert.deepEqual(
      await settle(() => __settle(__kanvoTest.invoke("save_client_setting", { key: "k", value: "v", only_if_missing: true }))),
      { ok: false, error: "Unknown argument only_if_missing for save_client_setting" });
    assert.deepEqual(
      await settle(() => __settle(__kanvoTest.invoke("update_agent_api_context", { input: { draftOutputDir: "/d" } }))),
      { ok: false, error: "Unknown argument input.draftOutputDir for update_agent_api_context" });
  });
});

describe("events, drops and dialogs", () => {
  test("a pushed event and an injected drop reach their listeners", async () => {
    await app.page.evaluate(() => {
      window.seen = [];
      window.__kanvoTest.listen("resource-download-progress", (p) => window.seen.push(["progress", p]));
      window.__kanvoTest.onDragDrop((p) => window.seen.push(["drop", p]));
    });
    const progress = { download_id: "d1", label: "FFmpeg", downloaded_bytes: 5, total_bytes: null, attempt: 1,
      stage: "downloading", message: null };
    await app.harness.emit("resource-download-progress", progress);
    await app.harness.injectDrop("enter", ["/a/b.mp4"], { x: 3, y: 4 });
    await app.harness.injectDrop("drop", ["/a/b.mp4"], { x: 5, y: 6 });
    const seen = await until(app.page, () => window.seen.length === 3 && window.seen);
    assert.deepEqual(seen, [
      ["progress", progress],
      ["drop", { type: "enter", paths: ["/a/b.mp4"], position: { x: 3, y: 4 } }],
      ["drop", { type: "drop", paths: ["/a/b.mp4"], position: { x: 5, y: 6 } }],
    ]);
  });

  test("a queued dialog answer gives its path, a cancel and an empty queue give null", async () => {
    await app.harness.dialogAnswer("/tmp/chosen.zip");
    await app.harness.dialogAnswer(null);
    const answers = [];
    for (let i = 0; i < 3; i += 1) answers.push(await settle(() => __settle(__kanvoTest.openDialog({ title: "选择" }))));
    assert.deepEqual(answers, [{ ok: true, value: "/tmp/chosen.zip" }, { ok: true, value: null }, { ok: true, value: null }]);
  });
});

describe("opener", () => {
  test("an opener call is logged, not opened; open_local_folder's launch reaches the desktop", async () => {
    assert.deepEqual(await settle(() => __settle(__kanvoTest.shellOp("opener.open_url", { url: "https://example.com/a" }))),
      { ok: true, value: null });
    const log = await app.harness.log();
    assert.deepEqual(log.shell.at(-1),
      { operation: "opener.open_url", args: { url: "https://example.com/a" }, ok: true, value: null });

    const folder = path.join(app.fixture.appData, "backups", "b1");
    fs.mkdirSync(folder, { recursive: true });
    const opened = await settle((p) => __settle(__kanvoTest.invoke("open_local_folder", { path: p })), folder);
    assert.equal(opened.ok, true, JSON.stringify(opened));
    const lines = await eventually(() => readOpened(app.fixture.openedLog).length >= 1 && readOpened(app.fixture.openedLog));
    assert.deepEqual(lines, [folder]);
  });
});

describe("asset road", () => {
  test("the fixture video plays and seeks through assetUrl", async () => {
    const outcome = await app.page.evaluate(async (file) => {
      const video = document.createElement("video");
      video.muted = true;
      video.src = window.__kanvoTest.assetUrl(file);
      document.body.append(video);
      const once = (name) => new Promise((resolve, reject) => {
        video.addEventListener(name, resolve, { once: true });
        video.addEventListener("error", () => reject(new Error("media error " + video.error?.code)), { once: true });
      });
      await once("loadedmetadata");
      await video.play();
      video.currentTime = 2;
      await once("seeked");
      const result = { duration: video.duration, time: video.currentTime, width: video.videoWidth };
      video.remove();
      return result;
    }, app.fixture.video);
    assert.ok(Math.abs(outcome.duration - 3) < 0.2, JSON.stringify(outcome));
    assert.ok(outcome.time >= 1.9, JSON.stringify(outcome));
    assert.equal(outcome.width, 160);
  });

  test("a picture inside the scope loads, the same picture outside it does not", async () => {
    app.expect(/cover\.png/);
    const sizes = await app.page.evaluate(async (files) => Promise.all(files.map((file) => new Promise((resolve) => {
      const image = new Image();
      image.onload = () => resolve(image.naturalWidth);
      image.onerror = () => resolve(0);
      image.src = window.__kanvoTest.assetUrl(file);
    }))), [app.fixture.inside, app.fixture.outside]);
    assert.deepEqual(sizes, [160, 0]);
  });
});

describe("file drags out of the window", () => {
  test("a material drag waits for the runner's end; a second one meanwhile is refused", async () => {
    // The material database exists once a material command has run; one video is put in it.
    await app.page.evaluate(() => __kanvoTest.invoke("get_sucai_thumbnails", { materialIds: [] }));
    const library = path.dirname(app.fixture.video);
    execFileSync("python3", ["-c", `import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
with db:
    db.execute("INSERT OR REPLACE INTO libraries (id, name, root_path, created_at, updated_at) VALUES ('lib', 'L', ?, 1, 1)", (sys.argv[2],))
    db.execute("INSERT OR REPLACE INTO materials (id, library_id, path, relative_path, file_name, type, analysis_status, created_at, updated_at) VALUES ('m_video', 'lib', ?, '', 'clip.mp4', 'video', 'completed', 1, 1)", (sys.argv[3],))
`, path.join(app.fixture.appData, "sucai", "kanvo-sucai.db"), library, app.fixture.video]);
    await app.page.evaluate(() => {
      window.dragEnd = __settle(__kanvoTest.invoke("start_sucai_material_drag", { materialId: "m_video" }));
    });
    const drag = await eventually(async () => {
      const state = await app.harness.fileDrag();
      return state.active && state;
    });
    assert.deepEqual(drag.files, [fs.realpathSync(app.fixture.video)]);
    const busy = await app.page.evaluate(() => __settle(__kanvoTest.invoke("start_sucai_material_drag", { materialId: "m_video" })));
    assert.deepEqual(busy, { ok: false, error: "正在拖动素材，请先完成或取消当前拖动。" });
    await app.harness.endFileDrag("cancelled", 5, 6);
    assert.deepEqual(await app.page.evaluate(() => window.dragEnd),
      { ok: true, value: { cursor_x: 5, cursor_y: 6, result: "cancelled" } });
    assert.deepEqual(await app.harness.fileDrag(), { active: false });
    await assert.rejects(app.harness.endFileDrag("dropped"), /no file drag is in progress/);
  });
});
