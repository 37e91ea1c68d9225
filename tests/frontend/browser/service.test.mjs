// The fake maker service as the page meets it: CORS, the bearer header, per-test scenarios,
// downloads with Range, request forms and the SMS login.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { useApp } from "./lib/app.mjs";
import { SMS_CODE } from "../../support/fake_service/service.mjs";

const app = useApp({ bases: 2 });

// fetch from the page; answers {status, headers, json|text}.
function pageFetch(url, init = {}) {
  return app.page.evaluate(async ([target, options]) => {
    const response = await fetch(target, options);
    const type = response.headers.get("content-type") ?? "";
    return {
      status: response.status,
      range: response.headers.get("content-range"),
      body: type.includes("json") ? await response.json() : await response.text(),
    };
  }, [url, init]);
}

describe("fake service", () => {
  test("a preflight from the page's origin passes and the bearer header arrives", async () => {
    const [base] = app.service.origins;
    const answer = await pageFetch(`${base}/api/auth/logout`, {
      method: "POST", headers: { Authorization: "Bearer abc", "Content-Type": "application/json" },
    });
    assert.equal(answer.status, 200);
    const [request] = app.service.requests({ path: "/api/auth/logout" });
    assert.equal(request.headers.authorization, "Bearer abc");
    assert.equal(request.headers.origin, app.harness.origin);
  });

  test("a scenario answers on its base URL only, with its status, body and retry-after", async () => {
    app.expect(/\b503\b/);
    app.service.scenario({ path: "/api/app-config", base: 0, status: 503, html: "<h1>down</h1>", retryAfter: 7, times: 1 });
    const [first, second] = app.service.origins;
    const down = await pageFetch(`${first}/api/app-config`);
    assert.deepEqual(down, { status: 503, range: null, body: "<h1>down</h1>" });
    assert.equal((await pageFetch(`${second}/api/app-config`)).status, 200);
    assert.equal((await pageFetch(`${first}/api/app-config`)).status, 200, "used up after one answer");
  });

  test("scenarios do not leak into the next test", async () => {
    app.service.scenario({ path: "/api/update", status: 500, json: { error: "boom" } });
    assert.equal(app.service.requests().length, 0);
  });

  test("…and this one sees the fixture again", async () => {
    const answer = await pageFetch(`${app.service.origins[0]}/api/update?platform=linux&arch=x86_64`);
    assert.equal(answer.status, 200);
    assert.equal(answer.body.enabled, false);
  });

  test("a download answers Range with 206 and its part", async () => {
    app.service.addFile("/down/a.bin", { body: Buffer.from("0123456789"), contentType: "application/octet-stream" });
    const part = await pageFetch(`${app.service.origins[0]}/down/a.bin`, { headers: { Range: "bytes=2-5" } });
    assert.deepEqual(part, { status: 206, range: "bytes 2-5/10", body: "2345" });
  });

  test("a request that differs from its form is answered 400 and fails the test", async () => {
    app.expect(/\b400\b/);
    const answer = await pageFetch(`${app.service.origins[0]}/api/presets?page=1`);
    assert.equal(answer.status, 400);
    assert.match(app.service.violations.join(), /query page_size missing/);
    app.service.violations.length = 0;
  });

  test("the SMS login takes code 1234 and the token then reads the current user", async () => {
    app.expect(/\b400\b/);
    const login = (code) => pageFetch(`${app.service.origins[0]}/api/auth/sms/login`, {
      method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ phone: "13800000000", code, invite_code: "" }),
    });
    assert.equal((await login("0000")).body.error, "invalid_verification_code");
    const ok = await login(SMS_CODE);
    const payload = JSON.parse(Buffer.from(ok.body.access_token.split(".")[1], "base64url").toString());
    assert.ok(payload.exp * 1000 > Date.now() + 23 * 3600 * 1000);
    const me = await pageFetch(`${app.service.origins[0]}/api/auth/me`, {
      headers: { Authorization: `Bearer ${ok.body.access_token}` },
    });
    assert.equal(me.body.user.phone, "13800000000");
  });

  test("multipart parts are logged with their names and files", async () => {
    await app.page.evaluate(async (origin) => {
      const form = new FormData();
      form.append("content_text", "推广");
      form.append("images", new Blob([new Uint8Array([1, 2, 3])], { type: "image/png" }), "a.png");
      await fetch(origin + "/api/promotion-submissions", { method: "POST", headers: { Authorization: "Bearer t" }, body: form });
    }, app.service.origins[0]);
    const [request] = app.service.requests({ path: "/api/promotion-submissions" });
    assert.deepEqual(request.parts.map(({ name, filename, size }) => ({ name, filename, size })), [
      { name: "content_text", filename: undefined, size: 6 },
      { name: "images", filename: "a.png", size: 3 },
    ]);
  });
});
