// Fixtures of the layout, cover, music and packaging resources: the layout package ZIP (the
// layout fixtures, one template with manual occupancy overrides), cover-template ZIPs and a cover
// folder, songs, JianyingPro presets carrying music and packaging resources (copies of the two
// built-in packages' presets), and the built-in resources every fixture's resource folder holds.
//
// Exports:
//   LAYOUT_OVERRIDES                   the overrides stored in my-layout's layout.json
//   layoutZip() -> Buffer              templates my-layout (layout.json with overrides) and markers
//   serveLayoutPackage(service, {version, path})  the ZIP as a download and the descriptor offering it
//   COVER_NAME, coverZip(), strayZip() -> Buffer  one cover template; a ZIP without any template
//   coverFolder(dir, name) -> path     a cover template folder copied below dir
//   wavSong(seconds) -> Buffer         a silent 8 kHz mono PCM WAV
//   copyEditorBuiltins(resources)      the built-in music and packaging presets and the sample covers
//   makeResourcePresets(fixture) -> {music, packaging}  preset folders in the combination folder
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { combinationDir } from "./presets.mjs";
import { zipArchive } from "./runtime_zip.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, "../../..");
const LAYOUT_FIXTURES = path.join(ROOT, "tests", "cover_layout_templates", "fixtures");
const RESOURCES = path.join(ROOT, "resources");

// In the backend's own order (top to bottom), as a save writes them back.
export const LAYOUT_OVERRIDES = { aroll: ["top", "bottom"], text: ["middle"] };

// Every file below dir as ZIP entries under prefix.
function entriesOf(dir, prefix) {
  const entries = [];
  for (const name of fs.readdirSync(dir).sort()) {
    const full = path.join(dir, name);
    const entry = `${prefix}${name}`;
    if (fs.statSync(full).isDirectory()) entries.push(...entriesOf(full, `${entry}/`));
    else entries.push({ name: entry, data: fs.readFileSync(full) });
  }
  return entries;
}

export function layoutZip() {
  const config = {
    name: "我的版式",
    ai_auto_use: true,
    ai_description: "上方口播，下方素材",
    material_fit_note: "适合竖屏素材",
    aroll_occupied_positions_override: LAYOUT_OVERRIDES.aroll,
    layout_text_occupied_positions_override: LAYOUT_OVERRIDES.text,
  };
  return zipArchive([
    ...entriesOf(path.join(LAYOUT_FIXTURES, "my-layout"), "layout-templates/my-layout/"),
    { name: "layout-templates/my-layout/layout.json", data: JSON.stringify(config, null, 2) },
    ...entriesOf(path.join(LAYOUT_FIXTURES, "markers"), "layout-templates/markers/"),
  ]);
}

export function serveLayoutPackage(service, { version = "1.0.0", file = "/down/layout-templates.zip" } = {}) {
  service.addFile(file, { body: layoutZip(), contentType: "application/zip" });
  const descriptor = { enabled: true, download_url: `${service.origins[0]}${file}`, sha256: "", version, size_bytes: 0 };
  service.scenario({ method: "GET", path: "/api/app/layout-runtime", json: descriptor });
  return descriptor;
}

// The layout fixture cover-files has no text slot, which the cover import refuses; the cover
// ZIP and folder carry a copy of a sample cover under a name of their own.
const SAMPLE_COVER = path.join(ROOT, "kanvo-agent-kit", "cover-templates", "Kanvo样例-单行标题");
export const COVER_NAME = "我的封面";

export function coverZip() {
  return zipArchive(entriesOf(SAMPLE_COVER, `${COVER_NAME}/`));
}

export function strayZip() {
  return zipArchive([{ name: "readme.txt", data: "no template here" }]);
}

export function coverFolder(dir, name = `${COVER_NAME}-文件夹`) {
  const target = path.join(dir, name);
  fs.cpSync(SAMPLE_COVER, target, { recursive: true });
  return target;
}

export function wavSong(seconds = 1) {
  const rate = 8000;
  const data = Buffer.alloc(rate * seconds * 2);
  const head = Buffer.alloc(44);
  head.write("RIFF", 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVEfmt ", 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

export function copyEditorBuiltins(resources) {
  for (const group of ["bgm-presets", "packaging-presets"]) {
    fs.cpSync(path.join(RESOURCES, group), path.join(resources, "resources", group), { recursive: true });
  }
  fs.cpSync(path.join(ROOT, "kanvo-agent-kit", "cover-templates"), path.join(resources, "kanvo-agent-kit", "cover-templates"),
    { recursive: true });
}

// JianyingPro presets in the fixture's combination folder: one with the built-in music, one with
// the built-in packaging resources.
export function makeResourcePresets(fixture) {
  const root = combinationDir(fixture);
  const music = path.join(root, "音乐预设");
  const packaging = path.join(root, "包装预设");
  fs.cpSync(path.join(RESOURCES, "bgm-presets", "Kanvo默认音乐V1"), music, { recursive: true });
  fs.cpSync(path.join(RESOURCES, "packaging-presets", "Kanvo默认包装V1"), packaging, { recursive: true });
  return { music, packaging };
}
