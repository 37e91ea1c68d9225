// The settings sync and the login-session restore against the real commands (settings database,
// sealed session, key file), and the service client against the fake maker service.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { invokeCommand, until, useApp } from "./lib/app.mjs";
import { loginToken } from "../../support/fake_service/service.mjs";

const app = useApp({ bases: 2 });

const AI_LIST = JSON.stringify([{ type: "pexels", name: "Pexels", parameters: [{ key: "api_key", value: "k-1" }] }]);
const STORAGE_UNAVAILABLE = "设置存储暂时不可用，原有设置未被覆盖。请重新启动软件；本次修改设置时会再次提示。";
const NOT_READY = "设置存储暂时不可用，此次修改未保存，原有设置已保留。请重启软件后重试。";

// Runs `body(arg)` in the page (where it returns __settle(promise)) and gives the value, failing
// the test on a rejection.
async function value(body, arg) {
  const outcome = await app.page.evaluate(body, arg);
  assert.equal(outcome.ok, true, JSON.stringify(outcome));
  return outcome.value;
}

// Reloads the page, with local storage changed first, and waits until the start steps are done.
async function reloadWith(storage = {}) {
  await app.page.evaluate((entries) => {
    for (const [key, text] of Object.entries(entries)) {
      if (text === null) localStorage.removeItem(key);
      else localStorage.setItem(key, text);
    }
  }, storage);
  await app.reload();
  await started();
}

function started() {
  return until(app.page, () => document.getElementById("root")?.childElementCount > 0);
}

const local = (key) => app.page.evaluate((k) => localStorage.getItem(k), key);
const storedSession = () => invokeCommand(app, "load_auth_session");

describe("settings sync", () => {
  test("an older version's local settings end in the settings database, the local AI service list removed", async () => {
    await reloadWith({ "molan.draftOutputDir": "/home/u/drafts", "molan.thirdPartyApis": AI_LIST });
    assert.equal(await local("molan.thirdPartyApis"), null);
    assert.deepEqual((await app.harness.commands("save_client_setting")).map((c) => c.args),
      [{ key: "molan.draftOutputDir", value: "/home/u/drafts", onlyIfMissing: true },
        { key: "molan.thirdPartyApis", value: AI_LIST, onlyIfMissing: true }]);
    await reloadWith({ "molan.draftOutputDir": "/elsewhere" });
    const stored = await invokeCommand(app, "load_client_settings");
    assert.equal(stored["molan.draftOutputDir"], "/home/u/drafts");
    assert.equal(stored["molan.thirdPartyApis"], AI_LIST);
    assert.deepEqual(await value(() => __settle(Promise.resolve([
      __kanvoTest.client.settings.read("molan.draftOutputDir"), __kanvoTest.client.settings.read("molan.thirdPartyApis"),
      __kanvoTest.client.settings.message()]))), ["/home/u/drafts", AI_LIST, ""]);
  });

  test("a save lands in the database and mirrors only the folder settings", async () => {
    await value(() => __settle(__kanvoTest.client.settings.save("molan.customPresetDir", "/home/u/presets")));
    await value((list) => __settle(__kanvoTest.client.settings.save("molan.thirdPartyApis", list)), AI_LIST.replace("k-1", "k-2"));
    const stored = await invokeCommand(app, "load_client_settings");
    assert.equal(stored["molan.customPresetDir"], "/home/u/presets");
    assert.match(stored["molan.thirdPartyApis"], /k-2/);
    assert.equal(await local("molan.customPresetDir"), "/home/u/presets");
    assert.equal(await local("molan.thirdPartyApis"), null);
  });
});

describe("login session", () => {
  test("a legacy token with a future exp is migrated, its local key removed, and restored after a restart", async () => {
    const legacy = loginToken("13800000001");
    // A fresh store has never held a session, so the migration may write it.
    fs.rmSync(path.join(app.fixture.appData, "client-settings.sqlite3"), { force: true });
    await reloadWith({ "molan.authToken": legacy });
    assert.deepEqual((await app.harness.commands("save_auth_session")).map((c) => c.args), [{ token: legacy, onlyIfMissing: true }]);
    assert.equal(await local("molan.authToken"), null);
    assert.equal(await value(() => __settle(Promise.resolve(__kanvoTest.client.session.currentToken()))), legacy);
    await app.restart();
    await started();
    assert.equal(await value(() => __settle(Promise.resolve(__kanvoTest.client.session.currentToken()))), legacy);
    assert.equal((await storedSession()).token, legacy);
  });

  test("logout leaves the stored session empty and no marker", async () => {
    const mine = loginToken("13800000002");
    await value((t) => __settle(__kanvoTest.client.session.saveLogin(t)), mine);
    assert.equal((await storedSession()).token, mine);
    await value(() => __settle(__kanvoTest.client.session.logout()));
    assert.equal((await storedSession()).token, "");
    assert.equal(await local("molan.authSessionPendingClear"), null);
    assert.equal(await value(() => __settle(Promise.resolve(__kanvoTest.client.session.currentToken()))), "");
  });

  test("a marker \"*\" left in local storage empties the stored session at the next start", async () => {
    const mine = loginToken("13800000003");
    await value((t) => __settle(__kanvoTest.client.session.saveLogin(t)), mine);
    await reloadWith({ "molan.authSessionPendingClear": "*" });
    assert.deepEqual((await app.harness.commands("clear_auth_session")).map((c) => c.args), [{ expectedToken: mine }]);
    assert.equal((await storedSession()).token, "");
    assert.equal(await local("molan.authSessionPendingClear"), null);
    assert.equal(await value(() => __settle(Promise.resolve(__kanvoTest.client.session.currentToken()))), "");
  });
});

describe("service client against the fake service", () => {
  // The POST carries Authorization and a JSON body, so it arrives only after its preflight passed.
  test("the bearer header and the JSON content type arrive after the page's preflight", async () => {
    const mine = loginToken("13800000004");
    await value((t) => __settle(__kanvoTest.client.session.saveLogin(t)), mine);
    const ticket = await value(() => __settle(__kanvoTest.client.service.requestTemplateDownload({ type: "preset", slug: "p-1" })));
    assert.match(ticket.download_url, /\/down\/p-1\.zip$/);
    const [request] = app.service.requests({ method: "POST", path: "/api/templates/download" });
    assert.equal(request.headers.authorization, `Bearer ${mine}`);
    assert.equal(request.headers["content-type"], "application/json");
    assert.equal(request.headers.origin, app.harness.origin);
    assert.deepEqual(request.json, { type: "preset", slug: "p-1", purpose: "normal" });
    await value(() => __settle(__kanvoTest.client.session.logout()));
  });

  test("the runtime-platform query carries the real command's platform and architecture", async () => {
    await value(() => __settle(__kanvoTest.client.service.fetchAiRuntimeDescriptor()));
    const [request] = app.service.requests({ path: "/api/app/ai-runtime" });
    assert.deepEqual(request.query, { platform: "linux", arch: "x86_64" });
  });

  test("the update info takes the Linux ZIP of the platform table", async () => {
    const [base] = app.service.origins;
    app.service.scenario({ path: "/api/update", json: {
      enabled: true, latest_version: "0.3.0",
      downloads: {
        windows: { url: `${base}/down/kanvo-0.3.0-setup.exe`, sha256: "w".repeat(64), size_bytes: 10 },
        linux: { url: `${base}/down/kanvo-0.3.0-linux-x86_64.zip`, sha256: "l".repeat(64), size_bytes: 20 },
      },
    } });
    const info = await value(() => __settle(__kanvoTest.client.service.fetchUpdateInfo()));
    assert.deepEqual([info.downloadUrl, info.fileName, info.sha256, info.sizeBytes],
      [`${base}/down/kanvo-0.3.0-linux-x86_64.zip`, "kanvo-0.3.0-linux-x86_64.zip", "l".repeat(64), 20]);
  });

  test("an HTML answer of the first base URL reaches the second", async () => {
    app.expect(/\b502\b/);
    app.service.scenario({ path: "/api/hot-templates", base: 0, status: 502, html: "<h1>bad gateway</h1>" });
    const catalogue = await value(() => __settle(__kanvoTest.client.service.fetchTemplateCatalogue("hot", null)));
    assert.deepEqual(catalogue.templates, []);
    assert.deepEqual(app.service.requests({ path: "/api/hot-templates" }).map((r) => r.base), [0, 1]);
  });

  test("a JSON 500 of the first base URL is the answer: the second is not asked", async () => {
    app.expect(/\b500\b/);
    app.service.scenario({ path: "/api/hot-templates", base: 0, status: 500, json: { message: "维护中" } });
    const outcome = await app.page.evaluate(() => __settle(__kanvoTest.client.service.fetchTemplateCatalogue("hot", null)));
    assert.deepEqual(outcome, { ok: false, error: "维护中" });
    assert.deepEqual(app.service.requests({ path: "/api/hot-templates" }).map((r) => r.base), [0]);
  });
});

describe("settings store unavailable", () => {
  test("a settings file that is no database: the message at start, the not-ready text on a save, the file untouched", async () => {
    const file = path.join(app.fixture.appData, "client-settings.sqlite3");
    const junk = Buffer.from("this is not a database, just some bytes that are long enough to read".repeat(20));
    fs.writeFileSync(file, junk);
    await reloadWith({ "molan.draftOutputDir": "/home/u/other" });
    assert.equal(await value(() => __settle(Promise.resolve(__kanvoTest.client.settings.message()))), STORAGE_UNAVAILABLE);
    assert.deepEqual(await app.page.evaluate(() => __settle(__kanvoTest.client.settings.save("molan.draftOutputDir", "/x"))), { ok: false, error: NOT_READY });
    assert.equal(await value(() => __settle(Promise.resolve(__kanvoTest.client.settings.read("molan.draftOutputDir")))), "/home/u/other");
    assert.deepEqual(fs.readFileSync(file), junk);
  });
});
