// Template fixtures for the template screens: catalogue entries of both kinds, their package ZIPs
// (made once per run from the draft-template fixtures, one top folder holding preset_draft) served
// under /down/ by the fake service, and JianyingPro presets in a …/Combination/Presets tree that
// the real save_local_preset_as_{hot,video}_template turn into local templates.
//
// Exports:
//   templateEntry({slug, name, kind, ...fields}) -> a catalogue entry as the service sends it
//   serveCatalogue(service, kind, templates, {categoryOptions})  GET /api/{hot,video}-templates answers
//   serveTemplateZip(service, slug)   /down/<slug>.zip (the "demo" template), answered with its length
//   makePreset(fixture, name)          -> a preset folder (preset_draft) inside the asset scope
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const TEMPLATE_SOURCE = path.resolve(HERE, "..", "..", "draft_template", "fixtures", "video-templates-local", "demo", "demo");

let zipBody = null;

// The "demo" template as a package: demo/preset_draft/… and demo/Resources/…
export function templateZip() {
  if (zipBody) return zipBody;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kanvo-template-zip-"));
  try {
    fs.cpSync(TEMPLATE_SOURCE, path.join(dir, "demo"), { recursive: true });
    execFileSync("zip", ["-qr", "package.zip", "demo"], { cwd: dir, timeout: 30000 });
    zipBody = fs.readFileSync(path.join(dir, "package.zip"));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  return zipBody;
}

export function templateEntry({ slug, name = slug, kind = "hot", ...fields }) {
  const config = kind === "hot"
    ? { text_slots: [{ index: 1, original_text: "标题", suggest_chars: "8-12字" }], media_slots: [{ index: 1 }] }
    : { title_slots: [{ index: 1 }], subtitle_style_groups: [{ id: "g1" }], template_kind: "standard" };
  return {
    slug, name, orientation: "portrait", tags: ["美食", "探店"], cover_url: "", preview_url: "",
    template_config: config, ...fields,
  };
}

export function serveCatalogue(service, kind, templates, { categoryOptions = [] } = {}) {
  service.scenario({
    method: "GET",
    path: kind === "hot" ? "/api/hot-templates" : "/api/video-templates",
    json: { templates, category_options: categoryOptions },
  });
}

export function serveTemplateZip(service, slug) {
  service.addFile(`/down/${encodeURIComponent(slug)}.zip`, { body: templateZip(), contentType: "application/zip" });
}

export function makePreset(fixture, name) {
  const dir = path.join(fixture.root, "jianying", "Combination", "Presets", name);
  fs.cpSync(TEMPLATE_SOURCE, dir, { recursive: true });
  return dir;
}
