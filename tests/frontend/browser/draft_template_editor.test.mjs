// The draft-template editor in Chromium against the real draft-template commands: local video
// templates saved from the fixture presets through the real save_local_preset_as_video_template,
// files read back from disk, confirmations answered through Playwright's dialog handler, the
// prompt on the recorded clipboard. Screenshots of each tab, the loading view and a failed load.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { HEIGHT, screenshotsBothWays, until, useApp } from "./lib/app.mjs";

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../draft_template/fixtures");
const CATALOG = JSON.parse(fs.readFileSync(path.join(FIXTURES, "expected_catalog.json"), "utf8"));
const SLUG_MISMATCH = "模板清单的 template_slug 与当前本地模板不一致。";

const app = useApp();
const page = () => app.page;
const evaluate = (body, arg) => app.page.evaluate(body, arg);

// Saves a fixture preset as a local video template through the real command; returns its record.
const card = (slug) => `.tpl-card[data-slug="${slug}"]`;
const saved = new Map();
async function saveTemplate(fixture, name) {
  if (saved.has(name)) return saved.get(name);
  const presetDir = path.join(app.fixture.root, "presets", name);
  fs.mkdirSync(path.dirname(presetDir), { recursive: true });
  fs.cpSync(path.join(FIXTURES, "video-templates-local", fixture, fixture), presetDir, { recursive: true });
  const answer = await evaluate((args) => __settle(window.__kanvoTest.invoke("save_local_preset_as_video_template", args)),
    { presetDir, templateName: name });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  saved.set(name, answer.value);
  return answer.value;
}

// The AI-editing screen's local list, read again so templates saved since show.
async function showLocalVideoTemplates(slug) {
  await evaluate(() => window.__kanvoTest.templates.closeEditor());
  if (await evaluate(() => document.querySelector(".app-shell")?.dataset.screen !== "videoTemplates")) {
    await page().click('.rail [data-screen="videoTemplates"]');
    await until(page(), () => document.querySelector(".app-shell")?.dataset.screen === "videoTemplates");
  }
  await page().click('.tpl-tab:text-is("本地模板")');
  await evaluate(() => window.__kanvoTest.templates.refresh("video"));
  await page().waitForSelector(slug ? card(slug) : ".tpl-card");
}


// Opens the editor from the template's card and waits until the load has ended.
async function openEditor(record) {
  await showLocalVideoTemplates(record.slug);
  await page().click(`${card(record.slug)} .tpl-button:text-is("模板结构")`);
  await page().waitForSelector(".dte-header");
}

const summary = (label) => evaluate((wanted) => document.querySelector(`.dte-summary-card[data-label="${wanted}"] strong`)?.textContent, label);
const message = () => evaluate(() => document.querySelector(".dte-message")?.textContent ?? "");
const unsaved = () => evaluate(() => !!document.querySelector(".dte-unsaved"));
const saveDisabled = () => evaluate(() => [...document.querySelectorAll(".dte-header button")].find((b) => b.textContent === "保存")?.disabled);

async function waitForMessage(text) {
  await until(page(), (wanted) => (document.querySelector(".dte-message")?.textContent ?? "") === wanted, text);
}

async function typeNote(text) {
  await page().click('.dte-tab:text-is("概览")');
  await page().fill("#dte-usage-note", text);
  await until(page(), () => !!document.querySelector(".dte-unsaved"));
}

// Takes every draft and draft-template file out of a template folder (the draft may sit one level down).
function removeDraftFiles(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (["preset_draft", "draft_template_manifest.json", "draft_template_analysis.json", "draft_content.json"].includes(entry.name)) {
      fs.rmSync(full, { recursive: true, force: true });
    } else if (entry.isDirectory()) {
      removeDraftFiles(full);
    }
  }
}

const readJson = (file) => JSON.parse(fs.readFileSync(file, "utf8"));

describe("draft-template editor", () => {
  test("opening shows the title and highlight presets of its catalogue", async () => {
    const opening = await saveTemplate("opening", "opening");
    await openEditor(opening);
    assert.equal(await summary("标题预设"), `${CATALOG.title_presets.length} 组`);
    assert.equal(await summary("重点预设"), `${CATALOG.highlight_presets.length} 组`);
    await page().click('.dte-tab:text-is("文字与字幕")');
    const titleCards = await evaluate(() => document.querySelectorAll('.dte-group[data-group="title"] .dte-card').length);
    assert.equal(titleCards, CATALOG.title_presets.length);
  });

  test("a saved note reaches the manifest and the template configuration; a check alone enables no save", async () => {
    const opening = await saveTemplate("opening", "opening");
    await openEditor(opening);
    await typeNote("只用于美食探店");
    assert.equal(await saveDisabled(), false);
    await page().click('.dte-header button:text-is("保存")');
    await waitForMessage("模板结构已保存。");
    assert.equal(await unsaved(), false);
    const dir = opening.template_dir;
    const manifest = readJson(path.join(dir, "draft_template_manifest.json"));
    assert.equal(manifest.ai_usage.instructions, "只用于美食探店");
    assert.equal(manifest.ai_usage.priority, "user");
    const config = readJson(path.join(dir, `${opening.slug}.template.json`));
    assert.equal(config.ai_usage.instructions, "只用于美食探店");

    await page().click('.dte-header button:text-is("检查")');
    await until(page(), () => /^检查/.test(document.querySelector(".dte-message")?.textContent ?? ""));
    assert.equal(await saveDisabled(), true);
    assert.equal(await unsaved(), false);
  });

  test("a manifest of another slug: the check finds it, the save is refused and the note kept", async () => {
    const record = await saveTemplate("opening", "slugged");
    await openEditor(record);
    const file = path.join(record.template_dir, "draft_template_manifest.json");
    const manifest = readJson(file);
    manifest.template_slug = "someone-else";
    fs.writeFileSync(file, JSON.stringify(manifest));
    await openEditor(record);
    await page().click('.dte-header button:text-is("检查")');
    await until(page(), () => document.querySelector('.dte-tab.is-active')?.textContent.startsWith("分析警告"));
    const entries = await evaluate(() => [...document.querySelectorAll(".dte-warning.is-error")].map((li) => li.textContent));
    assert.ok(entries.some((entry) => entry.includes("模板清单的 template_slug 与当前本地模板不一致。")), JSON.stringify(entries));

    await typeNote("换个行业");
    await page().click('.dte-header button:text-is("保存")');
    await until(page(), () => !!document.querySelector(".dte-message.is-error"));
    assert.ok((await message()).includes(SLUG_MISMATCH), await message());
    assert.equal(await page().inputValue("#dte-usage-note"), "换个行业");
    assert.equal(await unsaved(), true);
  });

  test("analyse and back ask with unsaved edits; back restores the list's scroll position", async () => {
    const opening = await saveTemplate("opening", "opening");
    await saveTemplate("demo", "demo");
    const third = await saveTemplate("opening", "third");
    await page().setViewportSize({ width: 420, height: 300 });
    try {
      await showLocalVideoTemplates(third.slug);
      const top = await evaluate(() => {
        const box = document.querySelector(".screen-body");
        box.scrollTop = box.scrollHeight;
        return box.scrollTop;
      });
      assert.ok(top > 0, "the list scrolls");
      await page().locator(`${card(opening.slug)} .tpl-button:text-is("模板结构")`).click();
      await page().waitForSelector(".dte-header");
      await typeNote("先写一点");

      const asked = [];
      const answer = (accept) => page().once("dialog", (dialog) => {
        asked.push(dialog.message());
        void (accept ? dialog.accept() : dialog.dismiss());
      });
      answer(false);
      await page().click('.dte-header button:has-text("分析")');
      assert.deepEqual(asked, ["重新分析会覆盖尚未保存的修改，确定继续吗？"]);
      assert.equal(await page().inputValue("#dte-usage-note"), "先写一点");
      assert.equal(await unsaved(), true);

      answer(false);
      await page().click('.dte-header button:text-is("返回")');
      assert.equal(asked[1], "当前修改尚未保存，确定返回吗？");
      assert.ok(await evaluate(() => !!document.querySelector(".dte-header")));
      answer(true);
      await page().click('.dte-header button:text-is("返回")');
      await page().waitForSelector(".tpl-card");
      const restored = await evaluate((before) => new Promise((resolve) => {
        const deadline = performance.now() + 5000;
        const check = () => {
          const now = document.querySelector(".screen-body").scrollTop;
          if (Math.abs(now - before) < 2 || performance.now() > deadline) resolve(now);
          else requestAnimationFrame(check);
        };
        check();
      }), top);
      assert.ok(Math.abs(restored - top) < 2, `${restored} vs ${top}`);
    } finally {
      await page().setViewportSize({ width: 660, height: HEIGHT });
    }
  });

  test("a template without its files shows the backend's message and the prompt copies with the placeholder", async () => {
    const record = await saveTemplate("opening", "broken");
    removeDraftFiles(record.template_dir);
    await openEditor(record);
    await until(page(), () => !!document.querySelector(".dte-message.is-error"));
    assert.match(await message(), /preset_draft/);
    await page().click('.dte-header button:text-is("提示词")');
    await waitForMessage("模板分析提示词已复制，可发送给 Agent 完善当前模板。");
    const copied = await app.harness.clipboardText();
    const text = typeof copied === "string" ? copied : copied.text;
    assert.ok(text.includes("模板目录：<模板目录>\n模板清单：<模板目录>\\draft_template_manifest.json"), text);
  });

  test("a template deleted behind the page's back reads as not found", async () => {
    const record = await saveTemplate("opening", "gone");
    await showLocalVideoTemplates(record.slug);
    fs.rmSync(record.template_dir, { recursive: true, force: true });
    await page().click(`${card(record.slug)} .tpl-button:text-is("模板结构")`);
    await waitForMessage(`未找到本地 AI 剪辑模板：${record.slug}`);
  });
});

describe("screenshots", () => {
  test("each tab, the loading view and a failed load", async () => {
    const demo = await saveTemplate("demo", "demo");
    await openEditor(demo);
    for (const [label, state] of [["概览", "overview"], ["文字与字幕", "text"], ["音频", "audio"], ["转场与特效", "effects"], ["分析警告", "warnings"]]) {
      await page().click(`.dte-tab:text-is("${label}")`);
      await screenshotsBothWays(app, "draftTemplateEditor", state);
      await page().click(`.dte-tab:has-text("${label}")`);
    }
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page().route("**/__ipc/load_draft_template_editor", async (route) => {
      await held;
      await route.continue();
    });
    try {
      await showLocalVideoTemplates(demo.slug);
      await page().click(`${card(demo.slug)} .tpl-button:text-is("模板结构")`);
      await page().waitForSelector(".dte-loading");
      await screenshotsBothWays(app, "draftTemplateEditor", "loading");
    } finally {
      release();
    }
    await page().waitForSelector(".dte-header");
    await page().unroute("**/__ipc/load_draft_template_editor");
    const broken = await saveTemplate("opening", "broken");
    await openEditor(broken);
    await until(page(), () => !!document.querySelector(".dte-message.is-error"));
    await screenshotsBothWays(app, "draftTemplateEditor", "failed");
  });
});
