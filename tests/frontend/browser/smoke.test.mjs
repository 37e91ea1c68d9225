// The road every screen test travels: the start page in Chromium against the real backend, its
// commands, events, drops, dialogs, opener and the asset server.
import assert from "node:assert/strict";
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

describe("start page and commands", () => {
  test("the start page renders the answers of its start commands", async () => {
    await app.reload();
    await until(app.page, () => document.body.innerText.includes("load_client_settings")
      && !document.body.innerText.includes("…"));
    const shot = await app.screenshot("start", "loaded");
    assert.ok(fs.statSync(shot).size > 0);
    const log = await app.harness.log();
    // The settings sync and the session restore come first, then the start page's own commands.
    assert.deepEqual(new Set(log.commands.map((c) => c.command)),
      new Set(["load_client_settings", "load_auth_session", "get_cache_dir", "get_agent_api_context"]));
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
    assert.deepEqual(log.commands.at(-1), { command: "x", args: {}, ok: false, error: "Command x not found" });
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
