// The material state layer against the real backend, driven through window.__kanvoTest.sucai:
// libraries and selections, imports, the storage folder, the FFmpeg install from the fake
// service (PATH without ffmpeg), the vector batch and the material notice in the dock.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { artifactsDir, eventually, HEIGHT, until, useApp } from "./lib/app.mjs";
import { loginToken } from "../../support/fake_service/service.mjs";
import { openedPaths } from "../../support/web_fixtures/desktop.mjs";
import { buildMaterials, invokeBackend } from "../../support/web_fixtures/materials.mjs";
import { fixtureMedia } from "../../support/web_fixtures/media.mjs";
import { ffmpegZip } from "../../support/web_fixtures/runtime_zip.mjs";

const app = useApp();

const KEYS = {
  selected: "molan.sucai.selectedLibraryId",
  collection: "molan.sucai.selectedCollectionId",
  default: "molan.sucai.defaultLibraryId",
};

// Runs an operation of the layer in the page: {ok, value} or {ok: false, error}.
const run = (name, ...args) =>
  app.page.evaluate(([op, rest]) => __settle(window.__kanvoTest.sucai[op](...rest)), [name, args]);
const state = () => app.page.evaluate(() => window.__kanvoTest.sucai.getState());
const stored = () => app.page.evaluate((keys) => Object.fromEntries(Object.entries(keys).map(([k, key]) => [k, localStorage.getItem(key)])), KEYS);
const libraryOf = async (id) => (await state()).sucaiDbStatus.libraries.find((library) => library.id === id);
const dockNotice = () => app.page.evaluate(() => document.querySelector(".notice-line span")?.textContent ?? "");

async function resetLibraries() {
  const status = await invokeBackend(app.harness, "get_sucai_db_status");
  for (const library of status.libraries) await invokeBackend(app.harness, "delete_sucai_library", { libraryId: library.id });
  await app.page.evaluate(() => {
    const layer = window.__kanvoTest.sucai;
    layer.selectSucaiLibrary("");
    layer.setSucaiMessage("");
    return layer.refreshSucaiStatus();
  });
}

describe("material libraries and selections", () => {
  test("create makes the folder and selects it; deleting the default keeps its key until a refresh", async () => {
    await resetLibraries();
    const created = await run("createSucaiLibrary", "旅行素材");
    assert.equal(created.ok, true);
    const id = created.value;
    assert.match(id, /\S/);
    const library = await libraryOf(id);
    assert.equal(fs.statSync(library.root_path).isDirectory(), true);
    assert.equal((await state()).selectedSucaiLibraryId, id);
    assert.equal((await stored()).selected, id);

    await run("setDefaultSucaiLibrary", id);
    assert.deepEqual(await run("deleteSucaiLibrary", { id, name: "旅行素材" }), { ok: true, value: true });
    assert.deepEqual(await stored(), { selected: null, collection: null, default: id });
    assert.equal((await state()).defaultSucaiLibraryId, id);
    assert.equal(await dockNotice(), "已删除素材库：旅行素材");
    await run("refreshSucaiStatus");
    assert.equal((await state()).defaultSucaiLibraryId, "");
    assert.equal((await stored()).default, null);
  });

  test("records deleted past the layer lose their ids and keys at the refresh", async () => {
    await resetLibraries();
    const first = (await run("createSucaiLibrary", "一号")).value;
    const second = (await run("createSucaiLibrary", "二号")).value;
    await app.page.evaluate(([a, b]) => {
      const layer = window.__kanvoTest.sucai;
      layer.selectSucaiLibrary(a);
      layer.selectSucaiCollection("col-1");
      layer.setDefaultSucaiLibrary(b);
    }, [first, second]);
    assert.deepEqual(await stored(), { selected: first, collection: "col-1", default: second });
    for (const libraryId of [first, second]) {
      await app.page.evaluate((args) => window.__kanvoTest.invoke("delete_sucai_library", args), { libraryId });
    }
    assert.equal((await state()).selectedSucaiLibraryId, first);
    await run("refreshSucaiStatus");
    const after = await state();
    assert.deepEqual([after.selectedSucaiLibraryId, after.selectedSucaiCollectionId, after.defaultSucaiLibraryId], ["", "", ""]);
    assert.deepEqual(await stored(), { selected: null, collection: null, default: null });
  });

  test("an import counts pending sources and shows the backend's counts", async () => {
    await resetLibraries();
    const id = (await run("createSucaiLibrary", "导入")).value;
    const media = fixtureMedia();
    const result = await run("importSucaiMaterials", { id }, [media.mp4, media.jpg, media.mp4]);
    assert.deepEqual(result, { ok: true, value: { importedCount: 2, skippedCount: 1 } });
    assert.equal((await libraryOf(id)).pending_source_count, 2);
    assert.equal(await dockNotice(), "已添加 2 个待整理素材，跳过 1 个重复或无效素材。");
  });
});

describe("storage folder", () => {
  test("a non-empty folder is refused with the backend's text and storage.json stays; an empty one is taken", async () => {
    await resetLibraries();
    await run("refreshSucaiStatus");
    const before = (await state()).sucaiStorageStatus.library_base_dir;
    const storageFile = path.join(app.fixture.appData, "sucai", "storage.json");
    const storedBefore = fs.existsSync(storageFile) ? fs.readFileSync(storageFile, "utf8") : null;
    const full = path.join(app.fixture.root, "full-folder");
    fs.mkdirSync(full, { recursive: true });
    fs.writeFileSync(path.join(full, "keep.txt"), "x");
    const refused = await run("updateSucaiStorageDir", full);
    assert.deepEqual(refused.value, { ok: false, error: "请选择一个空目录作为素材库保存位置，避免与已有素材冲突。" });
    assert.equal((await state()).sucaiMessage, "请选择一个空目录作为素材库保存位置，避免与已有素材冲突。");
    assert.equal(fs.existsSync(storageFile) ? fs.readFileSync(storageFile, "utf8") : null, storedBefore);
    assert.equal((await state()).sucaiStorageStatus.library_base_dir, before);

    const empty = path.join(app.fixture.root, "new-base");
    fs.mkdirSync(empty);
    assert.equal((await state()).sucaiStorageStatus.material_count, 0);
    assert.deepEqual((await run("updateSucaiStorageDir", `  ${empty}  `)).value, { ok: true });
    const after = await state();
    assert.equal(after.sucaiStorageStatus.library_base_dir, empty);
    assert.equal(after.updatingSucaiStorage, false);
    assert.match(fs.readFileSync(storageFile, "utf8"), /new-base/);
    assert.equal(await dockNotice(), "素材库保存目录已更新。");
  });

  test("openSucaiStorageDir hands library_base_dir to the desktop", async () => {
    await run("refreshSucaiStatus");
    const folder = (await state()).sucaiStorageStatus.library_base_dir;
    fs.mkdirSync(folder, { recursive: true });
    await run("openSucaiStorageDir");
    assert.equal((await state()).sucaiMessage, "");
    const opened = await openedPaths(app.fixture.openedLog, 1);
    assert.equal(opened.includes(folder), true, JSON.stringify(opened));
  });
});

describe("FFmpeg runtime", () => {
  const descriptor = (origin) => ({
    enabled: true, download_url: `${origin}/down/ffmpeg-linux.zip`, sha256: "", version: "6.1", size_bytes: 0,
  });

  test("install from the fake service: two calls, one download, progress on the page, installed at the end", async () => {
    await run("refreshSucaiStatus");
    assert.equal((await state()).ffmpegRuntimeStatus.installed, false);
    const origin = app.service.origins[0];
    app.service.addFile("/down/ffmpeg-linux.zip", { body: ffmpegZip(), contentType: "application/zip" });
    app.service.scenario({ method: "GET", path: "/api/app/ffmpeg-runtime", json: descriptor(origin) });
    await app.page.evaluate(async () => {
      window.ffmpegProgress = [];
      await window.__kanvoTest.listen("resource-download-progress", (p) => window.ffmpegProgress.push(p.label));
    });
    const results = await app.page.evaluate(() => {
      const layer = window.__kanvoTest.sucai;
      return Promise.all([layer.installFfmpegRuntime(), layer.installFfmpegRuntime()]);
    });
    assert.deepEqual(results, [true, true]);
    const installs = await app.harness.commands("install_ffmpeg_runtime");
    assert.equal(installs.length, 1, JSON.stringify(installs));
    const downloads = app.service.requests({ method: "GET", path: "/down/ffmpeg-linux.zip" });
    assert.equal(downloads.length, 1);
    const labels = await app.page.evaluate(() => window.ffmpegProgress);
    assert.equal(labels.length > 0 && labels.every((label) => label === "下载 FFmpeg 运行组件"), true, JSON.stringify(labels));
    const after = await state();
    assert.equal(after.ffmpegRuntimeStatus.installed, true);
    assert.equal(after.installingFfmpegRuntime, false);
    assert.equal(after.remoteFfmpegRuntime.enabled, true);
    assert.equal(await dockNotice(), "FFmpeg 视频处理组件安装完成。");
    const frameState = await app.page.evaluate(() => ({ error: window.__kanvoTest.frame().stepErrors.ffmpeg, installing: window.__kanvoTest.frame().installing.ffmpeg }));
    assert.deepEqual(frameState, { error: "", installing: false });
  });

  test("an HTML descriptor ends the install with its text and the refresh with null", async () => {
    app.service.scenario({ method: "GET", path: "/api/app/ffmpeg-runtime", status: 200, html: "<html>维护中</html>" });
    const result = await run("installFfmpegRuntime");
    assert.deepEqual(result, { ok: true, value: false });
    const after = await state();
    assert.match(after.sucaiMessage, /returned 200 text\/html/);
    assert.equal(after.remoteFfmpegRuntime, null);
    assert.equal(await app.page.evaluate(() => window.__kanvoTest.frame().stepErrors.ffmpeg), after.sucaiMessage);
    assert.equal(await app.page.evaluate(() => document.querySelector(".error-line span")?.textContent), after.sucaiMessage);
    await app.page.evaluate(() => window.__kanvoTest.frame().setError(""));
  });

  test("a hung descriptor ends the install after 60 s and the refresh after its own 15 s", async () => {
    // Both requests are ended by the page's own limits.
    app.expect(/request failed: GET \S+\/api\/app\/ffmpeg-runtime\?\S+ net::ERR_ABORTED/);
    app.service.scenario({ method: "GET", path: "/api/app/ffmpeg-runtime", hang: true });
    await app.page.evaluate(() => {
      window.installResult = null;
      window.__kanvoTest.sucai.installFfmpegRuntime().then((value) => (window.installResult = value));
    });
    const asked = (n) => eventually(() => app.service.requests({ path: "/api/app/ffmpeg-runtime" }).length >= n);
    await asked(1);
    await app.page.clock.runFor(60_000);
    await until(app.page, () => window.__kanvoTest.sucai.getState().sucaiMessage === "请求超时，请稍后重试。");
    await asked(2);
    assert.equal(await app.page.evaluate(() => window.installResult), null);
    await app.page.clock.runFor(15_000);
    await until(app.page, () => window.installResult === false);
    const after = await state();
    assert.equal(after.remoteFfmpegRuntime, null);
    assert.equal(after.installingFfmpegRuntime, false);
    assert.notEqual(after.sucaiDbStatus, null);
    await app.page.evaluate(() => window.__kanvoTest.frame().setError(""));
  });
});

describe("material vectors", () => {
  test("without a login the batch asks nothing and sends the page to the account screen", async () => {
    assert.equal(await app.page.evaluate(() => window.__kanvoTest.client.session.currentToken()), "");
    await run("batchCreateSucaiEmbeddings", { id: "any" });
    assert.equal((await state()).sucaiMessage, "请先登录后再生成素材向量。");
    assert.equal(await app.page.evaluate(() => window.__kanvoTest.frame().activeNav), "account");
    assert.equal(app.service.requests({ path: "/api/sucai/embeddings" }).length, 0);
  });

  test("with a login the service gets the items; a material edited while it answers is not counted", async () => {
    await resetLibraries();
    const { libraries: [library] } = await buildMaterials(app.harness, [{ name: "向量", materials: 3 }]);
    await run("refreshSucaiStatus");
    assert.equal((await libraryOf(library.id)).embedded_count, 0);
    const saved = await app.page.evaluate((t) => __settle(window.__kanvoTest.client.session.saveLogin(t)), loginToken());
    assert.equal(saved.ok, true, JSON.stringify(saved));

    let release;
    app.service.scenario({ method: "POST", path: "/api/sucai/embeddings", until: new Promise((resolve) => (release = resolve)) });
    await app.page.evaluate((id) => {
      window.batchDone = false;
      window.__kanvoTest.sucai.batchCreateSucaiEmbeddings({ id }).then(() => (window.batchDone = true));
    }, library.id);
    const [request] = await eventually(() => {
      const seen = app.service.requests({ method: "POST", path: "/api/sucai/embeddings" });
      return seen.length ? seen : null;
    });
    assert.match(request.json.request_id, /^sucai-material-\d+-[0-9a-f]+$/);
    assert.equal(request.json.purpose, "material_index");
    assert.deepEqual(request.json.items.map((item) => item.id).sort(), [1, 2, 3].map((n) => `${library.id}-m${n}`).sort());
    assert.equal((await state()).sucaiEmbeddingBusy, true);

    const edited = await run("updateSucaiMaterial", `${library.id}-m2`, "改过的描述", ["新"], null);
    assert.deepEqual(edited, { ok: true, value: true });
    release();
    await until(app.page, () => window.batchDone);
    assert.equal(await dockNotice(), "已保存 2 个素材向量。");
    const after = await state();
    assert.equal(after.sucaiEmbeddingBusy, false);
    assert.equal(after.sucaiDbStatus.libraries.find((l) => l.id === library.id).embedded_count, 2);
  });
});

describe("material notice", () => {
  test("shows in the dock on the material screen only and closes with its own button", async () => {
    await app.page.evaluate(() => window.__kanvoTest.frame().navigate("home"));
    // The application's own notice stands above the material notice in the dock.
    await app.page.evaluate(() => window.__kanvoTest.frame().setNotice("素材库已创建，可以进入详情页添加素材。"));
    await app.page.evaluate(() => window.__kanvoTest.sucai.setSucaiMessage("请选择一个空目录作为素材库保存位置，避免与已有素材冲突。"));
    assert.equal(await app.page.locator(".sucai-notice").count(), 0);
    await app.page.evaluate(() => window.__kanvoTest.frame().navigate("sucai"));
    await app.page.locator(".sucai-notice").waitFor();
    const dir = artifactsDir();
    fs.mkdirSync(dir, { recursive: true });
    for (const theme of ["light", "dark"]) {
      await app.page.evaluate((dark) => window.__kanvoTest.frame().setDarkTheme(dark), theme === "dark");
      for (const width of [660, 420]) {
        await app.page.setViewportSize({ width, height: HEIGHT });
        const box = await app.page.locator(".sucai-notice").boundingBox();
        assert.equal(box.x >= 0 && box.x + box.width <= width, true, `notice inside the window at ${width}`);
        await app.page.screenshot({ path: path.join(dir, `sucai-notice-${width}-${theme}.png`) });
      }
    }
    await app.page.evaluate(() => window.__kanvoTest.frame().setDarkTheme(false));
    await app.page.setViewportSize({ width: 660, height: HEIGHT });
    await app.page.click('[aria-label="关闭素材库提示"]');
    await until(app.page, () => !document.querySelector(".sucai-notice"));
    assert.equal((await state()).sucaiMessage, "");
  });
});
