// The recording desktop: a fresh HOME whose default application for folders, text files, ZIP
// files (update packages) and web addresses is a script that writes down what it is started
// with, so what the backend hands to GIO is logged, not opened.
//
// Exports:
//   makeRecorderDesktop(home) -> path of the log (one opened path or address per line)
//   recorderEnv(env)          -> a copy of env without the XDG overrides that would hide HOME's
//                                applications and defaults from GIO
//   readOpened(log)           -> the paths logged so far
//   openedPaths(log, count, timeoutMs = 20000) -> resolves with the lines once count are logged
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export function makeRecorderDesktop(home) {
  const log = path.join(home, "opened.log");
  const script = path.join(home, "recorder.sh");
  // GIO hands the script local paths; the log's name is quoted for the shell.
  const quoted = `'${log.replaceAll("'", "'\\''")}'`;
  fs.mkdirSync(home, { recursive: true });
  fs.writeFileSync(script, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> ${quoted}; done\n`, { mode: 0o755 });
  fs.chmodSync(script, 0o755);
  const apps = path.join(home, ".local", "share", "applications");
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, "kanvo-recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %U\n` +
    "MimeType=inode/directory;text/plain;application/zip;x-scheme-handler/http;x-scheme-handler/https;\n");
  const config = path.join(home, ".config");
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(path.join(config, "mimeapps.list"),
    "[Default Applications]\ninode/directory=kanvo-recorder.desktop\ntext/plain=kanvo-recorder.desktop\n" +
    "application/zip=kanvo-recorder.desktop\nx-scheme-handler/http=kanvo-recorder.desktop\n" +
    "x-scheme-handler/https=kanvo-recorder.desktop\n");
  return log;
}

export function recorderEnv(env) {
  const copy = { ...env };
  delete copy.XDG_DATA_HOME;
  delete copy.XDG_CONFIG_HOME;
  return copy;
}

export function readOpened(log) {
  try {
    return fs.readFileSync(log, "utf8").split("\n").filter((line) => line !== "");
  } catch (error) {
    if (error.code === "ENOENT") return [];
    throw error;
  }
}

export async function openedPaths(log, count, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  let lines = [];
  while (Date.now() < deadline) {
    lines = readOpened(log);
    if (lines.length >= count) return lines;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${count} opened paths; got ${JSON.stringify(lines)}`);
}
