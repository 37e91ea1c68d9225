// The material library screen in the real window: the shell's file drops reaching the add panel
// (and nothing while it is closed), a material card dragged with the pointer starting the GTK drag
// that Escape (a real X key press) or the shell's cancel ends, and the usage clear's confirmation
// answered through the driver's alert commands.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before } from "node:test";
import { buildMaterials } from "../support/web_fixtures/materials.mjs";
import { fileUri, pressAndNudge, waitFileDrag } from "./lib/materials.mjs";
import { waitUntil } from "./lib/processes.mjs";
import { buttonNamed, click, clickButton, clickXPath, closeDialogs, element, screenshotsBothWays, showScreen,
  waitForFrame } from "./lib/ui.mjs";
import { openWindow, windowTests } from "./lib/window.mjs";

let w;
let libraries;
before(async () => {
  w = await openWindow();
  await waitForFrame(w);
  ({ libraries } = await buildMaterials(w, [{ name: "导入" }, { name: "海边", materials: 2, usage: 3 }]));
});
after(() => w?.close());
const check = windowTests(() => w);

// The library home, fresh from the backend (a library made past the screen shows after 刷新).
async function openLibraryHome() {
  await closeDialogs(w);
  await showScreen(w, "sucai");
  if (await w.script("return !!document.querySelector('.sucai-detail-head');")) await clickButton(w, "返回素材库");
  await clickTab("我的素材库");
  await clickButton(w, "刷新");
}

function clickTab(name) {
  return clickXPath(w, `the ${name} tab`, `//button[@role="tab"][normalize-space(.)="${name}"]`);
}

async function enterLibrary(name) {
  await openLibraryHome();
  await clickXPath(w, `the ${name} card's 进入素材库`,
    `//li[contains(@class, "sucai-card")][.//strong[normalize-space(.)="${name}"]]//button[normalize-space(.)="进入素材库"]`);
  await element(w, ".sucai-detail-head");
}

// Resolves once the page's own drop listeners have had the shell's drop (a listener added now
// runs after theirs).
function injectDrop(paths) {
  return w.settle("new Promise((resolve) => { window.__kanvoTest.onDragDrop((e) => { if (e.type === 'drop') resolve(e.paths); })" +
    ".then(() => window.__kanvoTest.shellOp('test.inject_drop', {paths: arguments[0]})); })", paths);
}

check("files dropped on the window land in the add panel, and not while it is closed", async () => {
  const folder = path.join(w.root, "drop-source");
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, "a.mp4"), "x");
  await enterLibrary("导入");
  assert.deepEqual(await injectDrop([folder]), { ok: true, value: [folder] });
  await clickButton(w, "添加素材");
  const area = await element(w, 'textarea[placeholder="等待拖入目录..."]');
  assert.equal(await area.getAttribute("value"), "");
  assert.deepEqual(await injectDrop([folder]), { ok: true, value: [folder] });
  await waitUntil("the dropped folder in the panel", async () => (await area.getAttribute("value")) === folder);
  await screenshotsBothWays(w, "sucai-add-panel-dropped");
  await clickButton(w, "关闭素材库面板");
});

// Records what the shell answered the page's drag commands (the page keeps no trace of it). The
// handler object is held by the window: a message handler's script object is made anew after the
// collector took the last one, and a new one would carry no tap.
const TAP_DRAG_REPLIES = `
  if (!window.__dragReplies) {
    const handler = window.webkit.messageHandlers.kanvo;
    window.__dragTappedHandler = handler;
    window.__dragReplies = [];
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (message) => {
      const reply = post(message);
      if (message && message.name === 'start_sucai_material_drag') {
        reply.then((text) => window.__dragReplies.push(JSON.parse(text)),
          (error) => window.__dragReplies.push({error: String(error)}));
      }
      return reply;
    };
  }
  if (window.webkit.messageHandlers.kanvo !== window.__dragTappedHandler) throw new Error('the tapped handler was replaced');
  window.__dragReplies.length = 0;`;

function xdotool(...args) {
  const result = spawnSync("xdotool", args.map(String), { env: w.env, encoding: "utf8", timeout: 30000 });
  assert.equal(result.status, 0, `xdotool ${args.join(" ")} failed: ${result.stderr}`);
}

// Presses on the card's picture and moves 8 px with the button held: the page asks for the drag.
async function dragCard(name, expectedFile) {
  await w.script(TAP_DRAG_REPLIES);
  const media = await buttonNamed(w, `预览或拖出 ${name}`);
  await w.script("arguments[0].scrollIntoView({block: 'center'});", media);
  await pressAndNudge(w, media);
  const drag = await waitFileDrag(w);
  assert.deepEqual(drag.uris, [fileUri(fs.realpathSync(expectedFile))]);
  assert.deepEqual(drag.actions, ["copy"]);
  await w.waitFor("the card's dragging mark",
    "return document.querySelectorAll('.sucai-result.dragging').length === 1;");
}

async function dragEnded() {
  const [reply] = await w.waitFor("the drag command's answer",
    "return window.__dragReplies.length > 0 && window.__dragReplies;");
  assert.equal(reply.ok, true, JSON.stringify(reply));
  assert.equal(reply.value.result, "cancelled", JSON.stringify(reply));
  await w.waitFor("the dragging mark to go", "return !document.querySelector('.sucai-result.dragging');");
  assert.deepEqual((await w.shellOp("test.file_drag")).value, { active: false });
}

check("a material card dragged with the pointer starts the native drag; Escape or the shell's cancel ends it", async () => {
  await enterLibrary("海边");
  const root = libraries.find((library) => library.name === "海边").root_path;
  try {
    await dragCard("clip-0001.mp4", path.join(root, "clip-0001.mp4"));
    await w.screenshot("sucai-dragging");
    // Escape as the keyboard sends it: the drag holds the X keyboard grab, not the page.
    xdotool("key", "Escape");
    await dragEnded();
  } finally {
    await w.driver.actions().clear();
  }
  try {
    await dragCard("clip-0002.mp4", path.join(root, "clip-0002.mp4"));
    assert.equal((await w.shellOp("test.cancel_file_drag")).ok, true);
    await dragEnded();
  } finally {
    await w.driver.actions().clear();
  }
  // The swallowed click opened no preview.
  assert.equal(await w.script("return !!document.querySelector('.sucai-preview');"), false);
});

check("the usage clear asks first: dismissed nothing goes, accepted the records go", async () => {
  await openLibraryHome();
  await clickTab("设置");
  await click(w, ".sucai-policy");
  await element(w, ".sucai-dedup");
  const question = "确定清空所有素材库的使用记录吗？这不会删除素材或分析数据。";
  await clickButton(w, "清空使用记录", ".sucai-dedup");
  let alert = await w.driver.switchTo().alert();
  assert.equal(await alert.getText(), question);
  await alert.dismiss();
  await clickButton(w, "清空使用记录", ".sucai-dedup");
  alert = await w.driver.switchTo().alert();
  assert.equal(await alert.getText(), question);
  await alert.accept();
  // All three records were still there for the accepted clear.
  await w.waitFor("the clear's notice", "return document.body.innerText.includes(arguments[0]);", "已清空 3 条素材使用记录。");
  await screenshotsBothWays(w, "sucai-usage-cleared");
  await clickButton(w, "完成", ".sucai-dedup");
});
