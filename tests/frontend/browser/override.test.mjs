// KANVO_TEST_SERVICE_ORIGIN: loopback http origins replace the maker's service for the page's
// policy and marker and for the backend's origin checks; anything else stops the start.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { describe, test } from "node:test";

import { Harness, eventually, useApp } from "./lib/app.mjs";
import { createFixture } from "../../support/web_fixtures/fixture.mjs";

const app = useApp();

const REFUSED = ["https://127.0.0.1:8080", "http://localhost:8080", "http://example.com:80", "http://127.0.0.1:8080/api",
  "http://127.0.0.1:8080,https://kanvo.example", ""];

describe("service origin override", () => {
  test("the harness takes loopback http and refuses anything else at start", async () => {
    assert.deepEqual(app.harness.serviceOrigins, app.service.origins);
    assert.deepEqual(await app.page.evaluate(() => window.__KANVO_SHELL__.serviceOrigins), app.service.origins);
    const fixture = createFixture();
    try {
      for (const value of REFUSED) {
        await assert.rejects(Harness.start({ fixture, token: "t".repeat(32), serviceOrigins: [value] }),
          /KANVO_TEST_SERVICE_ORIGIN takes only http:\/\/127\.0\.0\.1:<port> origins/, value);
      }
    } finally {
      fixture.remove();
    }
  });

  test("kanvo itself refuses a malformed override before it opens a window", { skip: !process.env.KANVO_APP }, () => {
    const fixture = createFixture();
    try {
      for (const value of REFUSED) {
        const run = spawnSync(process.env.KANVO_APP, [], {
          env: { ...fixture.env(), KANVO_TEST_SERVICE_ORIGIN: value, DISPLAY: "", WAYLAND_DISPLAY: "" }, timeout: 20000,
        });
        assert.notEqual(run.status, 0, value);
        assert.match(run.stderr.toString(), /KANVO_TEST_SERVICE_ORIGIN takes only/, value);
      }
    } finally {
      fixture.remove();
    }
  });

  test("the page may reach the stand-in service under its policy", async () => {
    const answer = await app.page.evaluate(async (origin) => (await fetch(origin + "/api/app-config")).json(),
      app.service.origins[0]);
    assert.equal(answer.about.community.title, "交流群");
  });

  test("install_ffmpeg_runtime from the stand-in origin passes the origin check, another origin does not", async () => {
    app.service.addFile("/app/ffmpeg-linux.zip", { body: Buffer.from("not a zip archive"), contentType: "application/zip" });
    const outcomes = await app.page.evaluate(async (urls) => {
      window.progress = [];
      await __kanvoTest.listen("resource-download-progress", (p) => window.progress.push(p.stage));
      const out = [];
      for (const url of urls) out.push(await __settle(__kanvoTest.invoke("install_ffmpeg_runtime", { downloadUrl: url, sha256: null })));
      return out;
    }, [`${app.service.origins[0]}/app/ffmpeg-linux.zip`, "http://127.0.0.1:9/app/ffmpeg-linux.zip"]);
    assert.equal(outcomes[0].ok, false);
    assert.notEqual(outcomes[0].error, "FFmpeg 下载地址不在官方下载服务器上。", outcomes[0].error);
    assert.equal(app.service.requests({ path: "/app/ffmpeg-linux.zip" }).length >= 1, true);
    assert.deepEqual(outcomes[1], { ok: false, error: "FFmpeg 下载地址不在官方下载服务器上。" });
    await eventually(() => app.page.evaluate(() => window.progress.includes("downloading")));
  });

  test("get_agent_api_context lists the stand-in origin among the pushed base URLs", async () => {
    const context = await app.page.evaluate(async (urls) => {
      await __kanvoTest.invoke("update_agent_api_context", { input: { api_base_urls: urls } });
      return __kanvoTest.invoke("get_agent_api_context");
    }, [`${app.service.origins[0]}/`, "http://127.0.0.1:9", "https://kanvo.example"]);
    assert.deepEqual(context.api_base_urls, [app.service.origins[0], "https://kanvo.example"]);
  });
});
