// The page in Debian's headless chromium against the real backend (kanvo-web-harness) and the
// fake maker service: one fresh fixture, harness and service per test file.
//
//   import { useApp } from "./lib/app.mjs";
//   const app = useApp({ fixture: (f) => f.write("…", …), width: 660, theme: "light" });
//   test("…", async () => { await app.page.click(…); await app.screenshot("home", "empty"); });
//
// useApp registers the file's hooks: before() opens the app, beforeEach() clears the service's
// scenarios and log and the harness's log, afterEach() fails the test on page errors, console
// errors, failed requests (other than "/icon.ico"), policy violations and request-form
// mismatches of the service that the test did not expect (app.expect(pattern)).
//
// openApp({fixture, storage, bases, width, theme, tools, ffmpeg}) -> app:
//   page, context, harness, service, fixture, origin,
//   screenshot(screen, state), reload(), restart(), expect(pattern), reports(), problems(), close()
// screenshotsBothWays(app, screen, state): the same view at 660 and 420 wide, light and dark.
// showScreen(app, id), loginThroughForm(app, phone, code): the rail and the account form.
// waitText(app, selector, text), dockText(app), waitForDock(app, text): texts on the page.
// openEditingSettings(app): the AI-editing settings tab; invokeCommand(app, name, args): a command's value.
// app.harness.commands(name), app.harness.shellCalls(operation): the harness's log, filtered.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { after, afterEach, before, beforeEach } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { chromium } from "playwright-core";

import { launchOptions } from "../../../support/web_fixtures/chromium.mjs";
import { createFixture } from "../../../support/web_fixtures/fixture.mjs";
import { loginToken, startFakeService } from "../../../support/fake_service/service.mjs";

export { chromium };

// No way out to any host but 127.0.0.1; previews play without a click.
const EXTRA_ARGS = ["--autoplay-policy=no-user-gesture-required", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"];
export const TIME_ZONE = "Asia/Shanghai";
// 09:07:03 on 5 March 2026 in Shanghai: where the page's clock starts.
export const START_TIME = Date.UTC(2026, 2, 5, 1, 7, 3);
export const HEIGHT = 655;
// A bound on waiting for a condition, not a speed check: a loaded two-core machine running four
// browser files side by side can take this long for one start.
const WAIT_MS = 30000;

export function artifactsDir() {
  return process.env.KANVO_ARTIFACTS_DIR || path.resolve("test-artifacts", "frontend");
}

// Bounded wait for a process to end: a polite signal, then SIGKILL.
async function stopProcess(child, { closeInput = true } = {}) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once("exit", resolve));
  if (closeInput) child.stdin.end();
  else child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
  await ended;
  clearTimeout(timer);
}

const PORT_BUSY = 3;

// One run of kanvo-web-harness; `port` 0 takes a free one. A given port (a restart's) may be
// held for a moment by another socket of the machine: the start is tried again for a while.
export class Harness {
  static async start(options) {
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      try {
        return await Harness.startOnce(options);
      } catch (error) {
        if (error.status !== PORT_BUSY || Date.now() > deadline) throw error;
        await sleep(200);
      }
    }
  }

  static async startOnce({ fixture, token, port = 0, serviceOrigins = [] }) {
    const executable = process.env.KANVO_WEB_HARNESS;
    const args = ["--token", token, "--port", String(port), "--key-file", fixture.keyFile, "--resources", fixture.resources];
    const env = fixture.env(serviceOrigins.length ? { KANVO_TEST_SERVICE_ORIGIN: serviceOrigins.join(",") } : {});
    const child = spawn(executable, args, { env, stdio: ["pipe", "pipe", "pipe"] });
    const stderr = [];
    child.stderr.on("data", (chunk) => {
      stderr.push(chunk);
      if (process.env.KANVO_HARNESS_STDERR) process.stderr.write(chunk);
    });
    const lines = readline.createInterface({ input: child.stdout });
    let timer;
    const first = await Promise.race([
      new Promise((resolve) => lines.once("line", resolve)),
      new Promise((resolve) => child.once("exit", () => resolve(null))),
      new Promise((resolve) => { timer = setTimeout(() => resolve(null), WAIT_MS); }),
    ]);
    clearTimeout(timer);
    if (first === null) {
      await stopProcess(child);
      const error = new Error(`kanvo-web-harness did not start: ${Buffer.concat(stderr).toString()}`);
      error.status = child.exitCode;
      throw error;
    }
    const harness = new Harness();
    Object.assign(harness, JSON.parse(first), { child, stderr, port: Number(new URL(JSON.parse(first).origin).port) });
    return harness;
  }

  stderrText() { return Buffer.concat(this.stderr).toString(); }

  // POST /__test/<hook>: the hook's value, or an Error with its message.
  async hook(name, args = {}) {
    const response = await fetch(`${this.origin}/__test/${name}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Kanvo-Token": this.token },
      body: JSON.stringify(args),
    });
    if (!response.ok) throw new Error(`hook ${name}: HTTP ${response.status}`);
    const envelope = await response.json();
    if (!envelope.ok) throw new Error(envelope.error);
    return envelope.value;
  }

  dialogAnswer(answer) { return this.hook("dialog_answer", { answer }); }
  injectDrop(type, paths = [], position = { x: 10, y: 10 }) { return this.hook("inject_drop", { type, paths, position }); }
  emit(event, payload) { return this.hook("emit", { event, payload }); }
  fileDrag() { return this.hook("file_drag"); }
  endFileDrag(result, x = 0, y = 0) { return this.hook("end_file_drag", { result, x, y }); }
  window(state) { return this.hook("window", state); }
  windowState() { return this.hook("window_state"); }
  clipboardText() { return this.hook("clipboard_text"); }
  log() { return this.hook("log"); }
  clearLog() { return this.hook("clear_log"); }
  // The logged bridge commands named `name`, and the logged shell operations named `operation`.
  async commands(name) { return (await this.log()).commands.filter((entry) => entry.command === name); }
  async shellCalls(operation) { return (await this.log()).shell.filter((entry) => entry.operation === operation); }

  async stop() { await stopProcess(this.child); }
}

let browser = null;
async function sharedBrowser() {
  if (!browser) {
    browser = await chromium.launch(launchOptions(EXTRA_ARGS));
  }
  return browser;
}

export async function closeBrowser() {
  if (browser) await browser.close();
  browser = null;
}

// Sets the marker before any script of the page runs; the newest one added wins.
function markerScript(harness, serviceOrigins) {
  const marker = { transport: "http", test: true, token: harness.token, assetBase: harness.assetBase, serviceOrigins };
  return `window.__KANVO_SHELL__ = ${JSON.stringify(marker)};`;
}

// Reports what the page's policy refused as a console error, so it fails the test; and
// __settle(promise) -> {ok, value} or {ok: false, error: text}, for tests to read a rejection.
const PAGE_HELPERS = `document.addEventListener("securitypolicyviolation", (e) => {
  console.error("policy violation: " + e.violatedDirective + " " + (e.blockedURI || "inline"));
});
window.__settle = async (promise) => {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error: typeof error === "string" ? error : String(error && error.message || error) };
  }
};`;

export async function openApp({ fixture: prepare, storage, bases = 1, width = 660, theme = "light", tools = [],
  ffmpeg = false } = {}) {
  const fixture = createFixture({ tools, ffmpeg });
  let service = null;
  let harness = null;
  let context = null;
  try {
    if (prepare) await prepare(fixture);
    service = await startFakeService({ bases });
    const token = randomBytes(16).toString("hex");
    harness = await Harness.start({ fixture, token, serviceOrigins: service.origins });
    context = await (await sharedBrowser()).newContext({
      viewport: { width, height: HEIGHT }, timezoneId: TIME_ZONE, locale: "zh-CN", colorScheme: theme,
    });
  } catch (error) {
    if (harness) await harness.stop();
    if (service) await service.close();
    fixture.remove();
    throw error;
  }
  const page = await context.newPage();
  const problems = [];
  const expected = [];
  const reports = [];
  const note = (text) => {
    reports.push(text);
    if (!expected.some((pattern) => pattern.test(text))) problems.push(text);
  };
  page.on("pageerror", (error) => note(`page error: ${error.message}`));
  // "/icon.ico" is linked by the page and absent on purpose.
  const isIcon = (url) => {
    try {
      return new URL(url).pathname === "/icon.ico";
    } catch {
      return false;
    }
  };
  const isBridgeCall = (url) => {
    try {
      return /^\/__(ipc|shell)\//.test(new URL(url).pathname);
    } catch {
      return false;
    }
  };
  page.on("console", (message) => {
    if (message.type() !== "error" || isIcon(message.location().url)) return;
    // The browser's own line for a bridge call that failed to load repeats what the request and
    // response handlers below already judge (and may arrive after a restart has finished).
    // The same holds for the event stream, which a restart cuts and the page opens again (waitForEvents
    // judges that it does).
    const isEvents = (url) => {
      try {
        return new URL(url).pathname === "/__events";
      } catch {
        return false;
      }
    };
    if (message.text().startsWith("Failed to load resource") &&
      (isBridgeCall(message.location().url) || isEvents(message.location().url))) return;
    note(`console error: ${message.text()} (${message.location().url || "page"})`);
  });
  let restarting = false;
  // Bridge calls in flight when a restart stops the harness; their failures may be reported late.
  const inFlight = new Set();
  const cutByRestart = new WeakSet();
  // Each reload starts a new page generation; a request of an older one that the browser aborts
  // was cut by the navigation, not failed by the page.
  let generation = 0;
  const startedIn = new WeakMap();
  // Answered bridge commands by name, so a load can wait until its start steps are done.
  const answered = new Map();
  const commandOf = (url) => {
    const { pathname } = new URL(url);
    return pathname.startsWith("/__ipc/") ? decodeURIComponent(pathname.slice("/__ipc/".length)) : null;
  };
  // When each bridge call was sent, so a wait that runs out can name the calls holding it.
  const sentAt = new WeakMap();
  page.on("request", (request) => {
    startedIn.set(request, generation);
    if (isBridgeCall(request.url())) {
      inFlight.add(request);
      sentAt.set(request, Date.now());
    }
  });
  const running = () => [...inFlight].map((request) => {
    const { pathname } = new URL(request.url());
    const earlier = startedIn.get(request) < generation ? ", sent by an earlier load" : "";
    return `${pathname} (${Date.now() - sentAt.get(request)} ms${earlier})`;
  }).join(", ") || "none";
  // When a reload or restart commits the new document, the calls the old one still had running
  // are dropped: the browser does not always report their end (a push the old page sent as it
  // went away stayed "running" for minutes), and none of them answers the new page.
  let replacing = false;
  const replaced = new WeakSet();
  page.on("framenavigated", (frame) => {
    if (!replacing || frame !== page.mainFrame()) return;
    for (const request of inFlight) replaced.add(request);
    inFlight.clear();
  });
  const replacingDocument = async (navigate) => {
    replacing = true;
    try {
      await navigate();
    } finally {
      replacing = false;
    }
  };
  page.on("requestfinished", (request) => {
    inFlight.delete(request);
    if (replaced.has(request)) return;
    const command = isBridgeCall(request.url()) && commandOf(request.url());
    if (command) answered.set(command, (answered.get(command) ?? 0) + 1);
  });
  page.on("requestfailed", (request) => {
    inFlight.delete(request);
    if (cutByRestart.has(request)) return;
    if (isIcon(request.url())) return;
    // An event stream cut by a restart or a closing page is not a fault of the page.
    if (new URL(request.url()).pathname === "/__events") return;
    const aborted = request.failure()?.errorText === "net::ERR_ABORTED";
    if (aborted && startedIn.get(request) < generation) return;
    // Nor is a bridge call still running when a reload or restart replaces the page: the frame
    // asks its start commands right after each load.
    const bridgeCall = isBridgeCall(request.url());
    if (bridgeCall && (restarting || aborted)) return;
    note(`request failed: ${request.method()} ${request.url()} ${request.failure()?.errorText ?? ""}`);
  });
  page.on("response", (response) => {
    const url = new URL(response.url());
    if (response.status() >= 400 && !isIcon(url.href)) note(`HTTP ${response.status()}: ${response.url()}`);
  });

  // The frame is drawn, it has asked the platform and pushed the agent context since `before`,
  // and no bridge call is left running: a test starts on a settled page, and its log holds only
  // its own calls.
  const startDone = async (before) => {
    const grew = (name) => (answered.get(name) ?? 0) > (before.get(name) ?? 0);
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      const drawn = await page.evaluate(() => !!window.__kanvoTest?.frame?.()).catch(() => false);
      if (drawn && grew("get_runtime_platform") && grew("update_agent_api_context") && inFlight.size === 0) return;
      if (Date.now() > deadline) {
        // What the harness answered last tells a call it never ran from an answer that never arrived.
        const served = await app.harness.log().then((log) => log.commands.slice(-12).map((entry) => entry.command).join(", "),
          (error) => `unknown (${error.message})`);
        throw new Error(`the page did not finish its start steps: frame drawn ${drawn}; running ${running()}; ` +
          `answered ${JSON.stringify(Object.fromEntries(answered))}; the harness answered last: ${served}`);
      }
      await sleep(25);
    }
  };

  const app = {
    page, context, fixture, service, harness,
    get origin() { return app.harness.origin; },
    width, theme,
    // Lets problems matching `pattern` pass (for this file's current test).
    expect(pattern) { expected.push(pattern); },
    // Everything reported in this test, expected or not.
    reports() { return [...reports]; },
    problems() {
      return [...problems, ...service.violations.map((v) => `service request form: ${v}`)];
    },
    resetProblems() {
      problems.length = 0;
      reports.length = 0;
      expected.length = 0;
    },
    async screenshot(screen, state) {
      const dir = artifactsDir();
      fs.mkdirSync(dir, { recursive: true });
      const file = path.join(dir, `${screen}-${state}-${width}-${theme}.png`);
      await page.screenshot({ path: file });
      return file;
    },
    // Ends the harness and starts it again on the same port, token, data folder and key file, as
    // closing and starting the application would: the page is left for a blank one first, so no
    // request, event stream or background poll of it meets the stopped harness (an event stream
    // would otherwise try again and be refused, or reach the new harness and pass for the new
    // page's). The browser context, with its storage, stays; the page then opens again at its
    // address with the new asset base.
    async restart() {
      const { port, token } = app.harness;
      const address = page.url();
      restarting = true;
      for (const request of inFlight) cutByRestart.add(request);
      try {
        generation += 1;
        await replacingDocument(() => page.goto("about:blank"));
        await app.harness.stop();
        app.harness = await Harness.start({ fixture, token, port, serviceOrigins: service.origins });
        await context.addInitScript(markerScript(app.harness, service.origins));
        await app.reload(() => page.goto(address));
      } finally {
        restarting = false;
      }
    },
    // Waits until no bridge call of the page is running (its answers are in the harness's log).
    async bridgeIdle() {
      const deadline = Date.now() + WAIT_MS;
      while (inFlight.size > 0) {
        if (Date.now() > deadline) throw new Error(`bridge calls still running: ${running()}`);
        await sleep(25);
      }
    },
    // Reloads the page (or runs `navigate`) and waits until its new event stream is open and its
    // start steps are done.
    async reload(navigate = () => page.reload()) {
      const opened = (await app.harness.windowState()).event_streams_opened;
      const before = new Map(answered);
      generation += 1;
      await replacingDocument(navigate);
      await waitForEvents(app.harness, opened);
      await startDone(before);
    },
    async close() {
      await context.close().catch(() => {});
      await app.harness.stop();
      await service.close();
      fixture.remove();
    },
  };

  await context.addInitScript(PAGE_HELPERS);
  await context.addInitScript(markerScript(harness, service.origins));
  await page.clock.install({ time: START_TIME });
  await page.goto(harness.origin + "/");
  if (storage) {
    await page.evaluate((entries) => {
      for (const [key, value] of Object.entries(entries)) {
        localStorage.setItem(key, typeof value === "string" ? value : JSON.stringify(value));
      }
    }, storage);
    await app.reload();
  } else {
    await waitForEvents(harness, 0);
    await startDone(new Map());
  }
  return app;
}

// The page's event stream (one opened after `openedBefore` others) is open, so pushed events
// reach it.
async function waitForEvents(harness, openedBefore) {
  const deadline = Date.now() + WAIT_MS;
  while ((await harness.windowState()).event_streams_opened <= openedBefore) {
    if (Date.now() > deadline) throw new Error("the page did not open its event stream");
    await sleep(25);
  }
}

// Registers the file's hooks around one app; the returned object gains the app's fields in before().
export function useApp(options = {}) {
  const holder = {};
  let app = null;
  before(async () => {
    app = await openApp(options);
    Object.setPrototypeOf(holder, app);
  });
  beforeEach(async () => {
    app.service.reset();
    app.resetProblems();
    await app.harness.clearLog();
  });
  afterEach(() => {
    const problems = app.problems();
    if (problems.length) throw new Error("unexpected problems:\n" + problems.join("\n"));
  });
  after(async () => {
    if (app) await app.close();
    await closeBrowser();
  });
  return holder;
}

// Polls a condition in the page until it holds (answers arriving over the network); the page's
// clock may stand still, so its timers are not relied on for this.
export async function until(page, condition, arg, timeoutMs = WAIT_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await page.evaluate(condition, arg);
    if (value) return value;
    if (Date.now() > deadline) throw new Error("condition not met: " + condition.toString());
    await sleep(25);
  }
}

// Polls a node-side condition (the harness's log, the desktop's record).
export async function eventually(check, timeoutMs = WAIT_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error("condition not met: " + check.toString());
    await sleep(25);
  }
}

// Screenshots of what the page shows now at both widths and in both themes
// (`<screen>-<state>-<width>-<theme>.png`); the page is left at 660 wide in the light theme.
// `arrange`, when given, runs after each resize (to scroll what is shot into view).
export async function screenshotsBothWays(app, screen, state, arrange = null) {
  const dir = artifactsDir();
  fs.mkdirSync(dir, { recursive: true });
  const files = [];
  for (const theme of ["light", "dark"]) {
    await app.page.evaluate((dark) => window.__kanvoTest.frame().setDarkTheme(dark), theme === "dark");
    for (const width of [660, 420]) {
      await app.page.setViewportSize({ width, height: HEIGHT });
      if (arrange) await arrange();
      const file = path.join(dir, `${screen}-${state}-${width}-${theme}.png`);
      await app.page.screenshot({ path: file });
      files.push(file);
    }
  }
  await app.page.evaluate(() => window.__kanvoTest.frame().setDarkTheme(false));
  await app.page.setViewportSize({ width: 660, height: HEIGHT });
  return files;
}

// Opens a screen through its rail button and waits until the root shows it.
export async function showScreen(app, id) {
  await app.page.click(`.rail [data-screen="${id}"]`);
  await until(app.page, (wanted) => document.querySelector(".app-shell")?.dataset.screen === wanted, id);
}

// The AI-editing settings tab of the video-template screen, drawn.
export async function openEditingSettings(app) {
  await showScreen(app, "videoTemplates");
  await app.page.click('.tpl-tab:text-is("剪辑设置")');
  await app.page.locator(".ai-settings").waitFor();
}

// Runs a bridge command from the page; its value, or an Error carrying the refusal.
export async function invokeCommand(app, name, args = {}) {
  const answer = await app.page.evaluate(([command, values]) => __settle(__kanvoTest.invoke(command, values)), [name, args]);
  if (!answer.ok) throw new Error(`${name} was refused: ${JSON.stringify(answer)}`);
  return answer.value;
}

// Waits until the first element matching `selector` has exactly the text `wanted`.
export function waitText(app, selector, wanted) {
  return until(app.page, ([s, w]) => document.querySelector(s)?.textContent === w, [selector, wanted]);
}

// The notice dock's text; waitForDock waits until it includes `text` and otherwise fails saying
// what it shows.
export function dockText(app) {
  return app.page.evaluate(() => document.querySelector(".notice-dock")?.textContent ?? "");
}
export async function waitForDock(app, text) {
  try {
    await until(app.page, (wanted) => (document.querySelector(".notice-dock")?.textContent ?? "").includes(wanted), text);
  } catch (error) {
    throw new Error(`the dock never showed "${text}"; it shows "${await dockText(app)}"`, { cause: error });
  }
}

// Logs in through the account screen's form with the fake service's code; resolves with the token.
export async function loginThroughForm(app, phone, code) {
  await showScreen(app, "account");
  await app.page.fill('[aria-label="手机号"]', phone);
  await app.page.fill('[aria-label="验证码"]', code);
  await app.page.click(".login-button");
  await until(app.page, () => !!document.querySelector(".account-phone"));
  return app.page.evaluate(() => window.__kanvoTest.client.session.currentToken());
}

// Saves the fake service's login token through the page's session store (once per app), so
// requests that need it carry the bearer header.
const savedLogins = new WeakSet();
export async function saveFakeLogin(app) {
  if (savedLogins.has(app.page)) return;
  const saved = await app.page.evaluate((token) => __settle(window.__kanvoTest.client.session.saveLogin(token)), loginToken());
  if (!saved.ok) throw new Error("saving the login failed: " + JSON.stringify(saved));
  savedLogins.add(app.page);
}
