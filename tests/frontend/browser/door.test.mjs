// The harness's door: its own routes answer only the run's token, on its own Host, from no
// Origin or its own; the shell answers only the window's operations; the page's policy holds.
import assert from "node:assert/strict";
import http from "node:http";
import { describe, test } from "node:test";

import { eventually, useApp } from "./lib/app.mjs";

const app = useApp();

// A request with exactly these headers (fetch would not let a test choose Host).
function raw(path, { method = "POST", headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: "127.0.0.1", port: app.harness.port, path, method, headers }, (response) => {
      response.resume();
      response.on("end", () => resolve(response.statusCode));
    });
    request.on("error", reject);
    request.setTimeout(5000, () => request.destroy(new Error("no answer to " + path)));
    request.end(method === "POST" ? "{}" : undefined);
  });
}

describe("door", () => {
  test("a request without the token, with another one, from a foreign Origin or Host is refused", async () => {
    const own = () => ({ "Content-Type": "application/json", "X-Kanvo-Token": app.harness.token });
    const host = () => `127.0.0.1:${app.harness.port}`;
    const cases = [
      ["no token", {}, 403],
      ["a wrong token", { "X-Kanvo-Token": "0".repeat(32) }, 403],
      ["a foreign Origin", { ...own(), Origin: "http://127.0.0.1:1" }, 403],
      ["a foreign Host", { ...own(), Host: `localhost:${app.harness.port}` }, 403],
      ["another loopback Host", { ...own(), Host: "127.0.0.1:1" }, 403],
      ["the token and no Origin", own(), 200],
      ["the token and our own Origin", { ...own(), Origin: app.harness.origin, Host: host() }, 200],
    ];
    for (const route of ["/__ipc/load_client_settings", "/__shell/window.scale_factor", "/__test/window_state"]) {
      for (const [name, headers, status] of cases) {
        assert.equal(await raw(route, { headers }), status, `${route}: ${name}`);
      }
    }
    for (const [name, query, headers, status] of [
      ["no token", "", {}, 403],
      ["a wrong token", "?token=x", {}, 403],
      ["a foreign Origin", `?token=${app.harness.token}`, { Origin: "http://evil.example" }, 403],
      ["a foreign Host", `?token=${app.harness.token}`, { Host: "evil.example" }, 403],
    ]) {
      assert.equal(await raw("/__events" + query, { method: "GET", headers }), status, `events: ${name}`);
    }
    assert.equal(await raw("/index.html", { method: "GET", headers: { Host: "evil.example" } }), 403, "page: foreign Host");
  });

  test("an operation outside the window's table is refused with its text", async () => {
    const outcomes = await app.page.evaluate(async () => Promise.all(
      ["window.set_title", "dialog.save", "test.dialog_answer"].map((name) => __settle(__kanvoTest.shellOp(name, {}))),
    ));
    assert.deepEqual(outcomes.map((o) => o.error), [
      "shell operation window.set_title is not allowed",
      "shell operation dialog.save is not allowed",
      "shell operation test.dialog_answer is not allowed",
    ]);
    const checks = await app.page.evaluate(async () => Promise.all([
      __settle(__kanvoTest.shellOp("window.set_size", { width: 0, height: 655 })),
      __settle(__kanvoTest.shellOp("opener.open_url", { url: "file:///etc/passwd" })),
      __settle(__kanvoTest.shellOp("opener.open_path", { path: "/" })),
    ]));
    assert.deepEqual(checks.map((o) => o.error), [
      "window.set_size needs a positive width and height", "不允许打开这个地址：file:///etc/passwd", "不允许打开这个路径：/",
    ]);
  });

  test("the window's operations change the emulated window", async () => {
    await app.harness.window({ scale: 2 });
    const answers = await app.page.evaluate(async () => [
      await __kanvoTest.shellOp("window.set_size", { width: 100, height: 900 }),
      await __kanvoTest.shellOp("window.inner_size"),
      await __kanvoTest.shellOp("window.scale_factor"),
      await __kanvoTest.shellOp("window.set_always_on_top", { value: true }),
      await __kanvoTest.shellOp("window.start_dragging"),
      await __kanvoTest.shellOp("clipboard.write_text", { text: "复制" }),
      await __kanvoTest.shellOp("window.minimize"),
      await __kanvoTest.shellOp("window.hide"),
    ]);
    // The window keeps its minimum width.
    assert.deepEqual(answers, [null, { width: 840, height: 1800 }, 2, null, null, null, null, null]);
    const { event_streams: streams, event_streams_opened: opened, ...state } = await app.harness.windowState();
    assert.deepEqual(state, {
      width: 420, height: 900, scale: 2, keep_above: true, visible: false, minimized: true, window_drags: 1,
    });
    assert.equal(await app.harness.clipboardText(), "复制");
    const log = await app.harness.log();
    assert.deepEqual(log.shell.map((entry) => entry.operation), [
      "window.set_size", "window.inner_size", "window.scale_factor", "window.set_always_on_top",
      "window.start_dragging", "clipboard.write_text", "window.minimize", "window.hide",
    ]);
    await app.harness.window({ scale: 1, visible: true, minimized: false });
  });

  test("an inline script injected into the page is refused and reported as a policy violation", async () => {
    app.expect(/policy violation|Content Security Policy/);
    await app.page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "window.inlineRan = true;";
      document.body.append(script);
    });
    await eventually(() => app.reports().some((text) => /policy violation: script-src/.test(text)));
    assert.equal(await app.page.evaluate(() => window.inlineRan), undefined);
  });
});
