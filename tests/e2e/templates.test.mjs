// The template screens in the real window: a catalogue template's enlarged preview playing an
// H.264 MP4 with an AAC track from the service (WebKit's GStreamer media, not the browser's), and
// the prompt of a template not yet installed reaching the X clipboard once its install is done,
// and a template test holding the command lane while the window goes on answering.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { Key } from "selenium-webdriver";
import { serveCatalogue, serveTemplateZip, templateEntry } from "../support/web_fixtures/templates.mjs";
import { aacVideo, click, clickButton, closeDialogs, loginThroughForm, screenshotsBothWays, showScreen, waitForFrame,
  xclipText } from "./lib/ui.mjs";
import { waitUntil } from "./lib/processes.mjs";
import { openWindow, windowTests } from "./lib/window.mjs";

// The stub core does what this file says (written before each template test run).
const stubBehaviour = (window) => path.join(window.root, "stub-behaviour.json");
const HOT_TEMPLATE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "hot_template_library", "fixtures",
  "hit_preset");

let w;
before(async () => {
  w = await openWindow({
    env: (window) => ({ KANVO_STUB_BEHAVIOUR: stubBehaviour(window) }),
    prepare: (window) => {
      window.service.addFile("/media/preview.mp4", { file: aacVideo(), contentType: "video/mp4" });
      serveCatalogue(window.service, "hot", [
        templateEntry({ slug: "p1", name: "门店探店三段式", preview_url: `${window.service.origins[0]}/media/preview.mp4` }),
        templateEntry({ slug: "h1", name: "爆款一" }),
      ]);
      serveTemplateZip(window.service, "h1");
    },
  });
  await waitForFrame(w);
});
after(() => w?.close());
const check = windowTests(() => w);

const card = (slug) => `.tpl-card[data-slug="${slug}"]`;

check("a template's preview dialog plays its H.264 video with the AAC track, without a playback error", async () => {
  await showScreen(w, "hotTemplates");
  await click(w, `${card("p1")} .tpl-zoom`);
  const playing = await w.waitFor("the preview to play past half a second", `
    const v = document.querySelector('.preview-dialog video');
    if (!v || v.paused || v.currentTime < 0.5) return null;
    return {width: v.videoWidth, height: v.videoHeight, duration: Math.round(v.duration),
      audio: v.audioTracks ? [...v.audioTracks].map((t) => t.enabled) : null,
      error: v.error && v.error.code, errorText: document.querySelector('.preview-error')?.textContent ?? null};`);
  // Without a sound device GStreamer plays into a fake sink: the AAC track is there and on, and
  // the video goes on playing past it (WebKit's decoded-audio byte count stays 0 there).
  assert.deepEqual(playing, { width: 320, height: 568, duration: 3, audio: [true], error: null, errorText: null });
  await screenshotsBothWays(w, "templates-preview-playing");
  // Escape closes the dialog and stops the video.
  await w.driver.actions().sendKeys(Key.ESCAPE).perform();
  await w.waitFor("the preview dialog to close", "return !document.querySelector('.preview-dialog');");
  const ranges = w.service.requests({ method: "GET", path: "/media/preview.mp4" });
  assert.ok(ranges.length >= 1, "the video came from the service");
});

check("copying the prompt of a template not yet installed installs it first, then the X clipboard holds it", async () => {
  await closeDialogs(w);
  await loginThroughForm(w);
  await showScreen(w, "hotTemplates");
  await clickButton(w, "复制提示词", card("h1"));
  await w.waitFor("the follow-up dialog",
    "return document.querySelector('.copy-follow-up')?.textContent.includes(arguments[0]);", "爆款模板“爆款一”的提示词已复制。");
  const config = path.join(w.dataDir, "hot-templates", "h1", "h1.template.json");
  assert.ok(fs.existsSync(config), "the template was installed before the copy");
  const copied = xclipText(w);
  assert.ok(copied.includes(`模板参数：${config}`), copied);
  await screenshotsBothWays(w, "templates-prompt-copied");
  await clickButton(w, "OK 知道了", ".copy-follow-up");
  await w.waitFor("the follow-up dialog to close", "return !document.querySelector('.copy-follow-up');");
  const downloads = w.service.requests({ method: "POST", path: "/api/templates/download" });
  assert.deepEqual(downloads.map((r) => r.json), [{ type: "hot_template", slug: "h1", purpose: "normal" }]);
});

check("a template test holds the command lane: the window answers meanwhile, a later command waits its turn", async () => {
  await closeDialogs(w);
  const work = path.join(w.root, "lane");
  const template = path.join(work, "hit_preset");
  fs.cpSync(HOT_TEMPLATE, template, { recursive: true });
  const materials = path.join(work, "materials");
  for (let i = 1; i <= 5; i += 1) {
    fs.mkdirSync(materials, { recursive: true });
    fs.writeFileSync(path.join(materials, `p${i}.jpg`), "jpg");
  }
  const drafts = path.join(work, "drafts");
  fs.mkdirSync(drafts, { recursive: true });
  const started = path.join(work, "started.json");
  const release = path.join(work, "release");
  fs.writeFileSync(stubBehaviour(w), JSON.stringify({ write_draft: true, draft_name: "测试草稿", record: started, wait_for: release }));
  // The page's two commands, in this order; their answers are kept in the order they come.
  await w.script(`
    window.__laneAnswers = [];
    const keep = (name) => [(value) => window.__laneAnswers.push({name, ok: true, value}),
      (error) => window.__laneAnswers.push({name, ok: false, error: String(error)})];
    window.__kanvoTest.invoke('test_template_zip', {input: arguments[0]}).then(...keep('test'));`,
  { templateType: "hot_template", zipPath: template, draftOutputDir: drafts, materialDir: materials });
  try {
    await waitUntil("the stub core to start", () => fs.existsSync(started));
    await w.script(`window.__kanvoTest.invoke('get_agent_api_context').then(
      (value) => window.__laneAnswers.push({name: 'context', ok: true}),
      (error) => window.__laneAnswers.push({name: 'context', ok: false, error: String(error)}));`);
    // The window goes on answering the driver, the shell and its screenshots while the lane is held.
    await showScreen(w, "videoTemplates");
    assert.equal((await w.windowState()).visible, true);
    await w.screenshot("templates-lane-held");
    assert.deepEqual(await w.script("return window.__laneAnswers;"), []);
  } finally {
    fs.writeFileSync(release, "");
  }
  const answers = await w.waitFor("both answers", "return window.__laneAnswers.length === 2 && window.__laneAnswers;");
  assert.deepEqual(answers.map((a) => a.name), ["test", "context"]);
  assert.equal(answers[0].ok, true, JSON.stringify(answers[0]));
  assert.equal(answers[1].ok, true, JSON.stringify(answers[1]));
});
