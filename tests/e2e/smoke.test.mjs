// Smoke test of the real application: the window, the page, the command transport, events, the
// content-security policy, the opener, the agent API on the port the test gave it, a drag out of
// the window, closing and quitting. Every wait is for an event, bounded.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { openedPaths } from "../support/web_fixtures/desktop.mjs";
import { makeInstall } from "../support/web_fixtures/install.mjs";
import { DRAG_BUSY, dragOutcome, fileUri, makeDragMaterials, makeLocalFiles, placeProbe, pressAndNudge,
  startDragWithoutPointer, waitFileDrag } from "./lib/materials.mjs";
import { WAIT_MS, sleep, waitUntil } from "./lib/processes.mjs";
import { openWindow, windowTests } from "./lib/window.mjs";
import { By } from "selenium-webdriver";

let w;
let files;
before(async () => {
  w = await openWindow({ prepare: (window) => { files = makeLocalFiles(window); } });
});
after(() => w?.close());
const check = windowTests(() => w);

const RAIL = "const nav = document.querySelector('nav[aria-label=\"主导航\"]');" +
  "return nav && [...nav.querySelectorAll('button')].map(b => b.getAttribute('aria-label'));";

check("application frame renders", async () => {
  const labels = await w.waitFor("the application frame", RAIL);
  assert.deepEqual(labels, ["首页", "AI 剪辑", "爆款模板", "素材库", "在线预设", "本地预设", "设置"]);
  await w.waitFor("the agent API context poll",
    "const f = window.__kanvoTest.frame(); return f && f.agentContext !== null;");
  await w.screenshot("start-page");
});

check("window title and size", async () => {
  const state = await w.waitWindow("the window at its start size", (s) => s.width === 660 && s.height === 655);
  assert.equal(state.title, "墨岚Kanvo");
  assert.ok(state.visible && state.decorated && state.resizable, JSON.stringify(state));
  // Shrinking stops at the minimum size.
  assert.equal((await w.shellOp("window.set_size", { width: 100, height: 100 })).ok, true);
  await w.waitWindow("the minimum size", (s) => s.width === 420 && s.height === 655);
  assert.equal((await w.shellOp("window.set_size", { width: 660, height: 655 })).ok, true);
  await w.waitWindow("the start size again", (s) => s.width === 660 && s.height === 655);
});

check("command round-trip", async () => {
  assert.deepEqual(await w.invoke("no_such_command"), { ok: false, error: "Command no_such_command not found" });
  const refused = await w.shellOp("window.set_title", { title: "x" });
  assert.equal(refused.ok, false);
  assert.match(refused.error, /not allowed/);
  const answered = await w.invoke("load_client_settings");
  assert.equal(answered.ok, true);
  assert.ok(answered.value && typeof answered.value === "object" && !Array.isArray(answered.value));
});

check("agent API answers on the port the test gave it", async () => {
  const port = w.agentApiPort;
  const health = await waitUntil("the agent API to answer /health",
    () => w.agentApi("GET", "/health").catch(() => null));
  assert.equal(health.status, 200);
  assert.equal(health.text, `{"ok":true,"port":${port},"service":"velarino-agent-api"}`);
  assert.equal(health.headers["access-control-allow-origin"], `http://127.0.0.1:${port}`);
  // The front end's report publishes the same port.
  const context = await w.invoke("get_agent_api_context");
  assert.equal(context.ok, true);
  assert.equal(context.value.port, port);
});

check("event from a worker thread", async () => {
  const marker = `from-worker-${process.hrtime.bigint()}`;
  const payload = { download_id: marker, label: "下载 FFmpeg 运行组件", downloaded_bytes: 5, total_bytes: null,
    attempt: 1, stage: "verifying", message: null };
  const got = await w.settle(
    "new Promise((resolve) => {" +
    "  window.__kanvoTest.listen('resource-download-progress', (payload) => {" +
    "    if (payload && payload.download_id === arguments[0].download_id) resolve(payload);" +
    "  }).then(() => window.__kanvoTest.shellOp('test.emit_from_worker', {payload: arguments[0]}));" +
    "})", payload);
  assert.deepEqual(got, { ok: true, value: payload });
  await w.waitFor("the frame to take the progress",
    "const p = window.__kanvoTest.frame().progress.ffmpeg; return p && p.download_id === arguments[0];", marker);
});

check("inline script blocked", async () => {
  const outcome = await w.driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1];" +
    "document.addEventListener('securitypolicyviolation', (e) => done({ran: !!window.__inlineRan," +
    "  directive: e.effectiveDirective}), {once: true});" +
    "const s = document.createElement('script');" +
    "s.textContent = 'window.__inlineRan = true;';" +
    "document.head.appendChild(s);");
  assert.equal(outcome.ran, false);
  assert.ok(["script-src", "script-src-elem", "default-src"].includes(outcome.directive), JSON.stringify(outcome));
  assert.equal(await w.script("return window.__inlineRan === undefined;"), true);
});

check("asset road: pictures in and out of scope", async () => {
  const load = "new Promise((resolve) => { const img = new Image();" +
    " img.onload = () => resolve('loaded'); img.onerror = () => resolve('refused');" +
    " img.src = window.__kanvoTest.assetUrl(arguments[0]); })";
  assert.deepEqual(await w.settle(load, files.inside), { ok: true, value: "loaded" });
  assert.deepEqual(await w.settle(load, files.outside), { ok: true, value: "refused" });
});

check("asset road: video plays and seeks", async () => {
  const outcome = await w.settle(
    "new Promise((resolve, reject) => {" +
    "  const v = document.createElement('video'); v.muted = true; v.preload = 'auto';" +
    "  v.onerror = () => reject('media error ' + (v.error && v.error.code));" +
    "  v.addEventListener('playing', () => { v.currentTime = 2; }, {once: true});" +
    "  v.addEventListener('seeked', () => resolve({duration: v.duration, at: v.currentTime}), {once: true});" +
    "  v.src = window.__kanvoTest.assetUrl(arguments[0]); document.body.appendChild(v);" +
    "  v.play().catch((e) => reject('play refused: ' + e));" +
    "})", files.video);
  assert.equal(outcome.ok, true, JSON.stringify(outcome));
  assert.ok(outcome.value.duration > 2.5 && outcome.value.duration < 3.5, JSON.stringify(outcome));
  assert.ok(outcome.value.at >= 1.9, JSON.stringify(outcome));
});

check("dialog, drop, clipboard and opener", async () => {
  const { video } = files;
  // A dialog answered through the test hook gives its path to the page.
  assert.equal((await w.shellOp("test.dialog_answer", { answer: video })).ok, true);
  assert.deepEqual(await w.settle("window.__kanvoTest.openDialog({filters: [{name: 'MP4', extensions: ['mp4']}]})"),
    { ok: true, value: video });
  // A cancelled dialog answers null.
  assert.equal((await w.shellOp("test.dialog_answer", { answer: null })).ok, true);
  assert.deepEqual(await w.settle("window.__kanvoTest.openDialog({directory: true})"), { ok: true, value: null });
  // A drop reaches a page listener with absolute paths.
  const dropped = await w.settle(
    "new Promise((resolve) => { window.__kanvoTest.onDragDrop((e) => { if (e.type === 'drop') resolve(e.paths); })" +
    ".then(() => window.__kanvoTest.shellOp('test.inject_drop', {paths: [arguments[0]]})); })", video);
  assert.deepEqual(dropped, { ok: true, value: [video] });
  // Clipboard text is the system's.
  assert.equal((await w.shellOp("clipboard.write_text", { text: "复制的提示词" })).ok, true);
  assert.deepEqual(await w.shellOp("test.clipboard_text"), { ok: true, value: "复制的提示词" });
  // The opener refuses anything but web, mail and phone addresses.
  assert.deepEqual(await w.shellOp("opener.open_url", { url: "file:///etc/passwd" }),
    { ok: false, error: "不允许打开这个地址：file:///etc/passwd" });
  // Keep-above reaches the window. Without a window manager GDK only records a change made
  // while the window is hidden, so each change is made hidden and read after showing again.
  for (const above of [true, false]) {
    assert.equal((await w.shellOp("window.hide")).ok, true);
    await w.waitWindow("the window to hide", (s) => !s.visible);
    assert.equal((await w.shellOp("window.set_always_on_top", { value: above })).ok, true);
    assert.equal((await w.shellOp("test.tray_menu", { id: "show_main_window" })).ok, true);
    await w.waitWindow(`keep-above ${above}`, (s) => s.visible && s.keep_above === above);
  }
});

check("material picker on the agent API", async () => {
  // The picker request waits for its dialog on the window's loop; the window goes on answering
  // meanwhile, and the automation answer reaches the request.
  let settled = false;
  const picked = w.agentApi("POST", "/ai-editing/workbench/api/pick-material-file", "ignored")
    .finally(() => { settled = true; });
  picked.catch(() => {});
  await waitUntil("the picker's dialog to open", async () => {
    if (settled) throw new Error(`the picker answered before its dialog opened: ${JSON.stringify(await picked)}`);
    return ((await w.shellOp("test.dialog_waiters")).value ?? 0) >= 1;
  });
  assert.equal((await w.shellOp("window.inner_size")).ok, true);
  assert.equal(settled, false);
  assert.equal((await w.shellOp("test.dialog_answer", { answer: files.video })).ok, true);
  const answer = await picked;
  assert.equal(answer.status, 200, answer.text);
  assert.deepEqual(JSON.parse(answer.text), { ok: true, cancelled: false, path: files.video,
    file_name: path.basename(files.video), asset_type: "video" });
});

check("generation job through the stub core", async () => {
  // AI editing switched on and the drafts folder set through the front-end command, the job
  // enqueued on the agent API and followed through its job route until the stub core wrote the draft.
  const drafts = path.join(w.root, "drafts");
  fs.mkdirSync(drafts, { recursive: true });
  const updated = await w.invoke("update_agent_api_context", { input: { ai_editing_enabled: true, draft_output_dir: drafts } });
  assert.equal(updated.ok, true, JSON.stringify(updated));
  assert.equal(updated.value.agent_api.ai_editing_enabled, true);
  const template = path.join(w.dataDir, "hot-templates-local", "smoke");
  fs.mkdirSync(template, { recursive: true });
  const config = path.join(template, "smoke.template.json");
  fs.writeFileSync(config, "{}");
  const enqueued = await w.agentApi("POST", "/ai-editing/jobs", {
    mode: "hot_template", template_dir: template, template_config_file: config, request_id: "smoke-job",
    generation_plan: { write_draft: true, draft_name: "冒烟成片" } });
  let job = JSON.parse(enqueued.text);
  assert.equal(enqueued.status, 202, enqueued.text);
  assert.ok(["queued", "running"].includes(job.status), enqueued.text);
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline && ["queued", "running"].includes(job.status)) {
    await sleep(100);
    const read = await w.agentApi("GET", `/ai-editing/jobs/${job.job_id}`);
    assert.equal(read.status, 200, read.text);
    job = JSON.parse(read.text);
  }
  assert.equal(job.status, "succeeded", JSON.stringify(job));
  assert.equal(job.result.request_id, "smoke-job");
  assert.equal(job.result.draft.draft_name, "冒烟成片");
  assert.ok(fs.existsSync(path.join(drafts, "冒烟成片", "draft_content.json")), fs.readdirSync(drafts).join(", "));
});

check("opener: paths in scope, reveal", async () => {
  const backups = path.join(w.dataDir, "backups", "b1");
  fs.mkdirSync(backups, { recursive: true });
  assert.deepEqual(await w.shellOp("opener.open_path", { path: backups }), { ok: true, value: null });
  assert.deepEqual(await openedPaths(w.openedLog, 1, WAIT_MS), [backups]);
  assert.deepEqual(await w.shellOp("opener.open_path", { path: w.home }),
    { ok: false, error: `不允许打开这个路径：${w.home}` });
  // No file browser owns org.freedesktop.FileManager1 here: the folder holding the item opens.
  assert.deepEqual(await w.shellOp("opener.reveal_item_in_dir", { path: files.video }), { ok: true, value: null });
  assert.equal((await openedPaths(w.openedLog, 2, WAIT_MS))[1], path.dirname(files.video));
});

check("material drag-out from the window", async () => {
  // The page asks for a drag after the pressed pointer moved 6 px; the drag comes from the
  // shell's own widget with the material's canonical file, copy only, and its thumbnail or the
  // built-in picture. A second command meanwhile is refused; a cancel answers with a position.
  const dragged = await makeDragMaterials(w, files.video);
  await placeProbe(w, "m_photo");
  const probe = await w.driver.findElement(By.css("#drag-probe"));
  try {
    await pressAndNudge(w, probe);
    const state = await waitFileDrag(w);
    assert.deepEqual(state, { active: true, widget: "kanvo-file-drag-source", targets: ["text/uri-list"],
      uris: [fileUri(dragged.photo)], actions: ["copy"], picture: { width: 96, height: 64 } });
    assert.deepEqual(await w.invoke("start_sucai_material_drag", { materialId: "m_video" }), { ok: false, error: DRAG_BUSY });
    assert.equal((await w.shellOp("test.cancel_file_drag")).ok, true);
    const outcome = await dragOutcome(w);
    assert.equal(outcome.ok, true, JSON.stringify(outcome));
    assert.deepEqual(Object.keys(outcome.value).sort(), ["cursor_x", "cursor_y", "result"]);
    assert.equal(outcome.value.result, "cancelled");
    assert.ok(Number.isInteger(outcome.value.cursor_x) && Number.isInteger(outcome.value.cursor_y), JSON.stringify(outcome));
  } finally {
    await w.driver.actions().clear();
  }
  // The flag is free again: the video drags with the built-in picture.
  await startDragWithoutPointer(w, "m_video");
  const state = await waitFileDrag(w);
  assert.deepEqual(state.uris, [fileUri(dragged.video)]);
  assert.deepEqual(state.picture, { width: 32, height: 32 });
  assert.equal((await w.shellOp("test.cancel_file_drag")).ok, true);
  const outcome = await dragOutcome(w);
  assert.ok(outcome.ok && outcome.value.result === "cancelled", JSON.stringify(outcome));
});

check("closing hides, the tray shows", async () => {
  assert.equal((await w.shellOp("test.close_window")).ok, true);
  await w.waitWindow("the window to hide", (s) => !s.visible);
  // The process still answers: the page, the shell and the transport are alive.
  assert.deepEqual(await w.invoke("no_such_command"), { ok: false, error: "Command no_such_command not found" });
  // The tray's "显示窗口" brings it back.
  assert.equal((await w.shellOp("test.tray_menu", { id: "show_main_window" })).ok, true);
  await w.waitWindow("the window to show again", (s) => s.visible);
});

check("quitting from the tray ends with 0, and the application starts again", async () => {
  // The application may end before the driver hears the answer.
  await w.driver.executeAsyncScript("const done = arguments[arguments.length - 1];" +
    "window.__kanvoTest.shellOp('test.tray_menu', {id: 'quit_app'}).finally(() => done(null));").catch(() => {});
  assert.equal(await w.exitStatus(), "0");
  await w.restart();
  assert.equal((await w.waitFor("the application frame after the restart", RAIL)).length, 7);
});

// The port variable is read before anything else: a value naming no usable port stops the start
// with a message, before any window or data folder is touched.
test("an agent API port outside 1024 to 65535 is refused at start", async (t) => {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "kanvo-e2e-port-")));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const app = makeInstall(path.resolve(process.env.KANVO_APP), root);
  for (const value of ["1023", "65536", "17651x"]) {
    const result = spawnSync(app, [], { encoding: "utf8", timeout: 30000,
      env: { ...process.env, HOME: root, LOCALAPPDATA: path.join(root, "data"), DISPLAY: "",
        KANVO_TEST_AGENT_API_PORT: value } });
    assert.equal(result.status, 101, `${JSON.stringify(value)}: ${result.stderr}`);
    assert.equal(result.stderr,
      `KANVO_TEST_AGENT_API_PORT must be a port number from 1024 to 65535, not "${value}"\n`, JSON.stringify(value));
  }
  assert.ok(!fs.existsSync(path.join(root, "data")), "the refused starts made a data folder");
});
