// The account screen in Chromium against the real session commands and the fake maker service:
// SMS code and login, the login-status check's outcomes, the send-code failures and their
// cooldowns, and screenshots of the three views.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { eventually, invokeCommand, loginThroughForm, screenshotsBothWays, showScreen as show, until, useApp, waitText } from "./lib/app.mjs";
import { PHONE, SMS_CODE } from "../../support/fake_service/service.mjs";

const app = useApp();

const SENT = "验证码已发送，请查看手机短信；暂未收到时请稍候，并检查短信拦截。等待期间可直接输入验证码登录。";
const KEPT = "暂时无法连接登录服务，登录凭证已保留，请检查网络后重试连接。";
const LOGGED_OUT = "登录已失效，可能已到期或账号在其他位置登录，请重新登录。";

const evaluate = (body, arg) => app.page.evaluate(body, arg);
const currentToken = () => evaluate(() => window.__kanvoTest.client.session.currentToken());
const storedToken = async () => (await invokeCommand(app, "load_auth_session")).token;
const text = (selector) => evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);

const showScreen = (id) => show(app, id);

// Holds the page's clock, so a countdown reads whole seconds however slowly the machine runs.
async function holdClock() {
  await app.page.clock.pauseAt((await evaluate(() => Date.now())) + 1000);
}

async function started() {
  await until(app.page, () => document.getElementById("root")?.childElementCount > 0);
}

async function typePhone(phone) {
  await app.page.fill('[aria-label="手机号"]', phone);
}

const login = () => loginThroughForm(app, PHONE, SMS_CODE);

async function logoutIfNeeded() {
  if (await currentToken()) {
    await evaluate(() => __settle(__kanvoTest.client.session.logout()));
  }
}

describe("login", () => {
  test("a code sent and a login store the session through the backend; it survives a restart", async () => {
    await showScreen("account");
    await screenshotsBothWays(app, "account", "form");
    await typePhone(PHONE);
    await holdClock();
    await app.page.click(".send-code");
    await waitText(app, ".account-message", SENT);
    assert.equal(await text(".send-code"), "60 秒后重试");
    await app.page.clock.resume();
    assert.deepEqual(app.service.requests({ path: "/api/auth/sms/send-code" }).map((r) => r.json), [{ phone: PHONE }]);
    await app.page.fill('[aria-label="验证码"]', SMS_CODE);
    await app.page.fill('[aria-label="邀请码"]', "abc");
    await app.page.click(".login-button");
    await waitText(app, ".account-phone", PHONE);
    assert.deepEqual(app.service.requests({ path: "/api/auth/sms/login" }).map((r) => r.json),
      [{ phone: PHONE, code: SMS_CODE, invite_code: "ABC" }]);
    const token = await currentToken();
    const saves = await app.harness.commands("save_auth_session");
    assert.deepEqual(saves.map((c) => c.args), [{ token, onlyIfMissing: false }]);
    assert.equal(await storedToken(), token);
    await screenshotsBothWays(app, "account", "user");

    await app.restart();
    await started();
    await showScreen("account");
    // The check after the first render asks the service with the restored token.
    await waitText(app, ".account-phone", PHONE);
    assert.equal(await currentToken(), token);
    const me = app.service.requests({ path: "/api/auth/me" }).at(-1);
    assert.equal(me.headers.authorization, `Bearer ${token}`);
  });

  test("a failed login keeps the phone, the code and the invite code", async () => {
    app.expect(/\b400\b.*\/api\/auth\/sms\/login/);
    await logoutIfNeeded();
    await showScreen("account");
    await typePhone("13800000011");
    await app.page.fill('[aria-label="验证码"]', "9999");
    await app.page.fill('[aria-label="邀请码"]', "INV9");
    await app.page.click(".login-button");
    await waitText(app, ".account-message", "验证码错误或已过期，请核对最近收到的 4 位验证码，或重新获取。");
    const fields = await evaluate(() => ["手机号", "验证码", "邀请码"].map((n) => document.querySelector(`[aria-label="${n}"]`).value));
    assert.deepEqual(fields, ["13800000011", "9999", "INV9"]);
    assert.equal(await currentToken(), "");
  });
});

describe("login-status check", () => {
  test("a 500, an HTML page or no answer for 15 s keep the token; a 401 logs out and empties the stored session", async () => {
    app.expect(/\b(500|401)\b.*\/api\/auth\/me/);
    app.expect(/request failed: GET .*\/api\/auth\/me/);
    await logoutIfNeeded();
    await login();
    const token = await currentToken();

    const outcomes = [
      { status: 500, json: { error: "internal" } },
      { html: "<html><body>maintenance</body></html>" },
      { hang: true },
    ];
    for (const answer of outcomes) {
      app.service.reset();
      app.service.scenario({ path: "/api/auth/me", ...answer });
      await evaluate(() => window.__kanvoTest.client.session.setLoginMessage(""));
      const asked = app.service.requests({ path: "/api/auth/me" }).length;
      await app.page.click(".user-card .button");
      if (answer.hang) {
        await eventually(() => app.service.requests({ path: "/api/auth/me" }).length > asked);
        await app.page.clock.runFor(15_000);
      }
      await waitText(app, ".account-message", KEPT);
      assert.ok(app.service.requests({ path: "/api/auth/me" }).length > asked);
      assert.equal(await currentToken(), token, JSON.stringify(answer));
      assert.equal(await storedToken(), token);
    }

    // A restart while the service is down shows the waiting view with the kept token.
    app.service.reset();
    app.service.scenario({ path: "/api/auth/me", status: 500, json: { error: "internal" } });
    await app.restart();
    await started();
    await showScreen("account");
    await waitText(app, ".account-status", "已保留登录凭证，等待连接服务器。");
    await waitText(app, ".account-message", KEPT);
    await screenshotsBothWays(app, "account", "waiting");

    app.service.reset();
    app.service.scenario({ path: "/api/auth/me", status: 401, json: { error: "unauthorized" } });
    await app.page.click('.account-actions .button.primary');
    await waitText(app, ".account-message", LOGGED_OUT);
    assert.ok(await evaluate(() => !!document.querySelector('[aria-label="手机号"]')));
    assert.equal(await currentToken(), "");
    assert.equal(await storedToken(), "");
  });
});

describe("send-code failures", () => {
  const cases = [
    {
      name: "429 with retry-after 30", phone: "13800000021", answer: { status: 429, json: { error: "too_many" }, retryAfter: 30 },
      message: "验证码获取过于频繁，请 30 秒后重试；如已收到短信，可直接输入验证码登录。", button: "30 秒后重试", expect: /\b429\b.*\/api\/auth\/sms\/send-code/,
    },
    {
      name: "success false without a message", phone: "13800000022", answer: { json: { success: false } },
      message: "发送验证码失败，请稍后重试。", button: "获取验证码",
    },
    {
      name: "an HTML page", phone: "13800000023", answer: { html: "<html>gateway</html>" },
      message: "服务器响应异常，短信可能已经发送，请先查看手机短信，60 秒后再试。", button: "60 秒后重试",
    },
  ];
  for (const item of cases) {
    test(`a send answered with ${item.name}`, async () => {
      if (item.expect) app.expect(item.expect);
      await logoutIfNeeded();
      await showScreen("account");
      app.service.scenario({ method: "POST", path: "/api/auth/sms/send-code", ...item.answer });
      await typePhone(item.phone);
      await holdClock();
      try {
        await app.page.click(".send-code");
        await waitText(app, ".account-message", item.message);
        await waitText(app, ".send-code", item.button);
        if (item.button !== "获取验证码") {
          await app.page.clock.runFor(5_000);
          const seconds = Number(item.button.split(" ")[0]) - 5;
          await waitText(app, ".send-code", `${seconds} 秒后重试`);
        }
      } finally {
        await app.page.clock.resume();
      }
    });
  }
});
