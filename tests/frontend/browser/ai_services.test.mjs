// The AI-editing settings tab and the AI service settings against the real commands: saves into
// the settings database and the agent context file, key tests through the real command to the
// fake providers, deletion, a refused save, the voice samples and the provider pages.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { eventually, invokeCommand, openEditingSettings, screenshotsBothWays, until, useApp } from "./lib/app.mjs";

const app = useApp();
const page = () => app.page;
const evaluate = (body, arg) => app.page.evaluate(body, arg);
const dataPath = (name) => path.join(app.fixture.appData, name);
const VOICE_IDS = [
  "zh_female_vv_uranus_bigtts",
  "zh_female_xiaohe_uranus_bigtts",
  "zh_female_cancan_uranus_bigtts",
  "zh_female_jitangmei_uranus_bigtts",
  "zh_female_kefunvsheng_uranus_bigtts",
  "zh_female_tiexinnvsheng_uranus_bigtts",
  "zh_female_tvbnv_uranus_bigtts",
  "zh_female_wenroumama_uranus_bigtts",
  "zh_female_zhishuaiyingzi_uranus_bigtts",
  "ICL_uranus_zh_female_kefuwanjun_tob",
  "zh_male_cixingjieshuonan_uranus_bigtts",
  "zh_male_jieshuoxiaoming_uranus_bigtts",
  "zh_male_linjiananhai_uranus_bigtts",
  "zh_male_shaonianzixin_uranus_bigtts",
  "zh_male_silang_uranus_bigtts",
  "zh_male_sunwukong_uranus_bigtts",
  "zh_male_taocheng_uranus_bigtts",
  "zh_male_wennuanahu_uranus_bigtts",
  "zh_male_xionger_uranus_bigtts",
  "zh_male_xuanyijieshuo_uranus_bigtts",
];
const SAVE_FAILED = "设置保存失败，原有设置已保留。请检查磁盘空间后重试。";

const dialog = (title) => page().locator(".modal", { has: page().locator(`h2:text-is("${title}")`) });
const editor = () => page().locator(".modal.ai-editor");
const storedList = async () => JSON.parse((await invokeCommand(app, "load_client_settings"))["molan.thirdPartyApis"] ?? "[]");
const readAgentFile = () => JSON.parse(fs.readFileSync(dataPath("agent-context.json"), "utf8"));

async function openSettingsTab() {
  await evaluate(() => {
    const ai = __kanvoTest.aiServices;
    ai.closePicker();
    ai.closeEditor();
    ai.cancelDelete();
    ai.closeOptional();
    // A refusal an earlier test caused would stay on the error line of every later screenshot.
    __kanvoTest.frame().setError("");
  });
  await openEditingSettings(app);
}

async function openEditor(cardTitle) {
  await openSettingsTab();
  await page().click(`.ai-card:has-text("${cardTitle}")`);
  await editor().waitFor();
}

async function fillKey(value) {
  await editor().locator('input[aria-label="密钥 值"]').fill(value);
}

async function testMessage() {
  await until(page(), () => {
    const box = document.querySelector(".ai-editor .ai-test-message");
    return box && box.textContent !== "正在测试..." && box.textContent;
  });
  return editor().locator(".ai-test-message").textContent();
}

describe("settings tab", () => {
  test("shows the service cards, the optional dialog and the head trim stored at once", async () => {
    await openSettingsTab();
    // The resource cards of "AI 剪辑资源" are their own screens' tests.
    const pills = await page().locator('.ai-settings-section:not([aria-label="AI 剪辑资源"]) .ai-card .state-pill').allTextContents();
    assert.deepEqual(pills, ["待填写", "可用内置", "可添加", "已启用"]);
    await screenshotsBothWays(app, "ai-settings", "tab");

    await page().click('.ai-card:has-text("可选 AI 服务接口")');
    await dialog("可选 AI 服务接口").locator('text="还没有配置自定义 AI 服务。"').waitFor();
    await screenshotsBothWays(app, "ai-settings", "optional");
    await page().click('[aria-label="关闭可选 AI 服务"]');

    await page().click('.ai-card:has-text("素材开头跳过")');
    await dialog("素材开头跳过").locator('button:text-is("2 秒")').click();
    assert.deepEqual(JSON.parse(await evaluate(() => localStorage.getItem("molan.videoEditingSettings"))),
      { materialVideoHeadTrimMs: 2000, useCompoundFragments: true });
    await screenshotsBothWays(app, "ai-settings", "head-trim");
    await page().click('button:text-is("完成")');
    assert.equal(await page().locator('.ai-card:has-text("素材开头跳过") .ai-card-text').textContent(), "当前：2 秒");
  });
});

describe("saving", () => {
  test("a speech entry lands in the settings database and the agent file (0600), never in local storage", async () => {
    await openEditor("豆包语音 API");
    assert.equal(await editor().locator('input[aria-label="密钥 值"]').getAttribute("type"), "password");
    await editor().locator("summary").click();
    await screenshotsBothWays(app, "ai-settings", "editor-speech");
    await fillKey("speech-key-1");
    await editor().locator('button:text-is("保存")').click();
    await editor().waitFor({ state: "detached" });
    const [entry] = await storedList();
    assert.equal(entry.type, "doubao_speech");
    assert.deepEqual(entry.parameters.map((p) => [p.key, p.value]), [
      ["KEY", "speech-key-1"], ["VOICE_ID", "zh_female_vv_uranus_bigtts"], ["TTS_RESOURCE_ID", "seed-tts-2.0"],
      ["SPEECH_RATE", "1.0"], ["VOLUME", "1.0"]]);
    await eventually(() => fs.existsSync(dataPath("agent-context.json")) && fs.readFileSync(dataPath("agent-context.json"), "utf8").includes("speech-key-1"));
    assert.equal(fs.statSync(dataPath("agent-context.json")).mode & 0o777, 0o600);
    assert.equal(fs.statSync(dataPath("client-settings.sqlite3")).mode & 0o777, 0o600);
    assert.equal(await evaluate(() => localStorage.getItem("molan.thirdPartyApis")), null);
    assert.ok(!JSON.stringify(await evaluate(() => ({ ...localStorage }))).includes("speech-key-1"));

    await app.restart();
    assert.equal((await storedList())[0].parameters[0].value, "speech-key-1");
    await openSettingsTab();
    assert.equal(await page().locator('.ai-card:has-text("豆包语音 API") .state-pill').textContent(), "已填写");
  });

  test("a save the store refuses keeps the editor, its values and the old list", async () => {
    const before = await storedList();
    execFileSync("python3", ["-c", `import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
db.execute("UPDATE client_settings SET value = '{', previous_value = '{' WHERE key = 'molan.thirdPartyApis'")
db.commit()`, dataPath("client-settings.sqlite3")]);
    app.expect(/HTTP 500|__ipc\/save_client_setting/);
    await openEditor("豆包语音 API");
    await fillKey("speech-key-2");
    await editor().locator('button:text-is("保存")').click();
    await until(page(), (text) => document.body.textContent.includes(text), SAVE_FAILED);
    assert.equal(await editor().locator('input[aria-label="密钥 值"]').inputValue(), "speech-key-2");
    assert.equal((await evaluate(() => __kanvoTest.aiServices.list()))[0].parameters[0].value, before[0].parameters[0].value);
    // Put the row back for the tests after this one.
    execFileSync("python3", ["-c", `import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
db.execute("UPDATE client_settings SET value = ?, previous_value = NULL WHERE key = 'molan.thirdPartyApis'", (sys.argv[2],))
db.commit()`, dataPath("client-settings.sqlite3"), JSON.stringify(before)]);
    await editor().locator('button:text-is("取消")').click();
  });
});

describe("key test", () => {
  test("the large model without a key sends nothing; a custom service is not tested", async () => {
    await openEditor("豆包大模型 API");
    await screenshotsBothWays(app, "ai-settings", "editor-llm");
    await editor().locator('button:text-is("测试")').click();
    assert.equal(await testMessage(), "未填写豆包大模型密钥，将使用墨岚 Kanvo 内置模型服务。");
    await app.bridgeIdle();
    assert.equal((await app.harness.commands("test_ai_service_api")).length, 0);
    assert.deepEqual(app.service.requests({ path: "/api/v3/embeddings/multimodal" }), []);
    await editor().locator('button:text-is("取消")').click();

    await page().click('.ai-card:has-text("可选 AI 服务接口")');
    await page().click('button:text-is("添加自定义 API")');
    await editor().locator('input[placeholder="例如 Pexels 免费商用素材 API"]').fill("即梦");
    // Like every type but the large model, a custom service is tested only with a key.
    await editor().locator('input[placeholder="参数名"]').fill("TOKEN");
    await editor().locator('input[placeholder="参数值"]').fill("t-1");
    await editor().locator('button:text-is("测试")').click();
    assert.equal(await testMessage(), "请先填写密钥后再测试。");
    await editor().locator('input[placeholder="参数名"]').fill("api_key");
    await screenshotsBothWays(app, "ai-settings", "editor-custom");
    await editor().locator('button:text-is("测试")').click();
    assert.equal(await testMessage(), "自定义接口已保存参数，暂不做自动测试。");
    assert.equal(app.service.requests().filter((r) => !r.path.startsWith("/api/app-config")).length, 0);
    await editor().locator('button:text-is("取消")').click();
    // Closing an editor opened from the optional dialog brings that dialog back.
    await dialog("可选 AI 服务接口").waitFor();
  });

  test("speech and Pexels reach the fake providers and show the command's texts, typed values kept", async () => {
    app.expect(/HTTP 401|HTTP 500/);
    await openEditor("豆包语音 API");
    app.service.scenario({ method: "POST", path: "/api/v3/tts/unidirectional", status: 200, json: { code: 0 }, times: 1 });
    await editor().locator('button:text-is("测试")').click();
    assert.equal(await testMessage(), "豆包语音测试成功，可以用于 ASR 和 AI 配音。");
    assert.equal(app.service.requests({ method: "POST", path: "/api/v3/tts/unidirectional" }).length, 1);
    app.service.scenario({ method: "POST", path: "/api/v3/tts/unidirectional", status: 401, json: { message: "bad key" }, times: 1 });
    await fillKey("typed-speech");
    await editor().locator('button:text-is("测试")').click();
    assert.match(await testMessage(), /^豆包语音测试失败：HTTP 401 /);
    assert.equal(await editor().locator('input[aria-label="密钥 值"]').inputValue(), "typed-speech");
    await editor().locator('button:text-is("取消")').click();

    await page().click('.ai-card:has-text("可选 AI 服务接口")');
    await page().click('.ai-service-row:has-text("Pexels") button:text-is("配置")');
    await screenshotsBothWays(app, "ai-settings", "editor-pexels");
    await fillKey("pexels-key");
    app.service.scenario({ path: "/v1/search", status: 200, json: { photos: [{ id: 1 }] }, times: 1 });
    await editor().locator('button:text-is("测试")').click();
    assert.equal(await testMessage(), "Pexels 接口连通正常，但官方搜索接口当前不会严格校验密钥，无法确认密钥是否正确。");
    app.service.scenario({ path: "/v1/search", status: 200, html: "<html>no</html>", times: 1 });
    await editor().locator('button:text-is("测试")').click();
    assert.match(await testMessage(), /^Pexels 返回内容不是有效 JSON：/);
    assert.equal(await editor().locator('input[aria-label="密钥 值"]').inputValue(), "pexels-key");
    await editor().locator('button:text-is("取消")').click();
  });
});

describe("deleting", () => {
  test("closes the entry's open editor and the agent file no longer names it", async () => {
    await openSettingsTab();
    await page().click('.ai-card:has-text("可选 AI 服务接口")');
    await page().click('button:text-is("添加自定义 API")');
    await editor().locator('input[placeholder="例如 Pexels 免费商用素材 API"]').fill("MinimaxZ");
    await editor().locator('input[placeholder="参数名"]').fill("TOKEN");
    await editor().locator('input[placeholder="参数值"]').fill("m-1");
    await editor().locator('button:text-is("保存")').click();
    await eventually(() => fs.readFileSync(dataPath("agent-context.json"), "utf8").includes("MinimaxZ"));
    const id = (await storedList()).find((e) => e.name === "MinimaxZ").id;
    await page().click('.ai-service-row:has-text("MinimaxZ") button:text-is("编辑")');
    await editor().waitFor();
    await evaluate((entryId) => __kanvoTest.aiServices.askDelete(entryId), id);
    await dialog("删除 AI 服务？").locator('button:text-is("确认删除")').click();
    await editor().waitFor({ state: "detached" });
    assert.ok(!(await storedList()).some((e) => e.id === id));
    await eventually(() => !fs.readFileSync(dataPath("agent-context.json"), "utf8").includes("MinimaxZ"));
  });
});

describe("voices and provider pages", () => {
  test("each of the twenty samples is served as audio/mpeg", async () => {
    for (const voice of VOICE_IDS) {
      const response = await fetch(`${app.origin}/voice/voice_huoshan_2.0/${voice}.mp3`);
      assert.equal(response.status, 200, voice);
      assert.equal(response.headers.get("content-type"), "audio/mpeg", voice);
    }
  });

  test("one sample plays at a time; the picker's tabs; the voice library and a help link reach the opener", async () => {
    await openEditor("豆包语音 API");
    await editor().locator("summary").click();
    await editor().locator('button:text-is("选择音色")').click();
    const picker = dialog("选择豆包音色");
    await picker.waitFor();
    assert.equal(await picker.locator(".ai-voice").count(), 20);
    await screenshotsBothWays(app, "ai-settings", "voices-ai");
    const wanjun = picker.locator('.ai-voice:has-text("ICL_uranus_zh_female_kefuwanjun_tob") button:text-is("试听")');
    const sample = page().waitForRequest((r) => new URL(r.url()).pathname === "/voice/voice_huoshan_2.0/ICL_uranus_zh_female_kefuwanjun_tob.mp3");
    await wanjun.click();
    await sample;
    const first = picker.locator('.ai-voice:has-text("ICL_uranus_zh_female_kefuwanjun_tob") .button').first();
    await until(page(), () => [...document.querySelectorAll(".ai-voice .button")].some((b) => b.textContent === "播放中"));
    await picker.locator('.ai-voice:has-text("zh_male_silang_uranus_bigtts") button:text-is("试听")').click();
    assert.equal(await first.textContent(), "试听");

    await picker.locator('button:text-is("打开官方音色库")').click();
    await eventually(async () => (await app.harness.shellCalls("opener.open_url")).length === 1);

    await picker.locator('[role="tab"]:text-is("豆包克隆音色")').click();
    await picker.locator('text="暂未添加克隆音色，请在下方添加。"').waitFor();
    await picker.locator('input[placeholder="克隆 音色 ID"]').fill("S_clone_1");
    await picker.locator('button:text-is("添加")').click();
    await screenshotsBothWays(app, "ai-settings", "voices-clone");
    assert.deepEqual(JSON.parse(await evaluate(() => localStorage.getItem("molan.customDoubaoVoices"))),
      [{ name: "S_clone_1", voice_id: "S_clone_1", kind: "clone" }]);
    await picker.locator('.ai-voice:has-text("S_clone_1") button:text-is("使用")').click();
    await picker.waitFor({ state: "detached" });
    await editor().locator('text="当前使用：豆包克隆音色"').waitFor();

    await editor().locator('[aria-label="查看填写说明"]').click();
    await page().click('button:text-is("打开豆包语音 API Keys 控制台")');
    const urls = await eventually(async () => {
      const calls = await app.harness.shellCalls("opener.open_url");
      return calls.length === 2 && calls.map((c) => c.args.url);
    });
    assert.ok(urls.every((url) => url.startsWith("https://")));
    await editor().locator('button:text-is("取消")').click();
  });
});
