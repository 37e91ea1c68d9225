// Material libraries for the page tests: libraries made through the backend's own
// create_sucai_library, then the rows the outside analysis skill would write (collections,
// materials, queued sources, vectors, usage events) through kanvo-sucai-seed, with the material
// files copied from the fixture media into the library's folder.
//
// Exports:
//   invokeBackend(harness, name, args)  one bridge command through the harness (or a real
//                                       window's page, anything with invoke()); the value, or an
//                                       Error with the command's text
//   buildMaterials(harness, libraries, {files = true}) -> {dbPath, libraries: [{id, name, root_path}]}
//     libraries: [{name, materials = 0, analyzed, embedded, sources = 0, collections = [], usage = 0,
//                  kind = "mp4", summary}]
//     `materials` finished rows (ids "<library id>-m<n>"), of which `analyzed` (default all) have
//     a completed analysis and `embedded` (default 0) a stored vector; `sources` pending queue
//     rows; `collections` names; `usage` usage events on the first material. With files false
//     the rows name files that are not written (for large snapshots).
//   seedRows(dbPath, spec)              runs kanvo-sucai-seed on a spec object (KANVO_SUCAI_SEED)
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { fixtureMedia } from "./media.mjs";

export async function invokeBackend(harness, name, args = {}) {
  if (typeof harness.invoke === "function") {
    const answer = await harness.invoke(name, args);
    if (!answer.ok) throw new Error(answer.error);
    return answer.value ?? null;
  }
  const response = await fetch(`${harness.origin}/__ipc/${encodeURIComponent(name)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Kanvo-Token": harness.token },
    body: JSON.stringify(args),
  });
  if (!response.ok) throw new Error(`${name}: HTTP ${response.status}`);
  const envelope = await response.json();
  if (!envelope.ok) throw new Error(envelope.error);
  return envelope.value ?? null;
}

export function seedRows(dbPath, spec) {
  const program = process.env.KANVO_SUCAI_SEED;
  if (!program) throw new Error("KANVO_SUCAI_SEED does not name kanvo-sucai-seed");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kanvo-seed-"));
  try {
    const file = path.join(dir, "spec.json");
    fs.writeFileSync(file, JSON.stringify(spec));
    execFileSync(program, [dbPath, file], { stdio: ["ignore", "pipe", "pipe"], timeout: 60000 });
  } catch (error) {
    const output = `${error.stdout ?? ""}${error.stderr ?? ""}`;
    throw new Error(`kanvo-sucai-seed failed: ${error.message}\n${output}`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function place(source, target) {
  fs.mkdirSync(path.dirname(target), { recursive: true });
  try {
    fs.linkSync(source, target);
  } catch {
    fs.copyFileSync(source, target);
  }
}

export async function buildMaterials(harness, libraries, { files = true } = {}) {
  const media = files ? fixtureMedia() : null;
  const spec = { collections: [], materials: [], sources: [], embeddings: [], usage: [] };
  const made = [];
  for (const wanted of libraries) {
    const created = await invokeBackend(harness, "create_sucai_library", { name: wanted.name });
    const record = created.status.libraries.find((library) => library.id === created.library_id);
    const { id, root_path: root } = record;
    made.push({ id, name: record.name, root_path: root });
    const kind = wanted.kind ?? "mp4";
    const count = wanted.materials ?? 0;
    const analyzed = wanted.analyzed ?? count;
    const embedded = wanted.embedded ?? 0;
    (wanted.collections ?? []).forEach((name, i) => spec.collections.push({ id: `${id}-c${i + 1}`, library_id: id, name }));
    for (let i = 0; i < count; i += 1) {
      const relative = `clip-${String(i + 1).padStart(4, "0")}.${kind}`;
      const file = path.join(root, relative);
      if (media) place(media[kind], file);
      const materialId = `${id}-m${i + 1}`;
      spec.materials.push({
        id: materialId, library_id: id, path: file, relative_path: relative, file_name: relative,
        type: kind === "jpg" || kind === "png" ? "image" : "video",
        summary: `${wanted.summary ?? "测试素材"} ${i + 1}`, keywords: ["测试", `第${i + 1}段`],
        analysis_status: i < analyzed ? "completed" : "pending",
        embedding_status: i < embedded ? "completed" : "pending",
        duration_sec: kind === "mp4" ? 3 : null, width: 160, height: 120, orientation: "landscape",
        updated_at: 1765000000 + i,
      });
      if (i < embedded) {
        spec.embeddings.push({ id: `${materialId}-e`, material_id: materialId, source_text: "x", source_hash: "x", embedding: [1, 0] });
      }
    }
    for (let i = 0; i < (wanted.sources ?? 0); i += 1) {
      spec.sources.push({ id: `${id}-s${i + 1}`, library_id: id, original_path: `/outside/source-${i + 1}.mp4` });
    }
    for (let i = 0; i < (wanted.usage ?? 0) && count > 0; i += 1) {
      spec.usage.push({ library_id: id, material_id: `${id}-m1`, task_id: `task-${i + 1}`, slot_id: "slot-1", used_at: 1765000000 + i });
    }
  }
  const status = await invokeBackend(harness, "get_sucai_db_status");
  seedRows(status.db_path, spec);
  return { dbPath: status.db_path, libraries: made };
}
