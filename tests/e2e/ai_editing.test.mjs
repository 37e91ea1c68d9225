// The AI-editing screen's settings tab and the pages it opens, in the real window: an AI service's
// key saved through its editor stays out of WebKit's own files (local storage, caches) below the
// data folder's webview/, a cover ZIP picked in the file dialog lands on the cover page, and the
// title bar's help link goes through the desktop's real opener.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before } from "node:test";
import { openedPaths, readOpened } from "../support/web_fixtures/desktop.mjs";
import { COVER_NAME, coverZip } from "../support/web_fixtures/editor_resources.mjs";
import { WAIT_MS, waitUntil } from "./lib/processes.mjs";
import { click, clickButton, clickXPath, closeDialogs, element, screenshotsBothWays, showScreen, typeInto,
  waitForFrame } from "./lib/ui.mjs";
import { openWindow, windowTests } from "./lib/window.mjs";

let w;
before(async () => {
  w = await openWindow();
  await waitForFrame(w);
});
after(() => w?.close());
const check = windowTests(() => w);

async function openSettingsTab() {
  await closeDialogs(w);
  await showScreen(w, "videoTemplates");
  await clickButton(w, "剪辑设置");
  await element(w, ".ai-settings");
}

async function openCard(title) {
  await openSettingsTab();
  await clickXPath(w, `the ${title} card`, `//button[contains(@class, "ai-card")][.//strong[normalize-space(.)="${title}"]]`);
}

// Every file below dir (bounded: WebKit's folders hold a few dozen).
function filesBelow(dir, limit = 10000) {
  const found = [];
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      if (found.length >= limit) throw new Error(`more than ${limit} files below ${dir}`);
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile()) found.push(full);
    }
  };
  if (fs.existsSync(dir)) walk(dir);
  return found;
}

// The files holding the text as UTF-8 or UTF-16 (WebKit keeps local storage values as UTF-16).
function filesHolding(dir, text) {
  const forms = [Buffer.from(text, "utf8"), Buffer.from(text, "utf16le")];
  return filesBelow(dir).filter((file) => {
    const bytes = fs.readFileSync(file);
    return forms.some((form) => bytes.includes(form));
  });
}

check("a saved AI service key stays out of every file below webview/", async () => {
  const key = "speech-key-e2e-5d81c";
  const webview = path.join(w.dataDir, "webview");
  await openCard("豆包语音 API");
  const editor = await element(w, ".modal.ai-editor");
  assert.equal(await (await element(w, 'input[aria-label="密钥 值"]')).getAttribute("type"), "password");
  await typeInto(w, 'input[aria-label="密钥 值"]', key);
  await screenshotsBothWays(w, "ai-editing-speech-editor");
  await clickButton(w, "保存", ".modal.ai-editor");
  await waitUntil("the editor to close", async () => !(await editor.isDisplayed().catch(() => false)));
  const agentFile = path.join(w.dataDir, "agent-context.json");
  await waitUntil("the key in the agent context file",
    () => fs.existsSync(agentFile) && fs.readFileSync(agentFile, "utf8").includes(key));
  await w.waitFor("the card to read filled",
    "return [...document.querySelectorAll('.ai-card')].some((c) => c.textContent.includes('豆包语音 API') && c.textContent.includes('已填写'));");

  // A setting the page does keep in local storage, changed after the save: once WebKit has
  // written it below webview/, the key had its chance to land there too.
  await openCard("素材开头跳过");
  await clickButton(w, "2 秒", ".ai-head-trim");
  await clickButton(w, "完成", ".ai-head-trim");
  const stored = await waitUntil("local storage written below webview/",
    () => filesHolding(webview, "materialVideoHeadTrimMs").length > 0 && true, WAIT_MS);
  assert.equal(stored, true);
  assert.deepEqual(filesHolding(webview, key), []);
  assert.equal(await w.script("return JSON.stringify({...localStorage}).includes(arguments[0]);", key), false);
});

check("a cover ZIP picked in the file dialog appears on the cover page", async () => {
  await openCard("封面模板");
  await w.waitFor("the cover page", "return document.querySelector('.app-shell').dataset.screen === 'coverTemplates';");
  await w.waitFor("the cover library to load", "return !document.querySelector('.ct-page .er-status');");
  const before = await w.script("return document.querySelectorAll('.ct-card[data-template-id]').length;");
  const zip = path.join(w.root, `${COVER_NAME}.zip`);
  fs.writeFileSync(zip, coverZip());
  assert.equal((await w.shellOp("test.dialog_answer", { answer: zip })).ok, true);
  await click(w, ".ct-add > button");
  await clickButton(w, "添加 ZIP", ".ct-popover");
  const card = await w.waitFor("the imported cover's card", `
    const cards = [...document.querySelectorAll('.ct-card[data-template-id]')];
    if (cards.length !== arguments[0] + 1 || document.querySelector('.ct-page .er-status')) return null;
    const card = cards.find((c) => c.querySelector('.ct-name')?.textContent === arguments[1]);
    const picture = card?.querySelector('.ct-picture img');
    const error = document.querySelector('.ct-page [role="alert"]')?.textContent;
    if (error) return {error};
    return !!picture && picture.complete && picture.naturalWidth > 0 && {
      road: picture.src.startsWith(window.__KANVO_SHELL__.assetBase),
      preview: decodeURIComponent(picture.src.split('/').pop())};`, before, COVER_NAME);
  // The copy the import made in the data folder, shown through the asset road.
  assert.deepEqual(card, { road: true, preview: path.join(w.dataDir, "cover-templates", COVER_NAME, "preview.png") });
  await screenshotsBothWays(w, "ai-editing-cover-imported");
});

check("the title bar's help link goes through the desktop's opener", async () => {
  await openSettingsTab();
  const opened = readOpened(w.openedLog).length;
  await click(w, ".title-bar .help-link");
  const lines = await openedPaths(w.openedLog, opened + 1, WAIT_MS);
  assert.deepEqual(lines.slice(opened), ["https://kanvo.molan.app/help"]);
});
