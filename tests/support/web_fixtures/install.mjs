// The installed layout: the stub Python core as kanvo-python-core and an agent kit holding a
// KanvoDrafts base draft, where the core, kit and base-draft lookups of a resource folder (or
// of the folder beside the executable) find them.
//
// Exports:
//   STUB_CORE                 -> tests/support/engine_stub
//   makeResources(dir)        -> dir, filled with kanvo-python-core/ and kanvo-agent-kit/KanvoDrafts/
//   makeInstall(app, home)    -> path of a copy of the application in home/install, with the
//                                build's resources folder beside it and makeResources applied there
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const STUB_CORE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "engine_stub");

export function makeResources(dir) {
  fs.mkdirSync(dir, { recursive: true });
  fs.cpSync(STUB_CORE, path.join(dir, "kanvo-python-core"), { recursive: true });
  const baseDraft = path.join(dir, "kanvo-agent-kit", "KanvoDrafts");
  fs.mkdirSync(baseDraft, { recursive: true });
  fs.writeFileSync(path.join(baseDraft, "draft_content.json"), "{}");
  return dir;
}

export function makeInstall(app, home) {
  const install = path.join(home, "install");
  fs.mkdirSync(install, { recursive: true });
  const copy = path.join(install, path.basename(app));
  fs.copyFileSync(app, copy);
  fs.chmodSync(copy, fs.statSync(app).mode);
  const resources = path.join(path.dirname(path.resolve(app)), "resources");
  if (fs.existsSync(resources)) {
    fs.cpSync(resources, path.join(install, "resources"), { recursive: true });
  }
  makeResources(install);
  return copy;
}
