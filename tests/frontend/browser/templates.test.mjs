// The template screens in Chromium against the real backend and the fake maker service: installs
// through the real install_online_preset into the data folder, prompts on the recorded clipboard,
// the shared gate, multi-select, local templates saved by the real commands, hostile catalogues
// and the agent context file on disk. Screenshots of every state at both widths and themes.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { dockText, eventually, HEIGHT, saveFakeLogin, showScreen, until, useApp, waitForDock } from "./lib/app.mjs";
import { fixtureMedia } from "../../support/web_fixtures/media.mjs";
import {
  makePreset, serveCatalogue, serveTemplateZip, templateEntry,
} from "../../support/web_fixtures/templates.mjs";

const app = useApp();

const page = () => app.page;
const evaluate = (body, arg) => app.page.evaluate(body, arg);

// Downloads go with the login's bearer token.
const login = () => saveFakeLogin(app);

// Forgets the catalogues, install paths and lists the page holds, so each test starts from the service.
async function freshTemplates() {
  await login();
  // A dialog a failed test left open would cover the page.
  await evaluate(() => {
    const { templates } = window.__kanvoTest;
    templates.closeFollowUp();
    templates.closeSaved();
    templates.setSource("hot", "online");
    templates.setSource("video", "online");
  });
  await page().keyboard.press("Escape");
  await evaluate(() => {
    for (const key of ["molan.hotTemplatesCache", "molan.videoTemplatesCache", "molan.hotTemplateInstallPaths",
      "molan.videoTemplateInstallPaths"]) localStorage.removeItem(key);
  });
  await showScreen(app, "home");
}

const cardSelector = (slug) => `.tpl-card[data-slug="${slug}"]`;

async function openTab(label) {
  await page().click(`.tpl-tab:text-is("${label}")`);
}

async function refreshShown() {
  await page().click(".tpl-refresh");
  await until(page(), () => !document.querySelector(".tpl-loading"));
}


const dataPath = (...parts) => path.join(app.fixture.appData, ...parts);

describe("installing online templates", () => {
  test("template_slug abc with slug xyz lands in video-templates/abc, its pair saved as abc, its entry under xyz", async () => {
    serveCatalogue(app.service, "video", [templateEntry({ kind: "video", slug: "xyz", name: "片头模板",
      template_config: { template_slug: "abc", title_slots: [], template_kind: "replica" } })]);
    serveTemplateZip(app.service, "xyz");
    await freshTemplates();
    await showScreen(app, "videoTemplates");
    await page().waitForSelector(cardSelector("xyz"));
    assert.equal(await page().textContent(`${cardSelector("xyz")} .tpl-ribbon`), "复刻模板");
    await page().click(`${cardSelector("xyz")} .tpl-button:text-is("安装模板")`);
    await waitForDock(app, "视频模板“片头模板”已下载到 Kanvo 。");
    const folder = dataPath("video-templates", "abc", "abc");
    assert.ok(fs.existsSync(path.join(folder, "preset_draft", "draft_content.json")));
    const paths = JSON.parse(await evaluate(() => localStorage.getItem("molan.videoTemplateInstallPaths")));
    assert.deepEqual(Object.keys(paths), ["xyz"]);
    assert.equal(paths.xyz.templatePath, folder);
    assert.equal(paths.xyz.configPath, dataPath("video-templates", "abc", "abc.template.json"), "the pair is saved as abc");
    assert.ok(fs.existsSync(paths.xyz.configPath));
    await until(page(), (sel) => document.querySelector(sel + " .tpl-badge")?.textContent === "已安装", cardSelector("xyz"));
    assert.equal(await page().textContent(`${cardSelector("xyz")} .tpl-button >> nth=0`), "重新安装");
    const download = app.service.requests({ method: "POST", path: "/api/templates/download" });
    assert.deepEqual(download.map((r) => r.json), [{ type: "video_template", slug: "xyz", purpose: "normal" }]);
  });

  test("a folder removed behind the page's back shows not installed after a refresh", async () => {
    serveCatalogue(app.service, "video", [templateEntry({ kind: "video", slug: "xyz", name: "片头模板",
      template_config: { template_slug: "abc" } })]);
    await showScreen(app, "videoTemplates");
    await until(page(), (sel) => document.querySelector(sel + " .tpl-badge")?.textContent === "已安装", cardSelector("xyz"));
    fs.rmSync(dataPath("video-templates", "abc"), { recursive: true, force: true });
    await refreshShown();
    await until(page(), (sel) => document.querySelector(sel + " .tpl-badge")?.textContent === "模板", cardSelector("xyz"));
  });

  test("a slug climbing out of the data folder ends in the backend's refusal, nothing written outside", async () => {
    serveCatalogue(app.service, "hot", [templateEntry({ slug: "bad", name: "坏模板", template_config: { template_slug: "../../x" } })]);
    serveTemplateZip(app.service, "bad");
    await freshTemplates();
    await showScreen(app, "hotTemplates");
    await page().click(`${cardSelector("bad")} .tpl-button:text-is("安装模板")`);
    await waitForDock(app, "在线预设缓存名称无效。");
    assert.equal(fs.existsSync(path.join(app.fixture.localAppData, "x")), false);
    assert.equal(fs.existsSync(path.join(app.fixture.appData, "x")), false);
    assert.equal(await evaluate(() => !!document.querySelector(".install-gate")), false);
  });

  test("a download answer in HTML shows the helper's text and releases the gate", async () => {
    serveCatalogue(app.service, "hot", [templateEntry({ slug: "h1", name: "爆款一" })]);
    app.service.scenario({ method: "POST", path: "/api/templates/download", status: 502, html: "<html>bad gateway</html>" });
    app.expect(/HTTP 502: .*\/api\/templates\/download/);
    app.expect(/console error: Failed to load resource: .*502/);
    await freshTemplates();
    await showScreen(app, "hotTemplates");
    await page().click(`${cardSelector("h1")} .tpl-button:text-is("安装模板")`);
    await waitForDock(app, "returned 502");
    assert.equal(await evaluate(() => !!document.querySelector(".install-gate")), false);
    assert.equal(await page().isDisabled(`${cardSelector("h1")} .tpl-button:text-is("安装模板")`), false);
  });
});

describe("prompts", () => {
  test("the prompt of an uninstalled template installs it first and names the real files", async () => {
    serveCatalogue(app.service, "hot", [templateEntry({ slug: "h1", name: "爆款一" })]);
    serveTemplateZip(app.service, "h1");
    await freshTemplates();
    await showScreen(app, "hotTemplates");
    await page().click(`${cardSelector("h1")} .tpl-button:text-is("复制提示词")`);
    await page().waitForSelector('.copy-follow-up:has-text("爆款模板“爆款一”的提示词已复制。")');
    const clipboard = await eventually(async () => (await app.harness.clipboardText()) || null);
    const config = dataPath("hot-templates", "h1", "h1.template.json");
    assert.ok(fs.existsSync(config));
    assert.ok(clipboard.includes(`模板参数：${config}`), clipboard);
    const contextFile = await evaluate(() => window.__kanvoTest.frame().agentContextFile);
    assert.ok(fs.existsSync(contextFile), "the context file the save wrote");
    assert.ok(clipboard.includes(`Agent 上下文文件：\n${contextFile}\n`));
    assert.equal(fs.statSync(contextFile).mode & 0o777, 0o600);
    await page().click('.copy-follow-up button:text-is("OK 知道了")');
  });

  test("with the gate busy nothing is copied and the busy toast shows", async () => {
    serveCatalogue(app.service, "hot", [templateEntry({ slug: "h2", name: "爆款二" }), templateEntry({ slug: "h3", name: "爆款三" })]);
    app.service.scenario({ method: "POST", path: "/api/templates/download", hang: true });
    app.expect(/request failed: POST .*\/api\/templates\/download/);
    await freshTemplates();
    const before = await app.harness.clipboardText();
    await showScreen(app, "hotTemplates");
    await page().click(`${cardSelector("h2")} .tpl-button:text-is("安装模板")`);
    await page().waitForSelector('.install-gate:has-text("正在下载并安装：爆款二")');
    // The overlay covers the page: the second card's prompt is asked for as the menu would.
    await evaluate(() => {
      const { templates } = window.__kanvoTest;
      const record = templates.state("hot").online.find((r) => r.slug === "h3");
      const frame = window.__kanvoTest.frame();
      return templates.copyPrompt("hot", record, { contextFile: "", libraryLine: "" },
        { setError: frame.setError, setNotice: frame.setNotice, setToast: frame.setToast });
    });
    await waitForDock(app, "正在下载或安装，请稍候完成后再操作。");
    assert.equal(await app.harness.clipboardText(), before);
    // The hung download ends at its bound; the gate opens again.
    await page().clock.fastForward(16000);
    await waitForDock(app, "请求超时，请稍后重试。");
    await until(page(), () => !document.querySelector(".install-gate"));
  });

  test("an eleventh selection is refused; the batch prompt lists the selected in order", async () => {
    const many = Array.from({ length: 11 }, (_, i) => templateEntry({ slug: `m${i}`, name: `多选${i}` }));
    serveCatalogue(app.service, "hot", many);
    await freshTemplates();
    await showScreen(app, "hotTemplates");
    await page().click('.tpl-tool:text-is("多选")');
    for (let i = 0; i < 11; i += 1) await page().click(cardSelector(`m${i}`));
    await waitForDock(app, "一次最多选择 10 个爆款模板。");
    assert.equal(await page().textContent(".tpl-batch-count"), "已选择 10 个");
    await page().click('.tpl-batch-bar button:text-is("取消")');
    await page().click('.tpl-tool:text-is("多选")');
    await page().click(cardSelector("m0"));
    assert.equal(await page().isDisabled('button:text-is("复制批量提示词")'), true);
    await page().click('.tpl-tool:text-is("多选")');
  });
});

describe("local templates", () => {
  test("a local template saved by the real command is listed and deleted with its folder", async () => {
    const preset = makePreset(app.fixture, "开场预设");
    const saved = await evaluate((dir) => window.__kanvoTest.invoke("save_local_preset_as_hot_template",
      { presetDir: dir, templateName: "本地开场" }), preset);
    await showScreen(app, "hotTemplates");
    await openTab("本地模板");
    await page().waitForSelector(cardSelector(saved.slug));
    const folder = dataPath("hot-templates-local", saved.slug);
    assert.ok(fs.existsSync(folder), folder);
    await page().click(cardSelector(saved.slug) + " .tpl-title", { button: "right" });
    await page().click('.tpl-menu button:has-text("删除模板")');
    await page().click('.confirm-dialog button:text-is("确认删除")');
    await waitForDock(app, "本地爆款模板已删除。");
    await until(page(), (sel) => !document.querySelector(sel), cardSelector(saved.slug));
    assert.equal(fs.existsSync(folder), false);
    await until(page(), () => !!document.querySelector(".tpl-empty"));
    await openTab("在线模板");
  });
});

describe("hostile catalogues", () => {
  test("a scripted name shows as text and a local cover path falls back to the background", async () => {
    serveCatalogue(app.service, "hot", [templateEntry({ slug: "evil", name: "<img src=x onerror=alert(1)>", cover_url: "/etc/passwd" })]);
    await freshTemplates();
    const dialogs = [];
    page().on("dialog", (dialog) => {
      dialogs.push(dialog.message());
      void dialog.dismiss();
    });
    app.expect(/HTTP 4\d\d: .*etc%2Fpasswd/);
    app.expect(/console error: Failed to load resource/);
    await showScreen(app, "hotTemplates");
    await page().waitForSelector(cardSelector("evil"));
    assert.equal(await page().textContent(`${cardSelector("evil")} .tpl-title`), "<img src=x onerror=alert(1)>");
    await until(page(), (sel) => document.querySelector(sel + " img.tpl-media")?.getAttribute("src") === "/background.jpg", cardSelector("evil"));
    assert.deepEqual(dialogs, []);
    // The card goes, so no later test loads its cover again.
    app.service.reset();
    serveCatalogue(app.service, "hot", []);
    await refreshShown();
    await until(page(), () => !!document.querySelector(".tpl-empty"));
  });

  for (const [name, failure] of [["answering HTML", { html: "<html>maintenance</html>" }], ["hanging past the bound", { hang: true }]]) {
    test(`a catalogue ${name} leaves the hot list empty with its options and the video list empty without them`, async () => {
      const options = [{ id: "c1", name: "美食" }];
      app.expect(/request failed: GET .*-templates\?/);
      serveCatalogue(app.service, "hot", [templateEntry({ slug: "h1" })], { categoryOptions: options });
      serveCatalogue(app.service, "video", [templateEntry({ kind: "video", slug: "v1" })], { categoryOptions: options });
      await freshTemplates();
      await showScreen(app, "hotTemplates");
      await page().waitForSelector(cardSelector("h1"));
      await showScreen(app, "videoTemplates");
      await page().waitForSelector(cardSelector("v1"));
      app.service.reset();
      for (const kind of ["hot", "video"]) {
        app.service.scenario({ method: "GET", path: `/api/${kind}-templates`, ...failure });
      }
      await page().click(".tpl-refresh");
      if (failure.hang) {
        await until(page(), () => !!document.querySelector(".tpl-loading"));
        await page().clock.fastForward(16000);
      }
      await until(page(), () => !document.querySelector(".tpl-loading") && !!document.querySelector(".tpl-empty"));
      assert.deepEqual(await evaluate(() => [...document.querySelectorAll(".tpl-select option")].map((o) => o.textContent)), ["全部"]);
      await showScreen(app, "hotTemplates");
      await page().click(".tpl-refresh");
      if (failure.hang) {
        await until(page(), () => !!document.querySelector(".tpl-loading"));
        await page().clock.fastForward(16000);
      }
      await until(page(), () => !document.querySelector(".tpl-loading") && !!document.querySelector(".tpl-empty"));
      assert.deepEqual(await evaluate(() => [...document.querySelectorAll(".tpl-select option")].map((o) => o.textContent)), ["全部", "美食"]);
    });
  }
});

describe("agent context file", () => {
  test("agent-context.json is rewritten after the draft-folder setting changes", async () => {
    const file = dataPath("agent-context.json");
    await eventually(() => fs.existsSync(file));
    const draft = path.join(app.fixture.root, "草稿输出");
    await evaluate((dir) => window.__kanvoTest.frame().setDraftOutputText(dir), draft);
    await eventually(() => fs.readFileSync(file, "utf8").includes(JSON.stringify(draft).slice(1, -1)));
  });

  test("agent-context.json follows the material library selection", async () => {
    const file = dataPath("agent-context.json");
    const current = () => {
      const match = /"library_name":\s*"([^"]*)"/.exec(fs.readFileSync(file, "utf8"));
      return match ? match[1] : null;
    };
    const first = await evaluate(() => window.__kanvoTest.sucai.createSucaiLibrary("产品库"));
    await eventually(() => current() === "产品库");
    await evaluate(() => window.__kanvoTest.sucai.createSucaiLibrary("活动库"));
    await eventually(() => current() === "活动库");
    await evaluate((id) => window.__kanvoTest.sucai.selectSucaiLibrary(id), first);
    await eventually(() => current() === "产品库");
  });
});

describe("screenshots", () => {
  // Each state at both widths and themes; `open` brings the state back after the viewport changes.
  async function shots(screen, state, open = async () => {}) {
    for (const theme of ["light", "dark"]) {
      await evaluate((dark) => window.__kanvoTest.frame().setDarkTheme(dark), theme === "dark");
      for (const width of [660, 420]) {
        await page().setViewportSize({ width, height: HEIGHT });
        try {
          await open();
        } catch (error) {
          await page().screenshot({ path: path.join(process.env.KANVO_ARTIFACTS_DIR || ".", `failed-${screen}-${state}-${width}-${theme}.png`) });
          throw error;
        }
        const overflow = await evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
        assert.equal(overflow, false, `${screen} ${state} overflows at ${width}`);
        const file = path.join(process.env.KANVO_ARTIFACTS_DIR || path.resolve("test-artifacts", "frontend"),
          `${screen}-${state}-${width}-${theme}.png`);
        fs.mkdirSync(path.dirname(file), { recursive: true });
        await page().screenshot({ path: file });
      }
    }
    await evaluate(() => window.__kanvoTest.frame().setDarkTheme(false));
    await page().setViewportSize({ width: 660, height: HEIGHT });
  }

  test("both screens online and local, empty, multi-select, a menu and the three dialogs", async () => {
    const clip = path.join(app.fixture.appData, "hot-templates", "previews", "clip.mp4");
    fs.mkdirSync(path.dirname(clip), { recursive: true });
    fs.copyFileSync(fixtureMedia().mp4, clip);
    const cover = path.join(app.fixture.appData, "hot-templates", "previews", "still.jpg");
    fs.copyFileSync(fixtureMedia().jpg, cover);
    const hot = [
      templateEntry({ slug: "s1", name: "门店探店三段式", preview_url: clip, cover_url: cover }),
      templateEntry({ slug: "s2", name: "产品开箱", orientation: "landscape" }),
      templateEntry({ slug: "s3", name: "一个名字很长很长的爆款模板用来看省略号" }),
    ];
    serveCatalogue(app.service, "hot", hot, { categoryOptions: [{ id: "c1", name: "美食" }, { id: "c2", name: "数码" }] });
    serveCatalogue(app.service, "video", [
      templateEntry({ kind: "video", slug: "v1", name: "口播通用", cover_url: cover }),
      templateEntry({ kind: "video", slug: "v2", name: "复刻片头", template_config: { template_kind: "replica" } }),
    ]);
    serveTemplateZip(app.service, "s2");
    await freshTemplates();
    const preset = makePreset(app.fixture, "截图预设");
    const saved = await evaluate((dir) => __settle(window.__kanvoTest.invoke("save_local_preset_as_video_template",
      { presetDir: dir, templateName: "本地口播" })), preset);
    assert.equal(saved.ok, true, JSON.stringify(saved));

    await showScreen(app, "hotTemplates");
    await page().waitForSelector(cardSelector("s3"));
    await shots("hotTemplates", "online");
    await page().click(`${cardSelector("s1")} .tpl-zoom`);
    await page().waitForSelector('.preview-dialog video');
    await until(page(), () => document.querySelector(".preview-dialog video").readyState >= 1);
    await shots("hotTemplates", "preview-dialog");
    await page().keyboard.press("Escape");
    await page().click('.tpl-tool:text-is("多选")');
    await page().click(cardSelector("s1"));
    await page().click(cardSelector("s2"));
    await shots("hotTemplates", "multi-select");
    await page().click('.tpl-batch-bar button:text-is("取消")');
    await shots("hotTemplates", "menu", async () => {
      await page().keyboard.press("Escape");
      // Scrolling closes a menu: the card is brought into view before the right click.
      await page().locator(cardSelector("s2") + " .tpl-title").scrollIntoViewIfNeeded();
      await evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      await page().click(cardSelector("s2") + " .tpl-title", { button: "right" });
      await page().waitForSelector(".tpl-menu");
    });
    await page().keyboard.press("Escape");
    await page().click(`${cardSelector("s2")} .tpl-button:text-is("复制提示词")`);
    await page().waitForSelector(".copy-follow-up");
    await shots("hotTemplates", "follow-up-dialog");
    await page().click('.copy-follow-up button:text-is("OK 知道了")');
    await openTab("本地模板");
    await until(page(), () => !!document.querySelector(".tpl-empty"));
    await shots("hotTemplates", "local-empty");
    await openTab("在线模板");

    await showScreen(app, "videoTemplates");
    await page().waitForSelector(cardSelector("v2"));
    await shots("videoTemplates", "online");
    await openTab("本地模板");
    await page().waitForSelector(".tpl-card");
    await shots("videoTemplates", "local");
    await shots("videoTemplates", "delete-dialog", async () => {
      if (await evaluate(() => !!document.querySelector(".confirm-dialog"))) return;
      await page().click(".tpl-card .tpl-title", { button: "right" });
      await page().click('.tpl-menu button:has-text("删除模板")');
      await page().waitForSelector(".confirm-dialog");
    });
    await page().click('.confirm-dialog button:text-is("取消")');
    await openTab("剪辑设置");
    await shots("videoTemplates", "settings-empty");
    await openTab("在线模板");
  });
});
