// Presets for the preset screens' browser tests: a JianyingPro combination tree below the
// fixture's LOCALAPPDATA (preset folders with covers and previews, the category store), the
// shipped built-in presets copied into every fixture's resource folder (inside the asset scope), and
// catalogue entries and pages for the fake service.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { TEMPLATE_SOURCE } from "./templates.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const BUILTIN_SOURCE = path.resolve(HERE, "../../../resources/builtin-presets");
// A real picture for covers (portrait), so the page measures it.
export const COVER_SOURCE = path.join(BUILTIN_SOURCE, "subtitle-clean-white", "subtitle-clean-white.png");

export function combinationDir(fixture) {
  return path.join(fixture.localAppData, "JianyingPro", "User Data", "Presets", "Combination", "Presets");
}

export function storePath(fixture) {
  return path.join(combinationDir(fixture), "CombinationPresetVirtualStore.json");
}

// One preset folder below `root` (the fixture's combination folder unless given): draft,
// manifest with id and name, cover and preview.
export function makeLocalPreset(fixture, { folder, id = folder, name = folder, cover = true }, root = combinationDir(fixture)) {
  const dir = path.join(root, folder);
  fs.mkdirSync(path.join(dir, "preset_draft"), { recursive: true });
  fs.writeFileSync(path.join(dir, "preset_draft", "draft_content.json"), JSON.stringify({ materials: {}, tracks: [] }));
  fs.writeFileSync(path.join(dir, `${folder}.json`), JSON.stringify({ id, name, width: 1080, height: 1920 }));
  if (cover) fs.copyFileSync(COVER_SOURCE, path.join(dir, `${folder}.png`));
  return dir;
}

export function makeJianyingTree(fixture, presets, store = "{\"preset_virtual_store\":[]}") {
  fs.mkdirSync(combinationDir(fixture), { recursive: true });
  fs.mkdirSync(path.join(combinationDir(fixture), "..", "Resources"), { recursive: true });
  fs.writeFileSync(storePath(fixture), store);
  return presets.map((preset) => makeLocalPreset(fixture, preset));
}

export function copyBuiltins(fixture) {
  fs.cpSync(BUILTIN_SOURCE, path.join(fixture.resources, "resources", "builtin-presets"), { recursive: true });
}

export const BUILTIN_COUNT = JSON.parse(fs.readFileSync(path.join(BUILTIN_SOURCE, "builtin-index.json"), "utf8")).presets.length;

export function presetEntry(id, fields = {}) {
  return { id, slug: `preset-${id}`, name: `在线预设${id}`, status: "published", category_ids: [], tags: [], ...fields };
}

// Page `page` of a catalogue of `total` entries, 50 a page.
export function catalogueAnswer(page, total, make = presetEntry) {
  const first = (page - 1) * 50 + 1;
  const last = Math.min(total, page * 50);
  const presets = [];
  for (let id = first; id <= last; id += 1) presets.push(make(id));
  return { presets, pagination: { page, page_size: 50, total } };
}

export function serveCatalogue(service, total, options = {}) {
  for (let page = 1; page <= Math.ceil(total / 50); page += 1) {
    service.scenario({
      method: "GET", path: "/api/presets", json: catalogueAnswer(page, total),
      match: (entry) => entry.query.page === String(page), ...options,
    });
  }
}

// A preset package as the service and users hand them out: one folder with its manifest, its draft
// (the demo draft) and, when asked, a cover named like the folder.
export function presetZip(root, name, { cover = false } = {}) {
  const dir = fs.mkdtempSync(path.join(root, "zip-"));
  fs.cpSync(TEMPLATE_SOURCE, path.join(dir, name), { recursive: true });
  fs.writeFileSync(path.join(dir, name, `${name}.json`), JSON.stringify({ id: name, name }));
  if (cover) fs.copyFileSync(COVER_SOURCE, path.join(dir, name, `${name}.jpeg`));
  const zip = path.join(root, `${name}.zip`);
  execFileSync("zip", ["-qr", zip, name], { cwd: dir, timeout: 30000 });
  return zip;
}

// The recommended themes' catalogue: /api/presets answers by its `tags` query (nothing for an
// unknown tag), and each entry's package lies under /down/. `failing` names slugs whose download
// answers 500.
export const THEME_PRESETS = {
  "AI适配标准黑": ["hei-1", "hei-2", "hei-3"],
  "AI适配标准宋": ["song-1", "song-2", "song-3"],
};

export function serveThemeCatalogue(service, root, { failing = [] } = {}) {
  const origin = service.origins[0];
  for (const [tag, ids] of Object.entries(THEME_PRESETS)) {
    service.scenario({
      method: "GET", path: "/api/presets", match: (entry) => entry.query.tags === tag,
      json: {
        presets: ids.map((id) => presetEntry(id, {
          name: `推荐${id}`, tags: [tag], ai_editing_ready: true, cover_url: `${origin}/media/${id}.jpeg`,
          subtitle_position: "bottom", orientation: "portrait",
        })),
        pagination: { page: 1, page_size: 100, total: ids.length },
      },
    });
    for (const id of ids) {
      const slug = `preset-${id}`;
      if (failing.includes(slug)) service.scenario({ method: "GET", path: `/down/${slug}.zip`, status: 500, text: "broken" });
      else service.addFile(`/down/${slug}.zip`, { body: fs.readFileSync(presetZip(root, slug, { cover: true })), contentType: "application/zip" });
    }
  }
  service.scenario({ method: "GET", path: "/api/presets", json: { presets: [], pagination: { page: 1, page_size: 100, total: 0 } } });
}
