#include "material_store/sucai_organize.h"

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "engine_bridge/runtime_paths.h"
#include "platform/process.h"
#include "support/skip.h"
#include "support/temp_app_dir.h"
#include "store_command_test.h"

namespace kanvo::material_store {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

class SucaiOrganizeTest : public StoreCommandTest {
 protected:
  // The base fixture goes first because the log path below is built from root().
  void SetUp() override {
    StoreCommandTest::SetUp();
    // Only the stand-in placed in the ffmpeg runtime folder is ever found.
    path_.emplace("PATH", "");
    log_env_.emplace("KANVO_RUNTIME_STUB_LOG", (root() / "tools.log").string());
  }
  // The two variables are released by hand, last one first, while the base fixture is still up.
  // Left to the destructors of the members, they would end only after the base TearDown.
  void TearDown() override {
    log_env_.reset();
    path_.reset();
    StoreCommandTest::TearDown();
  }

  // There is one fixed plan path, so a second call replaces the first plan and an fs::path
  // returned earlier then leads to the newer text. Tests that need several plans send each one
  // before writing the next.
  fs::path plan(const std::string& text) {
    const fs::path path = root() / "计划/plan.json";
    write_file(path, text);
    return path;
  }

  // A plan file holding these items for the output folder `out`.
  fs::path plan_of(const Json& items, const std::string& out) {
    // The items go in unchecked, so malformed entries reach the command just as a test wrote them.
    return plan(Json{{"purpose", "kanvo_sucai_organize_plan"}, {"output_dir", out}, {"items", items}}.dump());
  }

  // Hands back the raw answer, refused or not, so that a test can compare the message of a
  // refusal.
  bridge::Answer apply(const fs::path& plan_file) {
    return call("apply_sucai_organize_plan", Json{{"planPath", display_path(plan_file)}});
  }

  // The stand-in answers as ffmpeg with `mode` (see the stub's modes).
  void stub_ffmpeg(const std::string& mode) {
    const fs::path dir = engine_bridge::ffmpeg_runtime_dir();
    fs::create_directories(dir);
    // The program is copied once, as copy_file reports an error when the destination exists. The
    // mode file is rewritten on each call, which lets one test switch from a working to a failing
    // ffmpeg between two plans.
    if (!fs::exists(dir / "ffmpeg")) fs::copy_file(KANVO_RUNTIME_STUB, dir / "ffmpeg");
    write_file(dir / "ffmpeg.mode", mode);
  }

  fs::path source(const std::string& name, const std::string& bytes = "media") {
    const fs::path path = root() / "素材" / name;
    write_file(path, bytes);
    return path;
  }

  // The folder is only named here, not created. Applying a plan creates it, so
  // fs::canonical(out()) may be called only after that or after a test has written into it, since
  // it throws for a missing path.
  fs::path out() const { return root() / "已整理"; }

  // Optional because the values are set in SetUp and not at construction, and because a test may
  // replace one of them midway.
  std::optional<ScopedEnv> path_;
  std::optional<ScopedEnv> log_env_;
};

// The target is taken as given, inside or outside the output folder, so the refusal tests can use
// this too.
Json copy_item(const std::string& id, const fs::path& from, const fs::path& to) {
  return Json{{"material_id", id}, {"action", "copy"}, {"source_path", display_path(from)}, {"target_path", display_path(to)}};
}

// Every regular file below the folder, as paths relative to it.
std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> found;
  // A missing folder counts as an empty one; the directory iterator would throw for it.
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // A link to a folder is not entered and a dangling link is no regular file, so neither shows
    // up in the list. The link test below relies on this when it expects an empty list although
    // both kinds of link lie in the folder.
    if (entry.is_regular_file()) found.push_back(fs::relative(entry.path(), folder).string());
  }
  // Directory order is unspecified, so only a sorted list can be compared with a literal one.
  std::sort(found.begin(), found.end());
  return found;
}

TEST_F(SucaiOrganizeTest, ReadingRefusesWhatIsNotAPlan) {
  fs::create_directories(root() / "folder");
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nothing: the path is a folder
    std::string message;
  };
  // The purpose must be a string member of an object and match to the last character: the array
  // that merely contains the text is refused, and so is the value with one blank at its end,
  // although blanks around the path and the output folder are forgiven elsewhere.
  const std::vector<Case> cases = {
      {"a folder", std::nullopt, "整理计划文件不存在。"},
      {"not UTF-8", "{\"purpose\": \"kanvo_sucai_organize_plan\", \"x\": \"\xff\"}",
       "读取整理计划失败：文件不是有效的 UTF-8 文本"},
      {"a JSON array", R"(["kanvo_sucai_organize_plan"])", "不是有效的素材整理计划。"},
      {"a trailing blank", R"({"purpose": "kanvo_sucai_organize_plan "})", "不是有效的素材整理计划。"},
      {"another type", R"({"purpose": 1})", "不是有效的素材整理计划。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.text ? plan(*c.text) : root() / "folder";
    const auto answer = call("preview_sucai_organize_plan", Json{{"planPath", display_path(path)}});
    ASSERT_FALSE(answer.resolved);
    EXPECT_EQ(answer.message, c.message);
  }
  // Only the fixed start of the message is compared, because the rest is the JSON parser's own
  // wording.
  const auto broken = call("preview_sucai_organize_plan", Json{{"planPath", display_path(plan("{oops"))}});
  ASSERT_FALSE(broken.resolved);
  EXPECT_TRUE(broken.message.starts_with("解析整理计划失败：")) << broken.message;
}

TEST_F(SucaiOrganizeTest, PreviewCountsExactActionsAndSamplesTwenty) {
  // Items given as an object count as no items at all in a preview, while applying a plan of that
  // shape is refused with "整理计划 items 必须是数组。".
  const fs::path empty = plan(R"({"purpose": "kanvo_sucai_organize_plan", "items": {"a": 1}})");
  // The blanks around the path are trimmed: plan_path in the expected answer has none. A plan that
  // says nothing about confirmation is reported as requiring it.
  const Json none = dispatched("preview_sucai_organize_plan", Json{{"planPath", "  " + display_path(empty) + " "}});
  EXPECT_EQ(none, (Json{{"clip_count", 0},
                        {"copy_count", 0},
                        {"item_count", 0},
                        {"ok", true},
                        {"output_dir", ""},
                        {"plan_path", display_path(empty)},
                        {"requires_client_confirmation", true},
                        {"sample_items", Json::array()},
                        {"skip_count", 0}}));

  // Actions are counted by exact text. " clip" with its leading blank and the item without an
  // action fall into none of the three counts, so 1 copy, 0 clips and 1 skip stand against an
  // item_count of 4.
  Json items = Json::array({{{"action", "copy"}}, {{"action", " clip"}}, {{"action", "skip"}}, {{"x", 1}}});
  Json four{{"purpose", "kanvo_sucai_organize_plan"}, {"output_dir", "  /out  "},
            {"requires_client_confirmation", false}, {"items", items}};
  const Json counted = dispatched("preview_sucai_organize_plan", Json{{"planPath", display_path(plan(four.dump()))}});
  EXPECT_EQ(counted["copy_count"], 1);
  EXPECT_EQ(counted["clip_count"], 0);
  EXPECT_EQ(counted["skip_count"], 1);
  EXPECT_EQ(counted["item_count"], 4);
  EXPECT_EQ(counted["output_dir"], "/out");
  EXPECT_EQ(counted["requires_client_confirmation"], false);
  EXPECT_EQ(counted["sample_items"], items);

  // With 25 items the sample holds the first 20, so its last entry is index 19 of the plan, while
  // the counts still cover all 25.
  Json many = Json::array();
  for (int i = 0; i < 25; ++i) many.push_back({{"material_id", std::to_string(i)}, {"action", "copy"}});
  const Json big = dispatched("preview_sucai_organize_plan",
                              Json{{"planPath", display_path(plan(Json{{"purpose", "kanvo_sucai_organize_plan"},
                                                                       {"items", many}}
                                                                      .dump()))}});
  EXPECT_EQ(big["item_count"], 25);
  EXPECT_EQ(big["copy_count"], 25);
  ASSERT_EQ(big["sample_items"].size(), 20u);
  EXPECT_EQ(big["sample_items"][19], many[19]);
}

TEST_F(SucaiOrganizeTest, ApplyCopiesAndReportsEveryItemInPlanOrder) {
  const fs::path a = source("a.mp4", "AAAA");
  ::chmod(a.c_str(), 0750);
  const fs::path clip = source("clip.mp4", "CLIP");
  const fs::path notes = source("notes", "NOTES");
  const fs::path moved = source("moved.mp4");
  // clip.mp4 and clip-1.mp4 are both taken, so m4 has to land on clip-2.mp4. The file "notes" has
  // no extension, and its number goes to the very end: notes-1.
  write_file(out() / "人物/clip.mp4", "old");
  write_file(out() / "人物/clip-1.mp4", "old1");
  write_file(out() / "notes", "old notes");
  // Between them the items cover how an action is read when applied: " copy " is trimmed and
  // copies, a missing action (m5) copies as well, and "move" is unknown and becomes a warning. The
  // bare string at the end is treated as an item without id or source.
  const Json items = Json::array({
      copy_item("m1", a, out() / "人物/a.mp4"),
      {{"material_id", "m2"}, {"action", "skip"}, {"reason", " 模糊 "}},
      // A missing source is reported before its target is looked at, even one outside.
      copy_item("m3", root() / "素材/missing.mp4", root() / "elsewhere/x.mp4"),
      {{"material_id", "m4"}, {"action", " copy "}, {"source_path", display_path(clip)},
       {"target_path", display_path(out() / "人物/clip.mp4")}},
      {{"material_id", "m5"}, {"source_path", display_path(notes)}, {"target_path", display_path(out() / "notes")}},
      {{"material_id", "m6"}, {"action", "move"}, {"source_path", display_path(moved)},
       {"target_path", display_path(out() / "风景/moved.mp4")}},
      "not an object",
  });
  const Json answer = dispatched("apply_sucai_organize_plan", Json{{"planPath", "  " + display_path(plan_of(items, display_path(out()))) + "\t"}});
  // Targets are reported below the canonical output folder, while output_dir comes back in the
  // plan's spelling. The two differ when the test root is reached through a link.
  const fs::path canonical_out = fs::canonical(out());
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["output_dir"], display_path(out()));
  EXPECT_EQ(answer["executed"],
            Json::array({{{"action", "copy"}, {"material_id", "m1"}, {"source_path", display_path(a)},
                          {"target_path", display_path(canonical_out / "人物/a.mp4")}},
                         {{"action", "copy"}, {"material_id", "m4"}, {"source_path", display_path(clip)},
                          {"target_path", display_path(canonical_out / "人物/clip-2.mp4")}},
                         {{"action", "copy"}, {"material_id", "m5"}, {"source_path", display_path(notes)},
                          {"target_path", display_path(canonical_out / "notes-1")}}}));
  // An item the plan itself skips carries its trimmed "reason"; one that could not be carried out
  // carries a "warning" instead.
  EXPECT_EQ(answer["skipped"], Json::array({{{"material_id", "m2"}, {"reason", "模糊"}},
                                            {{"material_id", "m3"}, {"warning", "源文件不存在"}},
                                            {{"material_id", "m6"}, {"warning", "未知 action：move"}},
                                            {{"material_id", ""}, {"warning", "源文件不存在"}}}));
  // Three executed and four skipped make up the seven items, so none is dropped without a trace.
  EXPECT_EQ(answer["executed_count"], 3);
  EXPECT_EQ(answer["skipped_count"], 4);
  EXPECT_EQ(read_file(out() / "人物/a.mp4"), "AAAA");
  // The mask leaves just the permission bits. 0750 was chosen with an execute bit, which a newly
  // created file would not have by itself, so the mode must have come from the source.
  EXPECT_EQ(fs::status(out() / "人物/a.mp4").permissions() & fs::perms::mask, fs::perms(0750));
  EXPECT_EQ(read_file(out() / "人物/clip.mp4"), "old");
  EXPECT_EQ(read_file(out() / "人物/clip-2.mp4"), "CLIP");
  EXPECT_EQ(read_file(out() / "notes"), "old notes");
  EXPECT_EQ(read_file(out() / "notes-1"), "NOTES");
  // The unknown action made its folder and wrote nothing.
  EXPECT_TRUE(fs::is_directory(out() / "风景"));
  EXPECT_TRUE(fs::is_empty(out() / "风景"));
  // The missing source ended m3 before a folder was made for its target.
  EXPECT_FALSE(fs::exists(root() / "elsewhere"));
}

TEST_F(SucaiOrganizeTest, ApplyStopsWithTheStepsMessage) {
  const fs::path a = source("a.mp4");
  const std::string o = display_path(out());
  struct Case {
    const char* name;
    Json plan;
    std::string message;
  };
  auto with = [](Json items, Json output) {
    return Json{{"purpose", "kanvo_sucai_organize_plan"}, {"output_dir", output}, {"items", items}};
  };
  // The action can be passed with blanks around it, which decides how far a clip gets without
  // ffmpeg, as the cases below show.
  auto clip_item = [&](Json start, Json end, std::string action = "clip") {
    return Json{{"action", action}, {"source_path", display_path(a)}, {"target_path", display_path(out() / "c.mp4")},
                {"start_sec", start}, {"end_sec", end}};
  };
  // An action of exactly "clip" is met by a check for ffmpeg over the whole plan. A padded one
  // slips past that check and is still read as a clip later, where the missing ffmpeg gives a
  // different message. The three cases about times use " clip" for that reason: they get their own
  // message although there is no ffmpeg, so the times must be looked at before the tool. The
  // string "2" counts as a missing number and is not converted.
  const std::vector<Case> cases = {
      {"no output folder", Json{{"purpose", "kanvo_sucai_organize_plan"}, {"items", Json::array()}}, "整理计划缺少 output_dir。"},
      {"blank output folder", with(Json::array(), "  "), "整理计划缺少 output_dir。"},
      {"relative output folder", with(Json::array(), "out"), "整理计划 output_dir 必须是绝对路径。"},
      {"items as an object", with(Json{{"a", 1}}, o), "整理计划 items 必须是数组。"},
      {"a clip and no ffmpeg", with(Json::array({clip_item(1, 2)}), o), "整理计划包含视频裁剪，但没有检测到 FFmpeg。"},
      {"a padded clip is only found missing at the cut", with(Json::array({clip_item(1, 2, " clip ")}), o), "没有检测到 FFmpeg。"},
      {"start equals end", with(Json::array({clip_item(2, 2, " clip")}), o), "裁剪计划 end_sec 必须大于 start_sec。"},
      {"start as a string", with(Json::array({clip_item("2", 3, " clip")}), o), "裁剪计划缺少 start_sec。"},
      {"no end", with(Json::array({clip_item(2, nullptr, " clip")}), o), "裁剪计划缺少 end_sec。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = apply(plan(c.plan.dump()));
    ASSERT_FALSE(answer.resolved);
    EXPECT_EQ(answer.message, c.message);
  }
  EXPECT_FALSE(fs::exists(out() / "c.mp4"));
  // A relative "out" must not be resolved against the folder of the plan file either.
  EXPECT_FALSE(fs::exists(root() / "计划/out"));
}

// Items are carried out one after another and nothing is undone. The third is refused for its
// target, so 1.mp4 and 2.mp4 stay and the fourth, though valid, is never reached.
TEST_F(SucaiOrganizeTest, AFailingItemKeepsTheFilesBeforeIt) {
  const Json items = Json::array({copy_item("1", source("1.mp4"), out() / "1.mp4"),
                                  copy_item("2", source("2.mp4"), out() / "2.mp4"),
                                  copy_item("3", source("3.mp4"), root() / "elsewhere/3.mp4"),
                                  copy_item("4", source("4.mp4"), out() / "4.mp4")});
  const auto answer = apply(plan_of(items, display_path(out())));
  ASSERT_FALSE(answer.resolved);
  EXPECT_EQ(answer.message, "目标路径不在整理输出目录中：" + display_path(root() / "elsewhere/3.mp4"));
  EXPECT_EQ(files_below(out()), (std::vector<std::string>{"1.mp4", "2.mp4"}));
}

TEST_F(SucaiOrganizeTest, TargetsNeverLeadOutsideTheOutputFolder) {
  const fs::path a = source("a.mp4", "A");
  const fs::path elsewhere = root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(out());
  // By its text a target below this link lies inside the output folder; only resolving the link
  // shows that it leads elsewhere.
  fs::create_directory_symlink(elsewhere, out() / "link");
  // fs::exists answers false for a dangling link, so the name can look free. The expected failure
  // "File exists" means that the copy refuses to write through the link, which would create the
  // file in the other folder.
  fs::create_symlink(elsewhere / "dangling.mp4", out() / "dangling.mp4");
  struct Case {
    const char* name;
    std::string target;
    std::string output_dir;
    std::string message;
  };
  const std::string o = display_path(out());
  // The message repeats the target as the plan spelled it, with its ".." and unresolved. A target
  // has to lie below the output folder, so the folder itself is refused as well.
  const std::vector<Case> cases = {
      {"a .. component", o + "/../escaped.mp4", o, "目标路径不在整理输出目录中：" + o + "/../escaped.mp4"},
      {"a link to elsewhere", o + "/link/x.mp4", o, "目标路径不在整理输出目录中：" + o + "/link/x.mp4"},
      {"a relative target", "已整理/x.mp4", o, "目标路径不在整理输出目录中：已整理/x.mp4"},
      {"the folder itself", o, o, "目标路径不在整理输出目录中：" + o},
      {"a dangling link at the name", o + "/dangling.mp4", o, "复制素材失败：File exists"},
      {"a relative output folder", o + "/x.mp4", "已整理", "整理计划 output_dir 必须是绝对路径。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json item{{"source_path", display_path(a)}, {"target_path", c.target}};
    const auto answer = apply(plan_of(Json::array({item}), c.output_dir));
    ASSERT_FALSE(answer.resolved);
    EXPECT_EQ(answer.message, c.message);
  }
  // Still empty after all cases, so neither the folder link nor the dangling one was followed.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(root() / "escaped.mp4"));
  EXPECT_EQ(files_below(out()), std::vector<std::string>{});
}

TEST_F(SucaiOrganizeTest, NumberedNamesStopAfterNineHundredNinetyNine) {
  write_file(out() / "full.mp4", "x");
  for (int i = 1; i <= 999; ++i) write_file(out() / ("full-" + std::to_string(i) + ".mp4"), "x");
  // The plain name and the numbers 1 to 999 are all taken, 1000 files in total, and no further
  // number is tried.
  EXPECT_EQ(unique_output_path(out() / "full.mp4"), std::nullopt);
  const auto answer = apply(plan_of(Json::array({copy_item("m", source("a.mp4"), out() / "full.mp4")}), display_path(out())));
  ASSERT_FALSE(answer.resolved);
  EXPECT_EQ(answer.message, "无法生成可用的整理目标文件名：" + display_path(out() / "full.mp4"));
  // Freeing just the last number shows that 999 itself still belongs to the range.
  fs::remove(out() / "full-999.mp4");
  EXPECT_EQ(unique_output_path(out() / "full.mp4"), out() / "full-999.mp4");
  // Names that are not UTF-8 fall back to "material" and no extension.
  write_file(out() / "\xff.\xfe", "x");
  // The name is taken, so a number is added: the replaced stem gives material-1, with no dot left
  // over from the unreadable extension.
  EXPECT_EQ(unique_output_path(out() / "\xff.\xfe"), out() / "material-1");
}

TEST_F(SucaiOrganizeTest, ACutRunsFfmpegWithTwelveArgumentsIntoAReservedName) {
  const fs::path a = source("a.mp4");
  stub_ffmpeg("empty");
  // 1e-3 + 3 is 3.001, which shows that times are passed on with three decimals; 1.5 becomes 1.500
  // in the same way.
  const Json cut{{"material_id", "c"}, {"action", "clip"}, {"source_path", display_path(a)},
                 {"target_path", display_path(out() / "片段/a.mp4")}, {"start_sec", 1.5}, {"end_sec", 1e-3 + 3}};
  const Json answer = dispatched("apply_sucai_organize_plan", Json{{"planPath", display_path(plan_of(Json::array({cut}), display_path(out())))}});
  const fs::path written = fs::canonical(out()) / "片段/a.mp4";
  EXPECT_EQ(answer["executed"], Json::array({{{"action", "clip"}, {"material_id", "c"}, {"source_path", display_path(a)},
                                              {"target_path", display_path(written)}}}));
  EXPECT_TRUE(fs::is_regular_file(written));
  // ffmpeg writes a name of our own beside the target, renamed over it afterwards.
  const std::string log = read_file(root() / "tools.log");
  // The log holds the program name and its arguments separated by tabs. From -y to the output name
  // that is twelve arguments, with the source in canonical form. The part after .kanvo-cut-
  // varies, so only the start and the end of the line are compared. The .mp4 ending matters
  // because ffmpeg picks the container from the extension.
  const std::string head = "ffmpeg\t-y\t-ss\t1.500\t-to\t3.001\t-i\t" + display_path(fs::canonical(a)) +
                           "\t-map\t0\t-c\tcopy\t" + display_path(written.parent_path() / ".kanvo-cut-");
  EXPECT_TRUE(log.starts_with(head)) << log;
  EXPECT_TRUE(log.ends_with(".mp4\n")) << log;
  // The intermediate file is gone too, or it would be listed here.
  EXPECT_EQ(files_below(out()), std::vector<std::string>{"片段/a.mp4"});

  // A failed cut leaves no file of its own behind; the reserved name goes again.
  stub_ffmpeg("exit 1 broken stream");
  const Json second = cut;
  // The same cut again: a.mp4 exists from the first run, so the name reserved this time is
  // a-1.mp4, and that must be gone after the failure while the earlier result stays. The answer is
  // a fixed sentence without ffmpeg's own words.
  const auto failed = apply(plan_of(Json::array({second}), display_path(out())));
  ASSERT_FALSE(failed.resolved);
  EXPECT_EQ(failed.message, "FFmpeg 裁剪失败，请检查源视频编码或裁剪时间。");
  EXPECT_FALSE(fs::exists(out() / "片段/a-1.mp4"));
  EXPECT_EQ(files_below(out()), std::vector<std::string>{"片段/a.mp4"});
}

TEST_F(SucaiOrganizeTest, APercentInTheTargetNeverReachesFfmpeg) {
  const fs::path a = source("a.mov");
  // ffmpeg's image writer replaces %d in an output name with a frame number, so passing shot%d.jpg
  // on would overwrite shot1.jpg. This file is the bait.
  write_file(out() / "shot1.jpg", "keep");
  stub_ffmpeg("jpeg");
  const Json cut{{"material_id", "c"}, {"action", "clip"}, {"source_path", display_path(a)},
                 {"target_path", display_path(out() / "shot%d.jpg")}, {"start_sec", 0}, {"end_sec", 1}};
  dispatched("apply_sucai_organize_plan", Json{{"planPath", display_path(plan_of(Json::array({cut}), display_path(out())))}});
  const std::string log = read_file(root() / "tools.log");
  // An image target gets -update 1, which has ffmpeg write one file instead of a numbered series.
  // The .mp4 cut above goes without it.
  EXPECT_NE(log.find("\tcopy\t-update\t1\t"), std::string::npos) << log;
  // The intermediate name must not borrow anything from the target's stem, or the percent sign
  // would show up here.
  EXPECT_EQ(log.find('%'), std::string::npos) << log;
  EXPECT_EQ(read_file(out() / "shot1.jpg"), "keep");
  // A size above zero shows that the output itself arrived under the literal name, not just an
  // empty file.
  EXPECT_GT(fs::file_size(out() / "shot%d.jpg"), 0u);
  // '%' sorts before '1', hence this order.
  EXPECT_EQ(files_below(out()), (std::vector<std::string>{"shot%d.jpg", "shot1.jpg"}));
}

// Debian's ffmpeg and ffprobe on a clip drawn by ffmpeg itself: the index measures it, a plan cuts it.
TEST_F(SucaiOrganizeTest, RealFfmpegIndexesAndCutsAClip) {
  // emplace ends the ScopedEnv holding the empty PATH before it creates the new one, so TearDown
  // has a single one to release as usual.
  path_.emplace("PATH", "/usr/bin:/bin");
  const auto ffmpeg = engine_bridge::find_ffmpeg_tool("ffmpeg");
  // Both tools are dereferenced further down without another check, so the test must not continue
  // without them.
  if (!ffmpeg || !engine_bridge::find_ffmpeg_tool("ffprobe")) {
    KANVO_SKIP_UNLESS_CI("ffmpeg and ffprobe are not installed");
  }
  const fs::path library = root() / "分类素材";
  fs::create_directories(library / "人物");
  const fs::path clip = library / "人物/clip.mp4";
  platform::ProcessRequest make;
  make.program = *ffmpeg;
  // Two seconds at 25 frames a second, drawn by the testsrc filter. mpeg4 is an encoder built into
  // ffmpeg, so no external codec library is needed.
  make.args = {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=25", "-c:v", "mpeg4", "-y",
               clip.string()};
  const auto made = platform::run_process(make);
  // Two failures are told apart in the output: a program that could not be run gives the error
  // text, one that ran and failed gives its stderr.
  ASSERT_TRUE(made && made->succeeded()) << (made ? made->stderr_bytes : made.error().text);

  const Json index = dispatched("index_sucai_classified_directory",
                                Json{{"libraryId", "x"}, {"libraryName", "x"}, {"rootPath", display_path(library)}});
  EXPECT_EQ(index["scan"]["inserted_or_changed"], 1) << index.dump();
  const Json cache = parse_json(read_file(library / "material-cache.json")).value();
  ASSERT_EQ(cache["materials"].size(), 1u) << cache.dump();
  // Containers round durations to their own time base, so an exact 2.0 cannot be asked for.
  EXPECT_NEAR(cache["materials"][0]["duration"].get<double>(), 2.0, 0.1) << cache.dump();

  const Json cut{{"action", "clip"}, {"source_path", display_path(clip)}, {"target_path", display_path(out() / "cut.mp4")},
                 {"start_sec", 0.5}, {"end_sec", 1.5}};
  dispatched("apply_sucai_organize_plan", Json{{"planPath", display_path(plan_of(Json::array({cut}), display_path(out())))}});
  platform::ProcessRequest probe;
  probe.program = *engine_bridge::find_ffmpeg_tool("ffprobe");
  probe.args = {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", (out() / "cut.mp4").string()};
  const auto probed = platform::run_process(probe);
  ASSERT_TRUE(probed && probed->succeeded()) << (probed ? probed->stderr_bytes : probed.error().text);
  // The plan asks for one second, but a stream copy can start cleanly only at a key frame, so the
  // real length may differ. The bound just rules out an empty or broken cut.
  EXPECT_GT(std::stod(probed->stdout_bytes), 0.3) << probed->stdout_bytes;
}

}  // namespace
}  // namespace kanvo::material_store
