// The real application in a desktop of its own: a scratch HOME and data folder with the
// recording desktop, a private Xvfb screen and session bus, WebKitWebDriver on a free port, the
// fake maker service (KANVO_TEST_SERVICE_ORIGIN), a login key kept in a scratch file (no Secret
// Service answers on the private bus) and the installed copy of the application (stub core, base
// draft) started by the driver with --automation. Its agent API listens on a free port of its
// own, so windows run side by side.
//
// Exports:
//   openWindow({app, artifacts, prepare, env}) -> a Window; prepare(window) runs before the
//                                            application starts (fixture files and the
//                                            service's answers go in then); env (an object,
//                                            or a function of the window giving one) adds to
//                                            the application's environment
//   windowTests(getWindow)                -> test(name, fn) whose failure keeps the window's
//                                            screenshot, the application's standard error and
//                                            its page console; a request the fake service
//                                            finds malformed fails the case
//
// A Window has: root, home, localAppData, dataDir, openedLog, agentApiPort, env, driver,
// service (the fake maker service: scenario, addFile, requests, violations), and
//   script(source, ...args)      run in the page, its value
//   settle(expression, ...args)  an expression giving a promise: {ok, value} or {ok: false, error}
//   invoke(command, args)        a backend command through the page's transport, settled
//   shellOp(operation, args)     a shell operation, settled
//   waitFor(what, source, ...args), windowState(), waitWindow(what, predicate)
//   screenshot(name)             the window as artifacts/<name>.png (the shell reads it itself:
//                                WebKitGTK's WebDriver screenshot never returns under Xvfb)
//   agentApi(method, path, body) a request to the application's agent API: {status, headers, text}
//   exitStatus()                 the application's exit status once it has ended
//   restart()                    ends the application and starts it again on the same folders
//   keepFailure(name), close()
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { makeRecorderDesktop, recorderEnv } from "../../support/web_fixtures/desktop.mjs";
import { makeInstall } from "../../support/web_fixtures/install.mjs";
import { startFakeService } from "../../support/fake_service/service.mjs";
import { WAIT_MS, freePort, sleep, startSessionBus, startWebDriver, startXvfb, waitUntil } from "./processes.mjs";

// Selenium Manager would download drivers; pointing it at nothing turns any attempt into an error.
process.env.SE_MANAGER_PATH = "/nonexistent/selenium-manager-is-never-run";

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// The driver starts this script: it runs the application with its standard error and output
// (the page's console) kept, writes down its process id (the driver kills the script, not the
// application, when a session ends) and, once the application ends, its exit status.
const LAUNCHER = `#!/bin/sh
"$KANVO_E2E_APP" "$@" >>"$KANVO_E2E_CONSOLE" 2>>"$KANVO_E2E_STDERR" &
echo $! > "$KANVO_E2E_PID"
wait $!
echo $? > "$KANVO_E2E_STATUS.part"
mv "$KANVO_E2E_STATUS.part" "$KANVO_E2E_STATUS"
`;

function fileSafe(name) {
  return name.replace(/[^A-Za-z0-9._-]+/g, "-").replace(/^-+|-+$/g, "") || "case";
}

function request(port, method, target, body) {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body);
    const req = http.request({ host: "127.0.0.1", port, method, path: target, timeout: WAIT_MS,
      headers: payload === undefined ? {} : { "Content-Length": Buffer.byteLength(payload) } }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers,
        text: Buffer.concat(chunks).toString("utf8") }));
    });
    req.on("timeout", () => req.destroy(new Error(`${method} ${target} timed out`)));
    req.on("error", reject);
    req.end(payload);
  });
}

class Window {
  constructor({ app, artifacts }) {
    this.app = path.resolve(app);
    this.artifacts = artifacts;
    this.root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "kanvo-e2e-")));
    this.home = path.join(this.root, "home");
    this.localAppData = path.join(this.root, "localappdata");
    this.dataDir = path.join(this.localAppData, "com.molan.tevani");
    this.appStderr = path.join(this.root, "app-stderr.log");
    this.appConsole = path.join(this.root, "app-console.log");
    this.keyFile = path.join(this.root, "login-key.json");
    this.driverLog = path.join(this.root, "driver.log");
    this.statusFile = path.join(this.root, "exit-status");
    this.pidFile = path.join(this.root, "app.pid");
    this.stops = [];
    fs.mkdirSync(this.home, { recursive: true });
    this.openedLog = makeRecorderDesktop(this.home);
  }

  async start(prepare, extraEnv = {}) {
    this.service = await startFakeService();
    this.stops.push(() => this.service.close());
    if (prepare) await prepare(this);
    this.agentApiPort = await freePort();
    const env = recorderEnv({
      ...process.env, HOME: this.home, LOCALAPPDATA: this.localAppData,
      KANVO_TEST_AGENT_API_PORT: String(this.agentApiPort),
      KANVO_TEST_SERVICE_ORIGIN: this.service.origins.join(","), KANVO_TEST_KEY_FILE: this.keyFile,
      WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1", WEBKIT_DISABLE_DMABUF_RENDERER: "1", LIBGL_ALWAYS_SOFTWARE: "1",
      WEBKIT_DISABLE_COMPOSITING_MODE: "1", GTK_A11Y: "none", NO_AT_BRIDGE: "1",
      // GStreamer's plugin registry would be rebuilt in every fresh HOME (seconds at the first
      // video); one file shared by the runs of this user is enough.
      GST_REGISTRY: path.join(os.tmpdir(), `kanvo-e2e-gst-registry-${process.getuid?.() ?? 0}.bin`),
      ...(typeof extraEnv === "function" ? extraEnv(this) : extraEnv),
    });
    delete env.WAYLAND_DISPLAY;
    delete env.SE_MANAGER_PATH;
    const xvfb = await startXvfb(env);
    this.stops.push(xvfb.stop);
    env.DISPLAY = xvfb.display;
    const bus = await startSessionBus(env);
    this.stops.push(bus.stop);
    env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    this.env = env;

    const launcher = path.join(this.root, "run-kanvo.sh");
    fs.writeFileSync(launcher, LAUNCHER, { mode: 0o755 });
    const driverEnv = { ...env, KANVO_E2E_APP: makeInstall(this.app, this.root), KANVO_E2E_STDERR: this.appStderr,
      KANVO_E2E_CONSOLE: this.appConsole, KANVO_E2E_PID: this.pidFile, KANVO_E2E_STATUS: this.statusFile };
    const webDriver = await startWebDriver(driverEnv, this.driverLog);
    this.stops.push(webDriver.stop);
    this.executor = new Executor(new HttpClient(webDriver.url));
    // A confirmation the page raises stays open for the case to accept or dismiss through the
    // driver's alert commands, instead of being dismissed by the next command.
    this.capabilities = new Capabilities({ "webkitgtk:browserOptions": { binary: launcher, args: ["--automation"] },
      unhandledPromptBehavior: "ignore" });
    await this.startSession();
  }

  async startSession() {
    const driver = WebDriver.createSession(this.executor, this.capabilities);
    await driver.getSession();
    this.driver = driver;
    await driver.manage().setTimeouts({ script: WAIT_MS });
  }

  script(source, ...args) {
    return this.driver.executeScript(source, ...args);
  }

  settle(expression, ...args) {
    return this.driver.executeAsyncScript(
      "const done = arguments[arguments.length - 1];" +
      `Promise.resolve().then(() => (${expression}))` +
      ".then(value => done({ok: true, value}), error => done({ok: false, error: String(error)}));", ...args);
  }

  invoke(command, args = {}) {
    return this.settle("window.__kanvoTest.invoke(arguments[0], arguments[1])", command, args);
  }

  shellOp(operation, args) {
    return args === undefined
      ? this.settle("window.__kanvoTest.shellOp(arguments[0])", operation)
      : this.settle("window.__kanvoTest.shellOp(arguments[0], arguments[1])", operation, args);
  }

  waitFor(what, source, ...args) {
    return waitUntil(what, () => this.script(source, ...args));
  }

  async windowState() {
    const state = await this.shellOp("test.window_state");
    if (!state.ok) throw new Error(`test.window_state failed: ${JSON.stringify(state)}`);
    return state.value;
  }

  async waitWindow(what, predicate) {
    let state;
    try {
      return await waitUntil(what, async () => {
        state = await this.windowState();
        return predicate(state) && state;
      });
    } catch {
      throw new Error(`timed out waiting for ${what}; window ${JSON.stringify(state)}`);
    }
  }

  async screenshot(name) {
    fs.mkdirSync(this.artifacts, { recursive: true });
    const target = path.join(this.artifacts, `${name}.png`);
    fs.rmSync(target, { force: true });
    const saved = await this.shellOp("test.screenshot", { path: target });
    if (!saved.ok) throw new Error(`test.screenshot failed: ${JSON.stringify(saved)}`);
    const head = Buffer.alloc(8);
    const fd = fs.openSync(target, "r");
    fs.readSync(fd, head, 0, 8, 0);
    fs.closeSync(fd);
    if (!head.equals(PNG_SIGNATURE)) throw new Error(`${target} is not a PNG`);
    return target;
  }

  agentApi(method, target, body) {
    return request(this.agentApiPort, method, target, body);
  }

  exitStatus() {
    return waitUntil("the application to end",
      () => fs.existsSync(this.statusFile) && fs.readFileSync(this.statusFile, "utf8").trim());
  }

  // Ends the session; an application the driver only left behind is ended too.
  async endApplication() {
    if (this.driver) {
      await this.driver.quit().catch(() => {});
      this.driver = null;
    }
    if (!fs.existsSync(this.pidFile)) return;
    const pid = Number(fs.readFileSync(this.pidFile, "utf8"));
    // A zombie counts as ended: nothing may reap an orphan inside a container.
    const alive = () => {
      try {
        return !/^\d+ \(.*\) Z/s.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
      } catch {
        return false;
      }
    };
    for (const signal of [null, "SIGTERM", "SIGKILL"]) {
      if (signal && alive()) process.kill(pid, signal);
      const until = Date.now() + 5000;
      while (Date.now() < until) {
        if (fs.existsSync(this.statusFile) || !alive()) return;
        await sleep(100);
      }
    }
  }

  async restart() {
    await this.endApplication();
    fs.rmSync(this.statusFile, { force: true });
    fs.rmSync(this.pidFile, { force: true });
    await this.startSession();
  }

  // A failed case leaves what the window showed, the application's standard error, the page's
  // console and the driver's log.
  async keepFailure(name) {
    const base = `failed-${fileSafe(name)}`;
    fs.mkdirSync(this.artifacts, { recursive: true });
    for (const [from, suffix] of [[this.appStderr, "stderr.log"], [this.appConsole, "console.log"],
      [this.driverLog, "driver.log"]]) {
      if (fs.existsSync(from)) fs.copyFileSync(from, path.join(this.artifacts, `${base}.${suffix}`));
    }
    if (this.driver) {
      try {
        await this.screenshot(base);
      } catch (error) {
        fs.writeFileSync(path.join(this.artifacts, `${base}.no-screenshot.txt`), `${error.stack ?? error}\n`);
      }
    }
  }

  async close() {
    await this.endApplication();
    for (const stop of this.stops.reverse()) await stop();
    this.stops = [];
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

export async function openWindow({ app = process.env.KANVO_APP, artifacts = process.env.KANVO_ARTIFACTS_DIR,
  prepare, env } = {}) {
  if (!app || !artifacts) throw new Error("KANVO_APP and KANVO_ARTIFACTS_DIR must be set");
  const window = new Window({ app, artifacts });
  try {
    await window.start(prepare, env);
  } catch (error) {
    await window.keepFailure("setup").catch(() => {});
    await window.close();
    throw error;
  }
  return window;
}

export function windowTests(getWindow) {
  return (name, fn) => test(name, async () => {
    const window = getWindow();
    if (!window) throw new Error("the window did not open");
    const known = window.service.violations.length;
    try {
      await fn(window);
      const malformed = window.service.violations.slice(known);
      if (malformed.length) throw new Error(`malformed requests to the service:\n${malformed.join("\n")}`);
    } catch (error) {
      await window.keepFailure(name).catch(() => {});
      throw error;
    }
  });
}
