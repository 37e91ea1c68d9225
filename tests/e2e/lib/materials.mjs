// Local files of the real-window tests: a picture inside the asset scope and the same picture
// outside it, a short H.264 video in the material-library folder that the set-up step adds at
// run time, and the materials of the drag-out checks (an image reached through a link with a
// JPEG thumbnail, and the video without one). The application makes the material database; the
// rows go in as the analysis skill writes them, through the sqlite3 tool.
//
// Exports:
//   ONE_PIXEL_PNG, DRAG_BUSY
//   makeLocalFiles(window)          -> {inside, outside, video}
//   makeDragMaterials(window, video) -> {photo, video}, canonical paths
//   fileUri(path)
//   placeProbe(window, materialId)  -> the probe's rectangle in the page
//   pressAndNudge(window, element)  WebDriver's pointer pressed on the element's middle, then moved
//                                   8 px with the button held (the caller clears the actions)
//   startDragWithoutPointer(window, materialId)
//   waitFileDrag(window), dragOutcome(window)
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { Origin } from "selenium-webdriver";
import { waitUntil } from "./processes.mjs";

export const ONE_PIXEL_PNG = Buffer.from(
  "89504e470d0a1a0a0000000d4948445200000001000000010806000000" +
  "1f15c4890000000d49444154789c6360f8ffff3f0005fe02fea7d6a4e400" +
  "00000049454e44ae426082", "hex");

export const DRAG_BUSY = "正在拖动素材，请先完成或取消当前拖动。";

function run(tool, args, input) {
  const result = spawnSync(tool, args, { input, encoding: "utf8", timeout: 120000 });
  if (result.status !== 0) {
    throw new Error(`${tool} ${args.join(" ")} failed (${result.status ?? result.signal ?? result.error}): ${result.stderr}`);
  }
  return result.stdout;
}

function writeFile(file, content) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, content);
}

export function makeLocalFiles(window) {
  const inside = path.join(window.dataDir, "presets", "p", "cover.png");
  const outside = path.join(window.home, "cover.png");
  for (const file of [inside, outside]) writeFile(file, ONE_PIXEL_PNG);
  const video = path.join(window.dataDir, "sucai", "libraries", "clip.mp4");
  fs.mkdirSync(path.dirname(video), { recursive: true });
  run("ffmpeg", ["-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=3:size=160x120:rate=10",
    "-pix_fmt", "yuv420p", "-c:v", "libx264", "-movflags", "+faststart", video]);
  return { inside, outside, video };
}

function sqlText(value) {
  return `'${String(value).replaceAll("'", "''")}'`;
}

export async function makeDragMaterials(window, video) {
  // Any material command makes the database with its tables.
  const made = await window.invoke("get_sucai_thumbnails", { materialIds: [] });
  if (!made.ok) throw new Error(`get_sucai_thumbnails failed: ${JSON.stringify(made)}`);
  const library = path.join(window.dataDir, "sucai", "libraries", "drag");
  const photo = path.join(library, "photo.png");
  writeFile(photo, ONE_PIXEL_PNG);
  const alias = path.join(library, "alias.png");
  if (!fs.existsSync(alias)) fs.symlinkSync(photo, alias);
  const still = path.join(window.dataDir, "sucai", "thumbnails", "photo.jpg");
  fs.mkdirSync(path.dirname(still), { recursive: true });
  run("ffmpeg", ["-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=teal:s=96x64", "-frames:v", "1", still]);
  const info = fs.statSync(photo, { bigint: true });
  const fingerprint = `v1:${info.size}:${info.mtimeNs}`;
  run("sqlite3", [path.join(window.dataDir, "sucai", "kanvo-sucai.db")], `.timeout 10000
BEGIN;
INSERT OR REPLACE INTO libraries (id, name, root_path, created_at, updated_at)
  VALUES ('lib_drag', '拖动', ${sqlText(library)}, 1, 1);
INSERT OR REPLACE INTO materials (id, library_id, path, relative_path, file_name, type, analysis_status, created_at, updated_at)
  VALUES ('m_photo', 'lib_drag', '', 'alias.png', 'alias.png', 'image', 'completed', 1, 1),
         ('m_video', 'lib_drag', ${sqlText(video)}, '', 'clip.mp4', 'video', 'completed', 1, 1);
INSERT OR REPLACE INTO material_thumbnails (material_id, source_fingerprint, path, updated_at)
  VALUES ('m_photo', ${sqlText(fingerprint)}, ${sqlText(still)}, 1);
COMMIT;
`);
  return { photo: fs.realpathSync(photo), video: fs.realpathSync(video) };
}

export function fileUri(file) {
  return pathToFileURL(file).href;
}

// A block on the page that asks for the drag once the pressed pointer has moved 6 px, as the
// material screen does; the command's outcome lands in window.__dragOutcome.
const PROBE = `
const id = arguments[0];
let el = document.getElementById('drag-probe');
if (!el) {
  el = document.createElement('div');
  el.id = 'drag-probe';
  el.style.cssText = 'position:fixed;left:40px;top:160px;width:160px;height:80px;background:#00c1cd;z-index:9999';
  document.body.appendChild(el);
  el.addEventListener('pointerdown', (e) => { el.__start = {x: e.clientX, y: e.clientY}; el.__fired = false; });
  el.addEventListener('pointerup', () => { el.__start = null; });
  el.addEventListener('pointermove', (e) => {
    if (!el.__start || el.__fired || !(e.buttons & 1)) return;
    if (Math.hypot(e.clientX - el.__start.x, e.clientY - el.__start.y) < 6) return;
    el.__fired = true;
    window.__dragOutcome = null;
    window.__kanvoTest.invoke('start_sucai_material_drag', {materialId: el.dataset.material}).then(
      (value) => { window.__dragOutcome = {ok: true, value}; },
      (error) => { window.__dragOutcome = {ok: false, error: String(error)}; });
  });
}
el.dataset.material = id;
window.__dragOutcome = null;
const r = el.getBoundingClientRect();
return {left: r.left, top: r.top, width: r.width, height: r.height};
`;

export function placeProbe(window, materialId) {
  return window.script(PROBE, materialId);
}

export function pressAndNudge(window, element) {
  return window.driver.actions({ async: true })
    .move({ origin: element, x: 0, y: 0, duration: 0 })
    .press()
    .move({ origin: Origin.POINTER, x: 4, y: 0, duration: 0 })
    .move({ origin: Origin.POINTER, x: 4, y: 0, duration: 0 })
    .perform();
}

export function startDragWithoutPointer(window, materialId) {
  return window.script("window.__dragOutcome = null;" +
    "window.__kanvoTest.invoke('start_sucai_material_drag', {materialId: arguments[0]}).then(" +
    "(value) => { window.__dragOutcome = {ok: true, value}; }," +
    "(error) => { window.__dragOutcome = {ok: false, error: String(error)}; });", materialId);
}

// The shell's drag once it is under way; a command that answers before any drag is a failure.
export async function waitFileDrag(window) {
  let state;
  try {
    return await waitUntil("a drag from the window", async () => {
      const read = await window.shellOp("test.file_drag");
      if (!read.ok) throw new Error(`test.file_drag failed: ${JSON.stringify(read)}`);
      state = read.value;
      if (state.active) return state;
      const outcome = await window.script("return window.__dragOutcome;");
      if (outcome) throw new Error(`the drag command answered before any drag: ${JSON.stringify(outcome)}`);
      return null;
    });
  } catch (error) {
    if (error.message.startsWith("timed out")) throw new Error(`timed out waiting for a drag; last ${JSON.stringify(state)}`);
    throw error;
  }
}

export function dragOutcome(window) {
  return waitUntil("the drag command to answer", () => window.script("return window.__dragOutcome;"));
}
