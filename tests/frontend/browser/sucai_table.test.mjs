// The material table of the list view against the real backend: the selection and what clears
// it, the batch re-analyse and delete, and the details dialog's save, re-analyse and delete.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { describe, test } from "node:test";

import { eventually, screenshotsBothWays, showScreen, until, useApp } from "./lib/app.mjs";
import { buildMaterials, invokeBackend } from "../../support/web_fixtures/materials.mjs";

const app = useApp();

const button = (name) => app.page.getByRole("button", { name, exact: true });
const visiblePage = () => app.page.locator(".sucai-page:not([hidden])");
const rowBox = (name) => visiblePage().getByRole("checkbox", { name: `选择素材 ${name}`, exact: true });
const headerBox = () => visiblePage().getByRole("checkbox", { name: "选择当前页素材", exact: true });
const shows = (wanted) => until(app.page, (t) => document.body.innerText.includes(t), wanted);
const checkedCount = () => app.page.evaluate(() =>
  document.querySelectorAll(".sucai-page:not([hidden]) tbody input[type=checkbox]:checked").length);
const shownIds = () => app.page.evaluate(() =>
  [...document.querySelectorAll(".sucai-page:not([hidden]) tbody tr[data-material]")].map((row) => row.dataset.material));
const toolbar = () => app.page.evaluate(() => document.querySelector(".sucai-page:not([hidden]) .sucai-selection-bar")?.textContent ?? "");
const details = () => app.page.locator(".sucai-details");
const texts = () => app.page.evaluate(() => [...document.querySelectorAll(".sucai-details textarea")].map((area) => area.value));

// Runs one statement on the material database (the rows the outside skill would have written).
function sql(dbPath, statement, ...values) {
  execFileSync("python3", ["-c", `import sqlite3,sys
db=sqlite3.connect(sys.argv[1])
db.execute(sys.argv[2], sys.argv[3:])
db.commit()`, dbPath, statement, ...values.map(String)]);
}

// Row `other` names the file of row `owner`.
function shareFile(owner, other) {
  sql(dbPath, "UPDATE materials SET path=(SELECT path FROM materials WHERE id=?1), relative_path=(SELECT relative_path FROM materials WHERE id=?1) WHERE id=?2",
    owner, other);
}

let sea;
let dbPath;
async function freshLibraries() {
  const status = await invokeBackend(app.harness, "get_sucai_db_status");
  for (const old of status.libraries) await invokeBackend(app.harness, "delete_sucai_library", { libraryId: old.id });
  let photos;
  ({ dbPath, libraries: [sea, photos] } = await buildMaterials(app.harness, [
    { name: "海边", materials: 30, summary: "海边日落" },
    { name: "图片", materials: 2, summary: "城市夜景", kind: "jpg" },
  ]));
  return photos;
}

async function openScreen() {
  await app.page.evaluate(() => window.__kanvoTest.sucai.selectSucaiLibrary(""));
  await app.reload();
  await showScreen(app, "sucai");
  await until(app.page, () => !!document.querySelector(".sucai-tabs"));
}

// The library's page in the list view, its first page of 24 rows shown.
async function libraryList(name = "海边", rows = 24) {
  await openScreen();
  await app.page.locator(".sucai-card", { hasText: name }).getByRole("button", { name: "进入素材库" }).click();
  await visiblePage().getByRole("button", { name: "列表", exact: true }).click();
  await until(app.page, (n) => document.querySelectorAll(".sucai-page:not([hidden]) tbody tr[data-material]").length === n, rows);
}

async function openDetails(name) {
  await visiblePage().locator("tbody tr", { hasText: name }).locator("td").nth(2).click();
  await details().waitFor();
}

describe("selection", () => {
  test("select all on a page of 24 is cleared by the type filter, the grid view and a tab change", async () => {
    await freshLibraries();
    await libraryList();
    await headerBox().check();
    assert.equal(await checkedCount(), 24);
    assert.match(await toolbar(), /已选择 24 个/);
    await screenshotsBothWays(app, "sucai_table", "selection");
    await visiblePage().getByLabel("素材类型").selectOption("video");
    await until(app.page, () => document.querySelectorAll(".sucai-page:not([hidden]) tbody tr[data-material]").length === 24);
    assert.equal(await checkedCount(), 0);
    assert.equal(await toolbar(), "");

    await headerBox().check();
    await button("网格").click();
    await button("列表").click();
    assert.equal(await checkedCount(), 0);
    assert.equal(await toolbar(), "");

    // The search page's list, then a tab change and back.
    await button("返回素材库").click();
    await app.page.getByRole("tab", { name: "搜索", exact: true }).click();
    const field = visiblePage().getByLabel("搜索素材", { exact: true });
    await field.fill("海边");
    await field.press("Enter");
    await visiblePage().getByRole("button", { name: "列表", exact: true }).click();
    await until(app.page, () => document.querySelectorAll(".sucai-page:not([hidden]) tbody tr[data-material]").length === 24);
    await headerBox().check();
    assert.match(await toolbar(), /已选择 24 个/);
    await app.page.getByRole("tab", { name: "我的素材库", exact: true }).click();
    await app.page.getByRole("tab", { name: "搜索", exact: true }).click();
    await until(app.page, () => document.querySelectorAll(".sucai-page:not([hidden]) tbody tr[data-material]").length === 24);
    assert.equal(await checkedCount(), 0);
    assert.equal(await toolbar(), "");
  });
});

describe("batch", () => {
  test("a batch re-analysis of three runs in row order and they leave the list", async () => {
    await freshLibraries();
    await libraryList();
    const [first, second, third] = await shownIds();
    const nameOf = (id) => `clip-${String(Number(id.split("-m").at(-1))).padStart(4, "0")}.mp4`;
    // Ticked in another order than the rows'.
    for (const id of [third, first, second]) await rowBox(nameOf(id)).check();
    await app.harness.clearLog();
    await button("重新分析").click();
    await shows("确定将选中的 3 个素材改为待分析吗？下次发送给 Agent 时会重新处理。");
    await screenshotsBothWays(app, "sucai_table", "batch-confirm");
    await button("确认重新分析").click();
    await shows("批量处理完成：成功 3 个，失败 0 个。");
    assert.equal(await app.page.locator(".confirm-dialog").count(), 0);
    assert.deepEqual((await app.harness.commands("reset_sucai_material_analysis")).map((c) => c.args.materialId), [first, second, third]);
    await shows("共 27 个素材");
    const ids = await shownIds();
    assert.ok(![first, second, third].some((id) => ids.includes(id)));
    assert.equal(await checkedCount(), 0);
    const status = await invokeBackend(app.harness, "get_sucai_db_status");
    assert.equal(status.libraries.find((library) => library.id === sea.id).analyzed_count, 27);
    // Each row's snapshot searches again; the figure goes to the branch notes.
    console.log(`searches during a batch of 3: ${(await app.harness.commands("search_sucai_materials")).length}`);
  });

  test("a batch delete of three whose second shares its file reports 成功 2 个，失败 1 个 and keeps that row", async () => {
    await freshLibraries();
    await libraryList();
    const ids = await shownIds();
    const [first, second, third] = ids;
    // A row of the next page (the oldest) names the second's file.
    shareFile(second, `${sea.id}-m1`);
    for (const id of [first, second, third]) await app.page.locator(`.sucai-page:not([hidden]) tr[data-material="${id}"] input`).check();
    await button("删除").click();
    await shows("确定删除选中的 3 个素材吗？");
    await button("确认删除").click();
    await shows("批量处理完成：成功 2 个，失败 1 个。");
    assert.deepEqual((await app.harness.commands("delete_sucai_material")).map((c) => c.args.materialId), [first, second, third]);
    await shows("共 28 个素材");
    const after = await shownIds();
    assert.ok(after.includes(second));
    assert.ok(!after.includes(first) && !after.includes(third));
  });
});

describe("details dialog", () => {
  test("saves the edited description and tags; an empty description only shows the hint", async () => {
    await freshLibraries();
    await libraryList();
    await openDetails("clip-0015.mp4");
    assert.deepEqual(await texts(), ["海边日落 15", "测试、第15段"]);
    await screenshotsBothWays(app, "sucai_table", "details-video");
    const [description, tags] = [details().locator("textarea").nth(0), details().locator("textarea").nth(1)];
    await description.fill("  ");
    await button("保存修改").click();
    await shows("请先填写素材描述。");
    assert.equal((await app.harness.commands("update_sucai_material")).length, 0);
    await description.fill("礁石上的浪花");
    await tags.fill("海边, 日落，游客\n\n、赶海;夜景；城市");
    await button("保存修改").click();
    await until(app.page, () => !document.querySelector(".sucai-details"));
    await shows("素材修改已保存，后续需要重新更新索引。");
    const reply = await invokeBackend(app.harness, "search_sucai_materials",
      { query: "", libraryId: sea.id, mediaType: "", offset: 0, limit: 100 });
    const saved = reply.materials.find((m) => m.id === `${sea.id}-m15`);
    assert.equal(saved.summary, "礁石上的浪花");
    assert.deepEqual(JSON.parse(saved.keywords_json), ["海边", "日落", "游客", "赶海", "夜景", "城市"]);
    await until(app.page, () => [...document.querySelectorAll(".sucai-page:not([hidden]) tbody td")]
      .some((cell) => cell.textContent === "海边、日落、游客、赶海、夜景、城市"));
    await shows("礁石上的浪花");
  });

  test("a stored quality score of 1.5 fails to save and keeps the texts; re-analyse and delete close only on success", async () => {
    await freshLibraries();
    sql(dbPath, "UPDATE materials SET quality_score=1.5 WHERE id=?", `${sea.id}-m20`);
    // The oldest row, on the next page, names the file of m21.
    shareFile(`${sea.id}-m21`, `${sea.id}-m1`);
    await libraryList();
    await openDetails("clip-0020.mp4");
    await details().locator("textarea").nth(0).fill("新的描述");
    await button("保存修改").click();
    await shows("质量分必须在 0 到 1 之间。");
    assert.equal(await details().count(), 1);
    assert.deepEqual(await texts(), ["新的描述", "测试、第20段"]);
    // The notice is drawn above the dialog's backdrop, where a pointer reaches it.
    assert.equal(await app.page.evaluate(() => {
      const notice = document.querySelector(".sucai-notice");
      const box = notice.getBoundingClientRect();
      return notice.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
    }), true);
    await screenshotsBothWays(app, "sucai_table", "details-save-refused");

    await button("重新分析").click();
    await shows("会清空当前描述、标签、片段和向量，把它改为待分析。下次发送给 Agent 时会重新处理。");
    await button("确认重新分析").click();
    await until(app.page, () => !document.querySelector(".sucai-details") && !document.querySelector(".confirm-dialog"));
    await shows("共 29 个素材");

    // Another row names this file: the delete is refused and both dialogs stay.
    await openDetails("clip-0021.mp4");
    await button("删除素材").click();
    await button("确认删除").click();
    await eventually(async () => (await app.harness.commands("delete_sucai_material")).length === 1);
    await until(app.page, () => document.querySelector(".confirm-dialog button.danger")?.textContent === "确认删除");
    assert.equal(await details().count(), 1);
    assert.equal(await app.page.locator(".confirm-dialog").count(), 1);
    assert.notEqual(await app.page.evaluate(() => window.__kanvoTest.sucai.getState().sucaiMessage), "");
    await button("取消").click();
    await button("关闭素材详情").click();

    await openDetails("clip-0022.mp4");
    await button("删除素材").click();
    await button("确认删除").click();
    await until(app.page, () => !document.querySelector(".sucai-details") && !document.querySelector(".confirm-dialog"));
    await shows("已删除素材：clip-0022.mp4");
    assert.equal(fs.existsSync(`${sea.root_path}/clip-0022.mp4`), false);
  });

  test("an image shows in the dialog, which stays open over a tab change", async () => {
    await freshLibraries();
    await openScreen();
    await app.page.getByRole("tab", { name: "搜索", exact: true }).click();
    const field = visiblePage().getByLabel("搜索素材", { exact: true });
    await field.fill("城市夜景");
    await field.press("Enter");
    await visiblePage().getByRole("button", { name: "列表", exact: true }).click();
    await until(app.page, () => document.querySelectorAll(".sucai-page:not([hidden]) tbody tr[data-material]").length >= 2);
    await openDetails("clip-0001.jpg");
    await until(app.page, () => document.querySelector(".sucai-details img")?.naturalWidth > 0);
    await screenshotsBothWays(app, "sucai_table", "details-image");
    // The tab list behind the dialog, reached from the keyboard.
    await app.page.getByRole("tab", { name: "设置", exact: true }).focus();
    await app.page.keyboard.press("Enter");
    await until(app.page, () => document.querySelector("[role=tab][aria-selected=true]")?.textContent === "设置");
    assert.equal(await details().count(), 1);
    assert.match(await details().innerText(), /文件名称：\s*clip-0001\.jpg/);
    await button("关闭素材详情").click();
    await until(app.page, () => !document.querySelector(".sucai-details"));
  });
});
