// Runs one real-window test file under CTest: node --test with its "spec" reporter and a closing
// "N passed, N failed" line. Without the tools the run is skipped (exit 77), except under CI,
// where a missing tool is a failure (scripts/install-deps installs them, scripts/test.d the
// packages).
//   node run.mjs <file.test.mjs>   with KANVO_APP, KANVO_ARTIFACTS_DIR (and KANVO_DROP_TARGET);
//   KANVO_E2E_TEST_PATTERN runs only the cases whose names match it.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const file = path.resolve(here, process.argv[2] ?? "");
const TOOLS = ["Xvfb", "WebKitWebDriver", "dbus-daemon", "ffmpeg", "sqlite3"];
const EXTRA_TOOLS = {
  "real_drop.test.mjs": ["xdotool"],
  "templates.test.mjs": ["xclip", "zip"],
  "sucai.test.mjs": ["xdotool"],
};

function onPath(tool) {
  return (process.env.PATH ?? "").split(path.delimiter).some((dir) => {
    try {
      fs.accessSync(path.join(dir, tool), fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

if (!fs.existsSync(file)) {
  console.log(`FAIL: no test file ${file}`);
  process.exit(1);
}
const missing = [...TOOLS, ...(EXTRA_TOOLS[path.basename(file)] ?? [])].filter((tool) => !onPath(tool));
if (!fs.existsSync(path.join(here, "node_modules", "selenium-webdriver", "package.json"))) {
  missing.push(`selenium-webdriver (npm ci in ${here})`);
}
if (missing.length) {
  const ci = process.env.CI === "true";
  console.log(`${ci ? "FAIL" : "SKIP"}: not installed: ${missing.join(", ")} (scripts/install-deps and scripts/test.d install them)`);
  process.exit(ci ? 1 : 77);
}
const result = spawnSync(process.execPath, ["--test",
  "--test-reporter=spec", "--test-reporter-destination=stdout",
  `--test-reporter=${pathToFileURL(path.join(here, "lib", "summary.mjs")).href}`, "--test-reporter-destination=stdout",
  ...(process.env.KANVO_E2E_TEST_PATTERN ? [`--test-name-pattern=${process.env.KANVO_E2E_TEST_PATTERN}`] : []),
  file], { stdio: "inherit" });
process.exit(result.status ?? 1);
