// The analysis review page in headless Chromium against the preview harness: rendering,
// highlight words and levels, the "03" dialog, saving and generating.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { closeBrowser, launchBrowser, openReview, until } from "./harness.mjs";

before(launchBrowser);
after(closeBrowser);

// Runs `body` on a fresh review page and closes it whatever happens.
async function withReview(setup, body, options) {
  const review = await openReview(setup, options);
  try {
    await body(review);
    assert.deepEqual(review.errors.map(String), []);
  } finally {
    await review.close();
  }
}

const row = (i) => `.row[data-row="${i}"]`;

// Selects part of a row's input, as a user would with the mouse, and presses "重点 +".
async function addWord(page, i, start, end) {
  await page.evaluate(([index, from, to]) => {
    const input = document.querySelector(`.row[data-row="${index}"] input.line`);
    input.focus();
    input.setSelectionRange(from, to);
  }, [i, start, end]);
  await page.click(`${row(i)} button.add-word`);
}

describe("rendering", () => {
  test("an empty analysis: no title lines, no subtitles, the default summary", async () => {
    await withReview({ analysis: {} }, async ({ page, badge }) => {
      assert.equal(await page.title(), "视频模板分析预览");
      assert.match(await page.textContent("#titleBox"), /没有标题数据/);
      assert.equal(await page.textContent("#subtitleCount"), "0 条");
      assert.equal(await page.textContent("#subtitleList"), "没有字幕分析数据");
      assert.equal(await page.textContent("#titleBox .summary"), "视频模板");
      assert.equal(await badge(), "可编辑");
      assert.equal(await page.isEnabled("#saveBtn"), true);
    });
  });

  test("the summary falls back from the slug to the name to the default", async () => {
    const cases = [
      [{ template_slug: "口播", template_name: "名字" }, "口播"],
      [{ template_slug: "  ", template_name: "名字" }, "名字"],
      [{ template_name: "" }, "视频模板"],
    ];
    for (const [analysis, summary] of cases) {
      await withReview({ analysis }, async ({ page }) => {
        assert.equal(await page.textContent("#titleBox .summary"), summary, JSON.stringify(analysis));
      });
    }
  });

  test("the title thumbnail: a picture, a video only, nothing", async () => {
    const cases = [
      [["preview.png", "preview.webm"], "img"],
      [["preview.webm"], "视频预览"],
      [[], "无预览"],
    ];
    for (const [templateMedia, expected] of cases) {
      await withReview({ analysis: { title: { lines: ["第一行"] } }, templateMedia }, async ({ page }) => {
        if (expected === "img") {
          const image = page.locator("#titleBox .thumb img");
          assert.match(await image.getAttribute("src"), /^\/ai-editing\/file\?path=/);
          await until(page, () => document.querySelector("#titleBox .thumb img").naturalWidth === 2);
        } else {
          assert.equal(await page.textContent("#titleBox .thumb"), expected);
        }
      });
    }
  });

  test("texts holding markup are shown as text", async () => {
    const analysis = {
      template_name: "<i>名</i>",
      title: { lines: ["<b>标题</b>"] },
      subtitles: [{ index: "<u>1</u>", text: "<b>粗</b> & \"引号\"", style_level: "02", highlight_terms: ["<b>粗</b>"] }],
    };
    await withReview({ analysis }, async ({ page }) => {
      assert.equal(await page.locator("#subtitleList b, #subtitleList u, #titleBox i").count(), 0);
      assert.equal(await page.textContent("#titleBox .summary"), "<i>名</i>");
      assert.equal(await page.inputValue(`${row(0)} input.line`), "<b>粗</b> & \"引号\"");
      assert.equal(await page.inputValue("#titleBox input.title-line"), "<b>标题</b>");
      assert.equal(await page.textContent(`${row(0)} .index`), "第 <u>1</u> 句");
      assert.equal(await page.textContent(`${row(0)} .chip`), "<b>粗</b>×");
      assert.equal(await page.textContent("#subtitleCount"), "1 条");
    });
  });

  test("below 460 px a row's tools sit under its input", async () => {
    const analysis = { subtitles: [{ index: 1, text: "一句很长的字幕文本用来占满整行", style_level: "02" }] };
    for (const [width, below] of [[400, true], [800, false]]) {
      await withReview({ analysis }, async ({ page }) => {
        const input = await page.locator(`${row(0)} input.line`).boundingBox();
        const tools = await page.locator(`${row(0)} .tools`).boundingBox();
        assert.equal(tools.y >= input.y + input.height, below, `width ${width}`);
      }, { viewport: { width, height: 700 } });
    }
  });
});

describe("levels and highlight words", () => {
  const analysis = {
    subtitles: [{ index: 1, text: "今天教你三个剪辑技巧", style_level: "02", highlight_terms: ["三个", "技巧"] }],
  };

  test('"02" to "03" empties the words and back to "02" finds none', async () => {
    await withReview({ analysis }, async ({ page, analysis: current, badge }) => {
      assert.equal(await page.locator(`${row(0)} .chip`).count(), 2);
      await page.selectOption(`${row(0)} select.level`, "03");
      let s = (await current()).subtitles[0];
      assert.deepEqual([s.highlight_terms, s.highlight_ranges, s.category_id], [[], [], "default"]);
      assert.match(await page.textContent(`${row(0)} button.settings`), /设置 · 1段 10字/);
      assert.equal(await badge(), "未保存");
      await page.selectOption(`${row(0)} select.level`, "02");
      s = (await current()).subtitles[0];
      assert.deepEqual([s.highlight_terms, s.highlight_ranges], [[], []]);
      assert.equal(await page.locator(`${row(0)} .chip`).count(), 0);
    });
  });

  test("a fourth word, the whole line and an empty selection add nothing", async () => {
    const three = { subtitles: [{ index: 1, text: "今天教你三个剪辑技巧", highlight_terms: ["今天", "三个", "技巧"] }] };
    const cases = [
      ["a fourth word", three, [2, 4], ["今天", "三个", "技巧"]],
      ["the whole line", analysis, [0, 10], ["三个", "技巧"]],
      ["an empty selection", analysis, [3, 3], ["三个", "技巧"]],
      ["blanks only", { subtitles: [{ text: "今天 教你", style_level: "01" }] }, [2, 3], []],
    ];
    for (const [name, setup, [from, to], words] of cases) {
      await withReview({ analysis: setup }, async ({ page, analysis: current, badge }) => {
        await addWord(page, 0, from, to);
        assert.deepEqual((await current()).subtitles[0].highlight_terms ?? [], words, name);
        assert.equal(await badge(), "可编辑", name);
      });
    }
  });

  test("a selected word is added with its range; a chip removes its word and range", async () => {
    await withReview({ analysis }, async ({ page, analysis: current }) => {
      await addWord(page, 0, 6, 8);
      let s = (await current()).subtitles[0];
      assert.deepEqual(s.highlight_terms, ["三个", "技巧", "剪辑"]);
      assert.deepEqual(s.highlight_ranges.map((r) => [r.field, r.start, r.end, r.text]),
        [["main", 4, 6, "三个"], ["main", 8, 10, "技巧"], ["main", 6, 8, "剪辑"]]);
      await page.click(`${row(0)} .chip[title="删除重点词 三个"]`);
      s = (await current()).subtitles[0];
      assert.deepEqual(s.highlight_terms, ["技巧", "剪辑"]);
      assert.deepEqual(s.highlight_ranges.map((r) => r.text), ["技巧", "剪辑"]);
    });
  });

  test("words come from the ranges when the terms give none, and follow text edits", async () => {
    const fromRanges = {
      subtitles: [{ text: "今天教你三个剪辑技巧", highlight_terms: [" ", "不在文中"],
        highlight_ranges: [{ start: 4, end: 6 }, { text: "技巧" }] }],
    };
    await withReview({ analysis: fromRanges }, async ({ page, analysis: current }) => {
      assert.deepEqual(await page.locator(`${row(0)} .chip`).allTextContents(), ["三个×", "技巧×"]);
      await page.fill(`${row(0)} input.line`, "教你三个办法");
      const s = (await current()).subtitles[0];
      // The range without a text now covers other characters of the new text.
      assert.deepEqual([s.text, s.lines, s.line_chars, s.highlight_terms], ["教你三个办法", ["教你三个办法"], [6], ["办法"]]);
      assert.deepEqual(s.highlight_ranges, [{ field: "main", start: 4, end: 6, text: "办法" }]);
    });
  });
});

describe('the "03" dialog', () => {
  const presets = [
    { id: "one", name: "单行", slots: 1, categories: ["key_emphasis"] },
    { id: "wide", name: "宽两行", slots: 2, limits: [10, 10], categories: ["key_emphasis"], video: true },
    { id: "tight", name: "窄两行", slots: 2, limits: [2, 2], categories: ["key_emphasis"] },
    { id: "other", name: "别类两行", slots: 2, limits: [10, 10], categories: ["pain_point"] },
    { id: "three", name: "三行", slots: 3, categories: ["key_emphasis"] },
  ];
  const analysis = {
    favorite_selection: { candidates: [] },
    subtitles: [{ index: 1, text: "重点一句话很长", style_level: "03", category_id: "key_emphasis", lines: ["重点一句话很长"] }],
  };
  const openDialog = (page) => page.click(`${row(0)} button.settings`);
  const cardNames = (page) => page.locator("#grid03 .card .name").allTextContents();
  const typeLines = async (page, text) => {
    await page.fill("#lines03", text);
  };

  test("a split into two lines offers the 2-slot candidates, less overflow first, in the category", async () => {
    await withReview({ analysis, presets }, async ({ page, analysis: current, badge }) => {
      await openDialog(page);
      assert.equal(await page.textContent("#modalTitle"), "03 重点字幕预设");
      assert.equal(await page.textContent("#modalSubtitle"), "重点一句话很长");
      // The first candidate is the active card; nothing is chosen yet and nothing is dirty.
      assert.deepEqual(await cardNames(page), ["单行"]);
      assert.equal(await page.getAttribute("#grid03 .card", "class"), "card active");
      assert.equal(await badge(), "可编辑");
      assert.equal(await page.textContent("#hint03"), "拆分：重点一句话很长分类：重点强调 · 当前 1 段，匹配预设：未选择");

      await typeLines(page, "重点一句\n 话很长 \n\n");
      await page.clock.runFor(420);
      assert.deepEqual(await cardNames(page), ["宽两行", "窄两行"]);
      const tags = await page.locator("#grid03 .card").nth(1).locator(".tag").allTextContents();
      assert.deepEqual(tags, ["2段", "重点强调", "字数 2,2", "当前 4,3", "超出3字"]);
      const s = (await current()).subtitles[0];
      assert.deepEqual([s.lines, s.text, s.line_chars], [["重点一句", "话很长"], "重点一句话很长", [4, 3]]);
      assert.equal(s.preset_match.preset.preset_id, "wide");
      assert.deepEqual([s.preset_match.source, s.preset_match.style_level, s.preset_match.category_id],
        ["user_selected", "03", "key_emphasis"]);
      assert.equal((await current()).favorite_selection.selected_for_03.preset_id, "wide");
      assert.match(await page.textContent(`${row(0)} button.settings`), /设置 · 2段 7字/);

      // Another category: only its own 2-slot candidate.
      await page.click("#modalClose");
      await page.selectOption(`${row(0)} select.category`, "pain_point");
      assert.equal((await current()).subtitles[0].preset_match.preset.preset_id, "other");
      await openDialog(page);
      assert.deepEqual(await cardNames(page), ["别类两行"]);
      const otherTags = await page.locator("#grid03 .card .tag").allTextContents();
      assert.deepEqual(otherTags, ["2段", "痛点问题", "字数 10,10", "当前 4,3", "完全匹配"]);

      // A category no candidate has: all 2-slot ones, the matching tag not marked.
      await page.click("#modalClose");
      await page.selectOption(`${row(0)} select.category`, "humor_light");
      await openDialog(page);
      assert.deepEqual(await cardNames(page), ["别类两行", "宽两行", "窄两行"]);
      assert.equal(await page.locator("#grid03 .card .tag.good").count(), 2);
    });
  });

  test("no candidate for the line count shows the message and keeps the previous choice", async () => {
    await withReview({ analysis, presets }, async ({ page, analysis: current }) => {
      await openDialog(page);
      await typeLines(page, "重点一句\n话很长");
      await page.clock.runFor(420);
      await typeLines(page, "一\n二\n三\n四");
      await page.clock.runFor(500);
      assert.equal(await page.textContent("#grid03"), "当前 4 段没有匹配到可用预设，可以调整分段。");
      assert.equal((await current()).subtitles[0].preset_match.preset.preset_id, "wide");
      assert.match(await page.textContent("#hint03"), /当前 4 段，匹配预设：宽两行/);
    });
    await withReview({ analysis: { ...analysis, favorite_selection: {} } }, async ({ page }) => {
      await openDialog(page);
      assert.equal(await page.textContent("#grid03"), "没有候选预设");
    });
  });

  test("the choice is refreshed only 420 ms after the last keystroke", async () => {
    await withReview({ analysis, presets }, async ({ page, analysis: current }) => {
      await openDialog(page);
      const chosen = async () => (await current()).subtitles[0].preset_match?.preset?.preset_id;
      await typeLines(page, "重点一句\n话很长");
      await page.clock.runFor(300);
      await typeLines(page, "重点\n一句\n话很长");
      await page.clock.runFor(419);
      assert.equal(await chosen(), undefined);
      assert.match(await page.textContent("#hint03"), /当前 3 段，匹配预设：未选择/);
      await page.clock.runFor(1);
      assert.equal(await chosen(), "three");
      assert.deepEqual(await cardNames(page), ["三行"]);
      // Closing cancels a pending refresh.
      await typeLines(page, "重点一句\n话很长");
      await page.click("#modalClose");
      await page.clock.runFor(1000);
      assert.equal(await chosen(), "three");
      assert.equal(await page.isVisible("#modalMask"), false);
    });
  });

  test("a card click selects, a second click plays, a third stops", async () => {
    await withReview({ analysis, presets }, async ({ page, analysis: current, badge }) => {
      await openDialog(page);
      await typeLines(page, "重点一句\n话很长");
      await page.clock.runFor(420);
      const wide = page.locator("#grid03 .card").filter({ hasText: "宽两行" });
      const tight = page.locator("#grid03 .card").filter({ hasText: "窄两行" });
      await tight.click();
      assert.equal((await current()).subtitles[0].preset_match.preset.preset_id, "tight");
      await wide.click();
      assert.equal(await wide.getAttribute("class"), "card active");
      assert.equal(await wide.locator(".overlay").textContent(), "点击播放");
      assert.equal(await wide.locator("video").count(), 0);
      await wide.click();
      assert.equal(await wide.locator("video").count(), 1);
      assert.match(await wide.locator("video").getAttribute("src"), /preview\.webm$/);
      // The playing video's own controls take clicks on the picture; the card's text stops it.
      await wide.locator(".name").click();
      assert.equal(await wide.locator("video").count(), 0);
      assert.equal(await badge(), "未保存");
      // A card without a video never plays.
      await tight.click();
      await tight.click();
      assert.equal(await tight.locator("video").count(), 0);
      // A click on the dimmed page closes the dialog.
      await page.mouse.click(3, 3);
      assert.equal(await page.isVisible("#modalMask"), false);
    });
  });
});

describe("saving", () => {
  const analysis = { title: { lines: ["标题一", "二"] }, subtitles: [{ index: 1, text: "第一句" }] };

  test("a save writes the edits; after the file is gone it fails and keeps them", async () => {
    await withReview({ analysis }, async ({ page, fixture, badge, analysis: current }) => {
      await page.fill("#titleBox input.title-line >> nth=1", " 改过 ");
      await page.click("#saveBtn");
      await until(page, () => document.getElementById("dirtyBadge").textContent === "已保存");
      assert.equal(await page.textContent("#saveBtn"), "保存");
      const saved = fixture.analysisOnDisk();
      assert.deepEqual(saved.title.lines, ["标题一", "改过"]);
      assert.ok(fs.existsSync(path.join(path.dirname(fixture.analysisFile), "subtitle_plan.json")));

      fs.rmSync(fixture.analysisFile);
      await page.fill(`${row(0)} input.line`, "改过的第一句");
      await page.click("#saveBtn");
      await until(page, () => document.getElementById("saveBtn").textContent === "重试保存");
      assert.notEqual(await badge(), "已保存");
      assert.ok((await badge()).length > 0);
      assert.equal(await page.isEnabled("#saveBtn"), true);
      assert.equal((await current()).subtitles[0].text, "改过的第一句");
      assert.equal(fs.existsSync(fixture.analysisFile), false);
    });
  });
});

describe("generating", () => {
  const analysis = {
    template_slug: "tpl",
    title: { lines: ["标题"] },
    subtitles: [{ index: 1, text: "第一句" }],
    generation_plan: { from: "analysis" },
  };
  const waitForButton = (page, text) =>
    until(page, (t) => document.getElementById("generateBtn").textContent === t, text);

  test("at 09:07:03 on 5 March: named, saved first, warned, then generated anyway", async () => {
    const plan = { write_draft: true, quality_warning: "第 1 句超出 3 字\n第 2 句超出 1 字" };
    await withReview({ analysis, plan }, async ({ page, fixture, requests, badge }) => {
      await page.click("#generateBtn");
      await waitForButton(page, "重新生成");
      assert.deepEqual(requests, ["/ai-editing/video-template/save-analysis", "/ai-editing/generate"]);
      const saved = fixture.analysisOnDisk();
      assert.equal(saved.draft_name, "kanvo_0305090703");
      assert.equal(saved.generation_plan.draft_name, "kanvo_0305090703");
      assert.equal(await page.textContent("#modalTitle"), "字幕样式容量提示");
      assert.equal(await page.textContent("#modalSubtitle"), "建议先让 AI 调整，也可以忽略提示直接生成。");
      assert.equal(await page.textContent(".warn-card pre"), "第 1 句超出 3 字\n第 2 句超出 1 字");
      assert.equal(await page.textContent("#modalFoot"), "容量超限属于质量提示，不会损坏草稿；资源缺失或引用损坏仍会阻止生成。");

      await page.click("#generateAnyway");
      await waitForButton(page, "已生成");
      assert.equal(await badge(), "生成成功");
      assert.equal(await page.textContent("#modalTitle"), "剪映草稿已生成");
      assert.equal(await page.textContent("#resultName"), "kanvo_0305090703");
      assert.equal(await page.isVisible("#modalFoot"), false);
      assert.ok(fs.existsSync(path.join(fixture.drafts, "kanvo_0305090703", "draft_content.json")));
      // The second run saved nothing new: the page was clean.
      assert.deepEqual(requests.slice(2), ["/ai-editing/video-template/save-analysis", "/ai-editing/generate"]);
      assert.equal(await page.isEnabled("#generateBtn"), true);
    });
  });

  test("a warning that stays after 仍然生成 is a plain failure", async () => {
    const plan = { write_draft: true, quality_warning: "仍然超出", quality_warning_always: true };
    await withReview({ analysis, plan }, async ({ page, badge }) => {
      await page.click("#generateBtn");
      await waitForButton(page, "重新生成");
      await page.click("#generateAnyway");
      await waitForButton(page, "重试生成");
      assert.match(await badge(), /^QUALITY_WARNING: ?仍然超出/);
      assert.equal(await page.isVisible("#modalMask"), false);
    });
  });

  test("answers that fail: a draft that is not ok, an error status, a save that fails", async () => {
    const cases = [
      [200, { ok: true, draft: { ok: false, error: "草稿写入失败" } }, "草稿写入失败"],
      [200, { ok: true, draft: { ok: false } }, "生成草稿失败"],
      [400, { ok: false, message: "只有 message" }, "只有 message"],
      [500, { ok: true }, "生成失败"],
    ];
    for (const [status, body, text] of cases) {
      await withReview({ analysis }, async ({ page, harness, badge }) => {
        await harness.cannedGenerateAnswer(status, body);
        await page.click("#generateBtn");
        await waitForButton(page, "重试生成");
        assert.equal(await badge(), text, JSON.stringify(body));
      });
    }
    await withReview({ analysis }, async ({ page, fixture, requests, badge }) => {
      fs.rmSync(fixture.analysisFile);
      await page.click("#generateBtn");
      await waitForButton(page, "重试生成");
      assert.equal(await badge(), "保存失败，已停止生成");
      assert.deepEqual(requests, ["/ai-editing/video-template/save-analysis"]);
    });
  });

  test("the result dialog names the draft by the first name it finds", async () => {
    const cases = [
      [{ ok: true, draft: { actual_draft_name: " ", draft_name: "按名", name: "x" } }, "按名"],
      [{ ok: true, draft: { draft_dir: "C:\\drafts\\按目录\\" } }, "按目录"],
      [{ ok: true, draft: { path: "/d/路径" }, draft_name: "外层" }, "路径"],
      [{ ok: true, draft: { ok: true }, draft_name: "外层" }, "外层"],
      [{ ok: true, draft: "文本", name: "外层名" }, "外层名"],
      [{ ok: true }, "草稿已生成"],
    ];
    for (const [body, name] of cases) {
      await withReview({ analysis }, async ({ page, harness }) => {
        await harness.cannedGenerateAnswer(200, body);
        await page.click("#generateBtn");
        await waitForButton(page, "已生成");
        assert.equal(await page.textContent("#resultName"), name, JSON.stringify(body));
      });
    }
  });

  test("the repair prompt goes to the clipboard, or to the prompt box without permission", async () => {
    const plan = { write_draft: true, quality_warning: "第 1 句超出 3 字" };
    const expected = (file) => ["请继续处理当前 Kanvo 视频模板任务：", file, "", "生成前发现以下字幕样式容量问题：",
      "第 1 句超出 3 字", "",
      "请读取当前任务的字幕计划和模板目录，为超限字幕选择容量更大的同语言普通字幕样式；没有合适样式时按语义拆分字幕。处理完成后更新任务 JSON 并重新校验，不要直接修改剪映草稿。"].join("\n");

    await withReview({ analysis, plan }, async ({ page, fixture, badge }) => {
      await page.click("#generateBtn");
      await waitForButton(page, "重新生成");
      await page.click("#copyRepair");
      await until(page, () => document.getElementById("dirtyBadge").textContent === "已复制 AI 修复提示词");
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected(fixture.analysisFile));
      assert.equal(await page.textContent("#generateBtn"), "重新生成");
      assert.equal(await badge(), "已复制 AI 修复提示词");
    }, { permissions: ["clipboard-read", "clipboard-write"] });

    await withReview({ analysis, plan }, async ({ page, fixture, badge }) => {
      // The clipboard refuses, as a browser does without the permission.
      await page.evaluate(() => {
        navigator.clipboard.writeText = () => Promise.reject(new DOMException("denied", "NotAllowedError"));
      });
      const asked = new Promise((resolve) => page.once("dialog", async (dialog) => {
        resolve([dialog.type(), dialog.message(), dialog.defaultValue()]);
        await dialog.dismiss();
      }));
      await page.click("#generateBtn");
      await waitForButton(page, "重新生成");
      await page.click("#copyRepair");
      assert.deepEqual(await asked, ["prompt", "请复制下面的 AI 修复提示词", expected(fixture.analysisFile)]);
      await until(page, () => document.getElementById("dirtyBadge").textContent === "请复制 AI 修复提示词");
      assert.equal(await badge(), "请复制 AI 修复提示词");
    });
  });
});

describe("a realistic analysis", () => {
  test("is kept as a screenshot", async () => {
    const subtitles = ["大家好今天聊聊剪辑", "第一个技巧是节奏", "第二个技巧是字幕", "重点来了", "最后记得关注"].map((text, i) => ({
      index: i + 1, text, style_level: ["01", "02", "01", "03", "02"][i], highlight_terms: i === 1 ? ["节奏"] : [],
      category_id: i === 3 ? "key_emphasis" : undefined, lines: [text],
    }));
    const presets = [{ id: "p1", name: "重点红字", slots: 1, limits: [8], categories: ["key_emphasis"], video: true }];
    await withReview({ analysis: { template_slug: "口播模板", title: { lines: ["三招", "学会剪辑"] }, subtitles,
      favorite_selection: { candidates: [] } }, presets, templateMedia: ["cover.png"] }, async ({ page }) => {
      const folder = process.env.KANVO_ARTIFACTS_DIR;
      if (!folder) return;
      fs.mkdirSync(folder, { recursive: true });
      await page.screenshot({ path: path.join(folder, "video_template_preview.png"), fullPage: true });
      await page.click(`${row(3)} button.settings`);
      await page.screenshot({ path: path.join(folder, "video_template_preview_03.png"), fullPage: true });
    });
  });
});
