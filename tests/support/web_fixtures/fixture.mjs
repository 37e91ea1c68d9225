// One test's scratch world: a fresh HOME (with the recording desktop) and LOCALAPPDATA, the
// installed resources (stub core, base draft, the shipped built-in presets), the login key's file, and a PATH of a scratch
// folder that links only the tools asked for, so every FFmpeg status reads "not installed"
// unless a test asks for ffmpeg.
//
// Exports:
//   createFixture({tools = [], ffmpeg = false}) -> fixture:
//     root, home, localAppData, appData (…/com.molan.tevani), resources, keyFile, openedLog, bin
//     env(extra)       the environment for the backend (HOME, LOCALAPPDATA, PATH, TZ …)
//     write(rel, data) writes a file below appData; returns its path
//     remove()
//   BASE_TOOLS: the tools every backend gets on its PATH
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { makeRecorderDesktop, recorderEnv } from "./desktop.mjs";
import { makeResources } from "./install.mjs";
import { copyBuiltins } from "./presets.mjs";

export const BASE_TOOLS = ["sh", "env", "python3", "cat", "ls"];

// The system's own tools first: a version manager's shims need their own PATH.
function which(tool) {
  for (const dir of ["/usr/bin", "/bin", ...(process.env.PATH ?? "").split(":")]) {
    const candidate = path.join(dir, tool);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return fs.realpathSync(candidate);
    } catch {
      // not here
    }
  }
  return null;
}

export function createFixture({ tools = [], ffmpeg = false } = {}) {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "kanvo-web-")));
  const home = path.join(root, "home");
  const localAppData = path.join(root, "localappdata");
  const bin = path.join(root, "bin");
  fs.mkdirSync(localAppData, { recursive: true });
  fs.mkdirSync(bin);
  const openedLog = makeRecorderDesktop(home);
  const resources = makeResources(path.join(root, "resources"));
  // The built-ins from the resource folder, so their covers lie in the asset scope.
  copyBuiltins({ resources });
  const wanted = [...BASE_TOOLS, ...tools, ...(ffmpeg ? ["ffmpeg", "ffprobe"] : [])];
  for (const tool of wanted) {
    const found = which(tool);
    if (found) fs.symlinkSync(found, path.join(bin, tool));
  }
  const appData = path.join(localAppData, "com.molan.tevani");
  return {
    root, home, localAppData, appData, resources, bin, openedLog,
    keyFile: path.join(root, "login-key.json"),
    env(extra = {}) {
      const base = recorderEnv(process.env);
      return { ...base, HOME: home, LOCALAPPDATA: localAppData, PATH: bin, TZ: "Asia/Shanghai", ...extra };
    },
    write(rel, data) {
      const file = path.join(appData, rel);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, typeof data === "string" || Buffer.isBuffer(data) ? data : JSON.stringify(data, null, 2));
      return file;
    },
    remove() {
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}
