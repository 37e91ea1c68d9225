// restart(): the harness ends and starts again on the same port, token, data folder and key file;
// what the page saved before reads back after.
import assert from "node:assert/strict";
import { test } from "node:test";

import { useApp } from "./lib/app.mjs";
import { loginToken } from "../../support/fake_service/service.mjs";

const app = useApp();

test("a saved setting and a saved login read back after restart()", async () => {
  const token = loginToken();
  const before = { port: app.harness.port, token: app.harness.token };
  await app.page.evaluate(async (login) => {
    await __kanvoTest.invoke("save_client_setting", { key: "molan.customPresetDir", value: "/tmp/预设" });
    await __kanvoTest.invoke("save_auth_session", { token: login });
  }, token);
  await app.page.evaluate(() => localStorage.setItem("molan.restart", "1"));
  await app.restart();
  assert.deepEqual({ port: app.harness.port, token: app.harness.token }, before);
  const after = await app.page.evaluate(async () => ({
    settings: await __kanvoTest.invoke("load_client_settings"),
    session: await __kanvoTest.invoke("load_auth_session"),
    storage: localStorage.getItem("molan.restart"),
    assetBase: window.__KANVO_SHELL__.assetBase,
  }));
  assert.equal(after.settings["molan.customPresetDir"], "/tmp/预设", JSON.stringify(after.settings));
  assert.equal(JSON.stringify(after.session).includes(token), true, JSON.stringify(after.session));
  assert.equal(after.storage, "1");
  assert.equal(after.assetBase, app.harness.assetBase);
});
