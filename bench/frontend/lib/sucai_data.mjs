// The large material database of the material-screen benchmarks: 100,000 analysed materials in
// 20 libraries, made once into the build folder by the search benchmark's generator, and the
// paths of the programs the benchmarks start (from the build folder unless the environment names
// them).
//
//   const { buildDir, generatedDatabase } = sucaiBenchSetup(process.argv[2]);
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

export const MATERIALS = 100_000;
export const LIBRARIES = 20;

export function sucaiBenchSetup(argument) {
  const buildDir = path.resolve(argument || process.env.KANVO_BUILD_DIR || "build");
  if (!process.env.KANVO_WEB_HARNESS) process.env.KANVO_WEB_HARNESS = path.join(buildDir, "tests/support/web_harness/kanvo-web-harness");
  if (!process.env.KANVO_SUCAI_SEED) process.env.KANVO_SUCAI_SEED = path.join(buildDir, "tests/support/sucai_seed/kanvo-sucai-seed");
  const generator = path.join(buildDir, "bench/material_search/bench_material_search_page_data");
  // The database file, generated on first use.
  const generatedDatabase = () => {
    const dir = path.join(buildDir, "bench-data", `sucai-browser-${MATERIALS}`);
    const db = path.join(dir, "com.molan.tevani", "sucai", "kanvo-sucai.db");
    if (fs.existsSync(path.join(dir, "complete"))) return db;
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(dir, { recursive: true });
    console.log(`generating ${MATERIALS} materials in ${dir}`);
    execFileSync(generator, [String(MATERIALS), String(LIBRARIES), "0"], { env: { ...process.env, LOCALAPPDATA: dir }, stdio: "inherit" });
    fs.writeFileSync(path.join(dir, "complete"), "ok\n");
    return db;
  };
  return { buildDir, generatedDatabase };
}
