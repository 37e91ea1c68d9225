// The processes a real-window test runs beside the application: a private Xvfb screen, a session
// bus of its own and WebKitWebDriver on a free port. Every wait is bounded.
//
// Exports:
//   WAIT_MS                      -> the bound for anything the page, the window or a tool has to do
//   sleep(ms)
//   waitUntil(what, probe, ms)   -> the first truthy value of probe(), or an error naming what
//   freePort()                   -> a loopback port nobody held a moment ago
//   startXvfb(env)               -> {display, stop()}
//   startSessionBus(env)         -> {address, stop()}
//   startWebDriver(env, logFile) -> {url, stop()}
//   stopProcess(child)           -> terminates it, killing it after 10 s
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import { setTimeout as sleep } from "node:timers/promises";

export const WAIT_MS = 60000;
export { sleep };

export async function waitUntil(what, probe, ms = WAIT_MS) {
  const deadline = Date.now() + ms;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}; last value ${JSON.stringify(last)}`);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function stopProcess(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
  await ended;
  clearTimeout(timer);
}

// The first line a child writes on one of its pipes, or an error once it ends or the wait is over.
function firstLine(child, stream, what) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => done(new Error(`${what} did not answer within ${WAIT_MS} ms`)), WAIT_MS);
    const onData = (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) done(null, text.slice(0, end).trim());
    };
    const onExit = (code, signal) => done(new Error(`${what} ended (${code ?? signal}) before answering`));
    function done(error, line) {
      clearTimeout(timer);
      stream.off("data", onData);
      child.off("exit", onExit);
      if (error) reject(error);
      else resolve(line);
    }
    stream.setEncoding("utf8");
    stream.on("data", onData);
    child.once("exit", onExit);
  });
}

// Xvfb picks a free display number itself and writes it on the descriptor it is given.
export async function startXvfb(env) {
  const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
    { env, stdio: ["ignore", "ignore", "ignore", "pipe"] });
  try {
    const number = await firstLine(child, child.stdio[3], "Xvfb");
    if (!/^\d+$/.test(number)) throw new Error(`Xvfb reported no display: ${JSON.stringify(number)}`);
    return { display: `:${number}`, stop: () => stopProcess(child) };
  } catch (error) {
    await stopProcess(child);
    throw error;
  }
}

// What dbus-run-session does, for this window alone: the desktop's opener and the tray talk to
// a bus no other test shares.
export async function startSessionBus(env) {
  const child = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"],
    { env, stdio: ["ignore", "pipe", "ignore"] });
  try {
    const address = await firstLine(child, child.stdout, "dbus-daemon");
    if (!address) throw new Error("dbus-daemon printed no address");
    return { address, stop: () => stopProcess(child) };
  } catch (error) {
    await stopProcess(child);
    throw error;
  }
}

function driverStatus(port) {
  return new Promise((resolve) => {
    const request = http.get({ host: "127.0.0.1", port, path: "/status", timeout: 5000 }, (response) => {
      let body = "";
      response.setEncoding("utf8");
      response.on("data", (chunk) => { body += chunk; });
      response.on("end", () => {
        try {
          resolve(JSON.parse(body).value?.ready === true);
        } catch {
          resolve(false);
        }
      });
    });
    request.on("timeout", () => request.destroy());
    request.on("error", () => resolve(false));
  });
}

// The driver is started here on a port of our choosing, never through Selenium Manager. A port
// taken between the choice and the bind ends the driver at once: another port is tried.
export async function startWebDriver(env, logFile) {
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const port = await freePort();
    const log = fs.openSync(logFile, "a");
    const child = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", log, log] });
    fs.closeSync(log);
    const ready = await waitUntil("WebKitWebDriver to become ready",
      async () => (child.exitCode !== null || child.signalCode !== null ? "ended" : (await driverStatus(port)) && "ready"));
    if (ready === "ready") return { url: `http://127.0.0.1:${port}`, stop: () => stopProcess(child) };
  }
  throw new Error(`WebKitWebDriver did not start; see ${logFile}`);
}
