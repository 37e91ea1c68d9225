// The template screens in the real window: a catalogue template's enlarged preview playing an
// H.264 MP4 with an AAC track from the service (WebKit's GStreamer media, not the browser's), and
// the prompt of a template not yet installed reaching the X clipboard once its install is done.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before } from "node:test";
import { Key } from "selenium-webdriver";
import { serveCatalogue, serveTemplateZip, templateEntry } from "../support/web_fixtures/templates.mjs";
import { aacVideo, click, clickButton, closeDialogs, loginThroughForm, showScreen, waitForFrame, xclipText } from "./lib/ui.mjs";
import { openWindow, windowTests } from "./lib/window.mjs";

let w;
before(async () => {
  w = await openWindow({
    prepare: (window) => {
      const video = aacVideo(path.join(window.root, "media", "preview.mp4"));
      window.service.addFile("/media/preview.mp4", { file: video, contentType: "video/mp4" });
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
  await w.screenshot("templates-preview-playing");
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
  await w.screenshot("templates-prompt-copied");
  await clickButton(w, "OK 知道了", ".copy-follow-up");
  await w.waitFor("the follow-up dialog to close", "return !document.querySelector('.copy-follow-up');");
  const downloads = w.service.requests({ method: "POST", path: "/api/templates/download" });
  assert.deepEqual(downloads.map((r) => r.json), [{ type: "hot_template", slug: "h1", purpose: "normal" }]);
});
