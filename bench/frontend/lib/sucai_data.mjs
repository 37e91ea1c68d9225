// The large material database of the material-screen benchmarks: 100,000 analysed materials in
// 20 libraries, made once into the build folder by the search benchmark's generator, and the
// paths of the programs the benchmarks start (from the build folder unless the environment names
// them); and the material screen opened on such a database.
//
//   const { buildDir, generatedDatabase } = sucaiBenchSetup(process.argv[2]);
//   generatedDatabase()                 the 100,000 materials in 20 libraries
//   generatedDatabase(4000)             a smaller set of the same rows (still 20 libraries)
//   const screen = await openSucaiScreen(bench, database, [probe]);
//     screen.small                      a library of 100 materials added for reference runs
//     await screen.enter(libraryId)     that library's page afresh (page reloaded), results shown
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { buildMaterials } from "../../../tests/support/web_fixtures/materials.mjs";

export const MATERIALS = 100_000;
export const LIBRARIES = 20;

export function sucaiBenchSetup(argument) {
  const buildDir = path.resolve(argument || process.env.KANVO_BUILD_DIR || "build");
  if (!process.env.KANVO_WEB_HARNESS) process.env.KANVO_WEB_HARNESS = path.join(buildDir, "tests/support/web_harness/kanvo-web-harness");
  if (!process.env.KANVO_SUCAI_SEED) process.env.KANVO_SUCAI_SEED = path.join(buildDir, "tests/support/sucai_seed/kanvo-sucai-seed");
  const generator = path.join(buildDir, "bench/material_search/bench_material_search_page_data");
  // The database file, generated on first use.
  const generatedDatabase = (materials = MATERIALS) => {
    const dir = path.join(buildDir, "bench-data", `sucai-browser-${materials}`);
    const db = path.join(dir, "com.molan.tevani", "sucai", "kanvo-sucai.db");
    if (fs.existsSync(path.join(dir, "complete"))) return db;
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(dir, { recursive: true });
    console.log(`generating ${materials} materials in ${dir}`);
    execFileSync(generator, [String(materials), String(LIBRARIES), "0"], { env: { ...process.env, LOCALAPPDATA: dir }, stdio: "inherit" });
    fs.writeFileSync(path.join(dir, "complete"), "ok\n");
    return db;
  };
  return { buildDir, generatedDatabase };
}

// Starts a harness on a copy of the database file with the init scripts given, adds the reference
// library of 100 materials and checks the snapshot counts them all.
export async function openSucaiScreen(bench, database, initScripts = [], expected = null) {
  const target = path.join(bench.fixture.appData, "sucai", "kanvo-sucai.db");
  fs.mkdirSync(path.dirname(target), { recursive: true });
  fs.copyFileSync(database, target);
  for (const script of initScripts) await bench.page.addInitScript(script);
  const harness = await bench.startHarness();
  const page = bench.page;
  await page.goto(harness.origin + "/");
  await page.waitForFunction(() => window.__kanvoTest?.sucai, null, { timeout: 30000 });
  const { libraries: [small] } = await buildMaterials(harness, [{ name: "参照素材库", materials: 100, summary: "海边日落 sunset" }], { files: false });
  await page.evaluate(() => window.__kanvoTest.sucai.refreshSucaiStatus());
  if (expected !== null) {
    const listed = await page.evaluate(() =>
      window.__kanvoTest.sucai.getState().sucaiDbStatus.libraries.reduce((sum, l) => sum + (l.material_count ?? 0), 0));
    if (listed !== expected + 100) throw new Error(`the snapshot counts ${listed} materials`);
  }
  const enter = async (libraryId) => {
    await page.evaluate((id) => window.__kanvoTest.sucai.selectSucaiLibrary(id), libraryId);
    await page.reload();
    await page.waitForFunction(() => window.__kanvoTest?.frame?.(), null, { timeout: 30000 });
    await page.evaluate(() => window.__kanvoTest.frame().navigate("sucai"));
    await page.waitForFunction(() => /共 \d+ 个素材/.test(document.querySelector(".sucai-browser-summary")?.textContent ?? ""),
      null, { timeout: 120000 });
  };
  return { harness, small, enter };
}
