// A material dragged out of the real window with real pointer events (xdotool under Xvfb):
// dropped on a small GTK window that records what it receives, and cancelled with Escape.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { after, before } from "node:test";
import { dragOutcome, fileUri, makeDragMaterials, makeLocalFiles, placeProbe, waitFileDrag } from "./lib/materials.mjs";
import { sleep, stopProcess, waitUntil } from "./lib/processes.mjs";
import { openWindow, windowTests } from "./lib/window.mjs";

const TARGET = { x: 700, y: 300, width: 400, height: 300 }; // the drop window

let w;
let dragged;
let target;
let record;

function xdotool(...args) {
  const result = spawnSync("xdotool", args.map(String), { env: w.env, encoding: "utf8", timeout: 30000 });
  if (result.status !== 0) throw new Error(`xdotool ${args.join(" ")} failed: ${result.stderr}`);
  return result.stdout;
}

function appWindowOrigin() {
  const found = xdotool("search", "--name", "墨岚Kanvo").split(/\s+/).filter(Boolean);
  assert.ok(found.length, "the application window was not found");
  const values = Object.fromEntries(xdotool("getwindowgeometry", "--shell", found[0]).split("\n")
    .filter((line) => line.includes("=")).map((line) => line.split("=", 2)));
  return { x: Number(values.X), y: Number(values.Y) };
}

// Presses on the page's block and moves 10 px with the button held, as a user starts a drag.
async function pressAndMoveOff(materialId) {
  const rect = await placeProbe(w, materialId);
  const origin = appWindowOrigin();
  const x = origin.x + Math.trunc(rect.left) + 20;
  const y = origin.y + Math.trunc(rect.top) + 20;
  xdotool("mousemove", x, y);
  await sleep(200);
  xdotool("mousedown", 1);
  for (let step = 1; step <= 5; step += 1) {
    xdotool("mousemove", x + 2 * step, y);
    await sleep(50);
  }
  return waitFileDrag(w);
}

before(async () => {
  let files;
  w = await openWindow({ prepare: (window) => { files = makeLocalFiles(window); } });
  await w.waitFor("the application frame",
    "return !!(window.__kanvoTest && document.querySelector('nav[aria-label=\"主导航\"]'));");
  dragged = await makeDragMaterials(w, files.video);
  record = path.join(w.root, "drops.jsonl");
  target = spawn(process.env.KANVO_DROP_TARGET,
    [TARGET.x, TARGET.y, TARGET.width, TARGET.height, record].map(String), { env: w.env, stdio: ["ignore", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: target.stdout });
  const [first] = await Promise.race([
    new Promise((resolve) => lines.once("line", (line) => resolve([line]))),
    sleep(60000).then(() => ["(no answer)"]),
  ]);
  assert.equal(first.trim(), "ready", "the drop target did not start");
});
after(async () => {
  await stopProcess(target);
  await w?.close();
});
const check = windowTests(() => w);

check("drop on another window", async () => {
  await pressAndMoveOff("m_photo");
  const cx = TARGET.x + Math.trunc(TARGET.width / 2);
  const cy = TARGET.y + Math.trunc(TARGET.height / 2);
  // Several steps, so the target sees the drag enter and move before the release.
  for (let i = 1; i <= 10; i += 1) {
    xdotool("mousemove", 300 + Math.trunc(((cx - 300) * i) / 10), 200 + Math.trunc(((cy - 200) * i) / 10));
    await sleep(50);
  }
  await sleep(300);
  xdotool("mouseup", 1);
  const outcome = await dragOutcome(w);
  assert.equal(outcome.ok, true, JSON.stringify(outcome));
  const { value } = outcome;
  assert.equal(value.result, "dropped", JSON.stringify(value));
  assert.ok(value.cursor_x >= TARGET.x && value.cursor_x < TARGET.x + TARGET.width &&
    value.cursor_y >= TARGET.y && value.cursor_y < TARGET.y + TARGET.height, JSON.stringify(value));
  await waitUntil("the drop target to record the drop", () => fs.existsSync(record));
  const drops = fs.readFileSync(record, "utf8").split("\n").filter((line) => line.trim()).map((line) => JSON.parse(line));
  assert.equal(drops.length, 1, JSON.stringify(drops));
  assert.deepEqual(drops[0].uris, [fileUri(dragged.photo)]);
});

check("Escape cancels", async () => {
  await pressAndMoveOff("m_video");
  xdotool("mousemove", 600, 150);
  await sleep(200);
  xdotool("key", "Escape");
  const outcome = await dragOutcome(w);
  xdotool("mouseup", 1);
  assert.ok(outcome.ok && outcome.value.result === "cancelled", JSON.stringify(outcome));
});
