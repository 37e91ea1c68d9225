// Runs the browser tests of the analysis review page under CTest: headless Chromium from the
// system, driven by playwright-core from this folder's lock file. Without them the run is
// skipped (exit 77), except under CI, where a missing tool is a failure.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { CHROMIUM } from "../../support/web_fixtures/chromium.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const missing = [];
if (!fs.existsSync(path.join(here, "node_modules", "playwright-core", "package.json"))) {
  missing.push("playwright-core (npm ci in " + here + ")");
}
if (!fs.existsSync(CHROMIUM)) missing.push(CHROMIUM);
if (!process.env.KANVO_PREVIEW_HARNESS || !fs.existsSync(process.env.KANVO_PREVIEW_HARNESS)) {
  missing.push("kanvo-preview-harness (KANVO_PREVIEW_HARNESS)");
}
if (missing.length) {
  console.log("missing: " + missing.join(", "));
  process.exit(process.env.CI ? 1 : 77);
}
const result = spawnSync(process.execPath, ["--test", "--test-concurrency=1", path.join(here, "preview.test.mjs")], {
  stdio: "inherit",
});
process.exit(result.status ?? 1);
