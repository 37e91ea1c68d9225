// Reading, enriching and saving the analysis file of a video-template task.
#include "video_template_library/video_template_preview.h"

#include <chrono>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/helpers.h"
#include "base/paths.h"
#include "support/temp_app_dir.h"

namespace kanvo::video_template_library {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::write_file;

TEST(PreviewQuery, DecodesTheAnalysisFileParameter) {
  struct Case {
    const char* query;
    std::optional<std::string> expected;
  };
  // The first matching parameter wins, and names are decoded before they are compared, so
  // "analysis%5Ffile" matches. A plus means a space while %2B gives a real plus. Incomplete or
  // non-hex escapes stay as typed, and bytes that are not UTF-8 become U+FFFD. A parameter without
  // a value yields an empty string; nullopt is kept for a missing one.
  const std::vector<Case> cases = {
      {"analysis_file=%2Ftmp%2Fa%2Bb.json", "/tmp/a+b.json"},
      {"analysis_file=a+b", "a b"},
      {"analysis_file=50%", "50%"},
      {"analysis_file=x%4", "x%4"},
      {"analysis_file=%4g", "%4g"},
      {"analysis_file=%e4%B8%AD", "中"},
      {"analysis_file=%FF", "\xef\xbf\xbd"},
      {"x=1&analysis_file=first&analysis_file=second", "first"},
      {"analysis%5Ffile=named", "named"},
      {"analysis_file", ""},
      {"analysis_file=", ""},
      {"analysis_files=x&other=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(analysis_file_param(c.query), c.expected) << c.query;
  // The plain decoder leaves "+" alone; turning it into a space is a rule of query strings only.
  EXPECT_EQ(kanvo::percent_decode("a%20b+c%"), "a b c%");
}

TEST(PreviewDisplayPath, DropsEveryVerbatimPrefix) {
  // The prefix is cut out wherever it occurs, not just at the start: removing both copies leaves
  // "C:\a" followed by "b", hence "C:\ab".
  EXPECT_EQ(analysis_display_path(R"(\\?\C:\a\\?\b)"), R"(C:\ab)");
  EXPECT_EQ(analysis_display_path("/tmp/\xff.json"), "/tmp/\xef\xbf\xbd.json");
}

class PreviewTest : public kanvo::testing::TempAppDirTest {
 protected:
  // Both hooks are set through free functions and outlive the fixture object. Clearing them here
  // also covers a test that an ASSERT ended early, so a fault or a fixed clock can't leak into the
  // next one.
  void TearDown() override {
    set_atomic_write_fault_for_testing({});
    set_clock_for_testing({});
    TempAppDirTest::TearDown();
  }
  fs::path index_path() const { return app_data() / "ai-presets" / "index.json"; }
  fs::path preset_dir(const std::string& id) const { return root() / "presets" / id; }
  // An index preset whose folder holds a cover image.
  Json preset(const std::string& id, Json extra = Json::object()) {
    // Building the JSON has this side effect on disk: the preset's folder exists once preset() has
    // run, even if the entry is never put into an index.
    write_file(preset_dir(id) / "cover.png", "png");
    Json p = {{"preset_id", id}, {"preset_path", preset_dir(id).string()}, {"name", "预设 " + id}};
    // Fields in extra replace the defaults of the same key.
    p.update(extra);
    return p;
  }
  // An empty id list still gives a candidates array, which differs from having no such key: the
  // tests below append to the first and expect the second to stay absent.
  static Json analysis_with(const std::vector<std::string>& candidate_ids) {
    Json candidates = Json::array();
    for (const auto& id : candidate_ids) candidates.push_back({{"preset_id", id}});
    return Json{{"favorite_selection", {{"candidates", candidates}}}};
  }
  static std::vector<std::string> ids(const Json& analysis) {
    std::vector<std::string> out;
    for (const auto& c : analysis["favorite_selection"]["candidates"]) {
      // An entry without a text id shows up as "?", so the comparison reports it in its place. The
      // contains check must come first because indexing a const object with a missing key is not
      // allowed.
      out.push_back(c.contains("preset_id") && c["preset_id"].is_string() ? c["preset_id"].get<std::string>() : "?");
    }
    return out;
  }
};

TEST_F(PreviewTest, CandidateMerge) {
  struct Case {
    const char* name;
    std::optional<Json> index;  // nothing: no index file
    std::vector<std::string> candidates;
    std::vector<std::string> expected;
  };
  // A missing index or an empty preset list changes nothing, whereas presets without a usable id
  // empty the list. For the stale case the index is c, a, d and the candidates are a, b, a: b
  // goes, both a's stay, then c and d follow, giving a, a, c, d. With a and d enabled, b is
  // dropped although the index has it, and c is not appended.
  const std::vector<Case> cases = {
      {"no index", std::nullopt, {"a", "b"}, {"a", "b"}},
      {"empty presets keep every candidate", Json{{"presets", Json::array()}}, {"a", "b"}, {"a", "b"}},
      {"presets without text ids empty the list", Json{{"presets", {{{"preset_id", 7}}, {{"name", "x"}}}}},
       {"a", "b"}, {}},
      {"stale candidates removed, new ones appended in index order",
       Json{{"presets", {preset("c"), preset("a"), preset("d")}}}, {"a", "b", "a"}, {"a", "a", "c", "d"}},
      {"enabled ids filter both ways",
       Json{{"enabled_preset_ids", {"a", "d", 5}}, {"presets", {preset("a"), preset("b"), preset("c"), preset("d")}}},
       {"b", "a"}, {"a", "d"}},
      {"a preset listed twice is appended once", Json{{"presets", {preset("x"), preset("x")}}}, {}, {"x"}},
      {"empty id never appended", Json{{"presets", {Json{{"preset_id", ""}}, preset("y")}}}, {"", "z"}, {"", "y"}},
  };
  for (const auto& c : cases) {
    // Each case starts without an index; remove_all also accepts that there is none yet.
    fs::remove_all(index_path());
    if (c.index) write_file(index_path(), c.index->dump());
    Json analysis = analysis_with(c.candidates);
    merge_latest_ai_preset_candidates(analysis);
    EXPECT_EQ(ids(analysis), c.expected) << c.name;
  }
  // An index that can't be parsed acts like a missing one: the list stays as it was.
  write_file(index_path(), "{broken");
  Json analysis = analysis_with({"a"});
  merge_latest_ai_preset_candidates(analysis);
  EXPECT_EQ(ids(analysis), std::vector<std::string>{"a"});
}

TEST_F(PreviewTest, AppendedCandidatesCarryTheirOrigin) {
  struct Case {
    Json slot_count;
    std::uint64_t expected;
  };
  // Just a non-negative integer is taken over as the slot count. A negative number, a fraction, a
  // numeric string and null all give 0.
  const std::vector<Case> counts = {{3, 3}, {-1, 0}, {2.5, 0}, {"3", 0}, {nullptr, 0}};
  Json presets = Json::array();
  for (std::size_t i = 0; i < counts.size(); ++i) {
    presets.push_back(preset("p" + std::to_string(i), {{"slot_count", counts[i].slot_count}, {"keep", i}}));
  }
  // Two ways of having no folder: a path that leads nowhere and no path at all. Both presets are
  // still appended, marked as not existing.
  presets.push_back({{"preset_id", "nofolder"}, {"preset_path", (root() / "missing").string()}});
  presets.push_back({{"preset_id", "nopath"}});
  write_file(index_path(), Json{{"presets", presets}}.dump());

  // The list starts empty, so every entry seen afterwards was appended from the index, in index
  // order. That is why got[i] can be matched with counts[i].
  Json analysis = analysis_with({});
  enrich_analysis(analysis);
  const Json& got = analysis["favorite_selection"]["candidates"];
  ASSERT_EQ(got.size(), counts.size() + 2);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    EXPECT_EQ(got[i]["text_slot_count"], counts[i].expected) << i;
    EXPECT_EQ(got[i]["preset_path_exists"], true);
    EXPECT_EQ(got[i]["preset_path_source"], "latest_ai_preset_index");
    EXPECT_EQ(got[i]["keep"], i) << "other fields pass through";
    // The cover comes from the file preset() wrote, so this also shows that appended candidates
    // get the media search, not just those already in the analysis.
    EXPECT_EQ(got[i]["detected_image_path"], (preset_dir("p" + std::to_string(i)) / "cover.png").string());
  }
  EXPECT_EQ(got[counts.size()]["preset_path_exists"], false);
  EXPECT_EQ(got[counts.size() + 1]["preset_path_exists"], false);
  EXPECT_FALSE(got[counts.size() + 1].contains("detected_image_path"));
}

TEST_F(PreviewTest, EnrichmentWithoutCandidateList) {
  write_file(index_path(), Json{{"presets", {preset("a")}}}.dump());
  write_file(root() / "tpl" / "clip.MOV", "mov");
  write_file(root() / "sel" / "poster.webp", "webp");
  // The blanks around both paths are deliberate: the media is found only if the paths are trimmed
  // first.
  Json analysis = {{"favorite_selection", {{"selected_for_03", {{"preset_path", "  " + (root() / "sel").string() + " "}}}}},
                   {"template_dir", " " + (root() / "tpl").string()},
                   {"template_preview", {{"old", 1}}}};
  enrich_analysis(analysis);
  // The index offers preset "a", but merging does not create a list where the analysis has none.
  EXPECT_FALSE(analysis["favorite_selection"].contains("candidates"));
  EXPECT_EQ(analysis["favorite_selection"]["selected_for_03"]["detected_image_path"],
            (root() / "sel" / "poster.webp").string());
  // The preview object is replaced as a whole, so "old" is gone, and the upper-case extension
  // counts as a video.
  EXPECT_EQ(analysis["template_preview"], (Json{{"detected_video_path", (root() / "tpl" / "clip.MOV").string()}}));

  // Nothing found leaves the old preview alone; values of other types are left as they are.
  fs::remove(index_path());
  // The index was removed first because its preset "a" would otherwise be appended to the
  // candidates checked below.
  fs::create_directories(root() / "empty");
  // The number, the string and the object with a numeric preset_path must come through unchanged,
  // without an added path or existence flag.
  Json plain = {{"template_dir", (root() / "empty").string()},
                {"template_preview", {{"old", 1}}},
                {"favorite_selection", {{"candidates", {1, "x", {{"preset_path", 5}}}}}}};
  enrich_analysis(plain);
  EXPECT_EQ(plain["template_preview"], (Json{{"old", 1}}));
  EXPECT_EQ(plain["favorite_selection"]["candidates"], (Json{1, "x", {{"preset_path", 5}}}));
}

TEST_F(PreviewTest, MediaSearch) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::optional<std::string> image;
    std::optional<std::string> video;
  };
  // A name containing a keyword such as "cover", "thumb" or "preview" is recognised in any case,
  // and subfolders are searched too. In the first case "sub/Cover.PNG" therefore beats "a.jpg" in
  // the top folder. The file ".png" has no extension by the rules of std::filesystem, so it is not
  // an image.
  const std::vector<Case> cases = {
      {"keyword name beats the first file", {"a.jpg", "sub/Cover.PNG"}, "sub/Cover.PNG", std::nullopt},
      {"video only", {"clip.MOV", "notes.txt"}, std::nullopt, "clip.MOV"},
      {"keyword in any case", {"x/My_THUMB.jpeg", "v/intro_Preview.webm"}, "x/My_THUMB.jpeg", "v/intro_Preview.webm"},
      {"other extensions and none", {"a.bmp", "b", ".png", "c.mp3"}, std::nullopt, std::nullopt},
      {"nothing", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path dir = root() / "media" / c.name;
    fs::create_directories(dir);
    for (const auto& f : c.files) write_file(dir / f, "x");
    const auto found = find_preview_media_paths(dir);
    EXPECT_EQ(found.image, c.image ? std::optional<std::string>((dir / *c.image).string()) : std::nullopt) << c.name;
    EXPECT_EQ(found.video, c.video ? std::optional<std::string>((dir / *c.video).string()) : std::nullopt) << c.name;
  }
  EXPECT_FALSE(find_preview_media_paths(root() / "missing").image);
  // The argument must be a folder: a file gives nothing, even if it is an image itself.
  write_file(root() / "file.png", "x");
  EXPECT_FALSE(find_preview_media_paths(root() / "file.png").image);
}

TEST_F(PreviewTest, MediaSearchExaminesAtMost500Entries) {
  // With 499 fillers the folder holds 500 entries, so the image stands at position 499 at the
  // latest. With more fillers it may lie beyond the limit, depending on the listing order.
  for (const std::size_t fillers : {499u, 500u, 700u}) {
    const fs::path dir = root() / ("budget" + std::to_string(fillers));
    for (std::size_t i = 0; i < fillers; ++i) write_file(dir / ("f" + std::to_string(i) + ".txt"), "");
    write_file(dir / "shot.png", "");
    std::size_t position = 0;
    // Listing order differs between file systems, so the image's zero-based position is measured
    // and the expectation derived from it. Position kMaxPreviewMediaEntries - 1 is the last one
    // still examined.
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename() == "shot.png") break;
      ++position;
    }
    const auto found = find_preview_media_paths(dir);
    EXPECT_EQ(found.image.has_value(), position < kMaxPreviewMediaEntries) << fillers << " at " << position;
  }
}

TEST_F(PreviewTest, MediaSearchDoesNotLoopThroughLinks) {
  const fs::path dir = root() / "looped";
  // One pass over the folder has little more than 150 entries. Following the four links would list
  // the same files again and again and could use up the entry limit before "deep" is reached.
  for (int i = 0; i < 150; ++i) write_file(dir / ("f" + std::to_string(i) + ".txt"), "");
  for (const char* name : {"back1", "back2", "back3", "back4"}) fs::create_directory_symlink(dir, dir / name);
  write_file(dir / "deep" / "x.png", "");
  // The exact path matters: reaching the image through a link would give something like
  // "back1/deep/x.png".
  EXPECT_EQ(find_preview_media_paths(dir).image, (dir / "deep" / "x.png").string());
}

TEST_F(PreviewTest, AnalysisRoute) {
  const fs::path file = root() / "task" / "output" / "video_template_analysis.json";
  // The top level is an array, so there is no analysis object to enrich; the template_dir inside
  // the nested object must not trigger anything.
  write_file(file, "[1,{\"template_dir\":\"/nowhere\"}]");
  const auto ok = analysis_data_response("analysis_file=" + file.string());
  EXPECT_EQ(ok.status, 200);
  // Comparing the text rather than the parsed value also fixes the key order and the compact form.
  EXPECT_EQ(to_compact(ok.body), "{\"analysis\":[1,{\"template_dir\":\"/nowhere\"}],\"analysis_file\":\"" +
                                     file.string() + "\",\"ok\":true}");

  struct Case {
    std::string query;
    std::string error_prefix;
  };
  write_file(root() / "bad.json", "{\"a\":");
  // A folder given as the file counts as a read failure, and the parse message is kept for content
  // that was read but is not JSON.
  const std::vector<Case> failures = {
      {"other=1", "缺少 analysis_file 参数。"},
      {"analysis_file=" + (root() / "missing.json").string(), "读取分析文件失败："},
      {"analysis_file=" + root().string(), "读取分析文件失败："},
      {"analysis_file=" + (root() / "bad.json").string(), "解析分析 JSON 失败："},
  };
  for (const auto& c : failures) {
    const auto answer = analysis_data_response(c.query);
    EXPECT_EQ(answer.status, 400) << c.query;
    EXPECT_EQ(answer.body["ok"], false) << c.query;
    EXPECT_TRUE(answer.body["error"].get<std::string>().starts_with(c.error_prefix)) << answer.body.dump();
  }
}

class SaveAnalysisTest : public PreviewTest {
 protected:
  fs::path output() const { return root() / "task" / "output"; }
  fs::path analysis_file() const { return output() / "video_template_analysis.json"; }
  // The path is passed on exactly as given, so a test can add blanks or name a link.
  RouteAnswer save(const Json& analysis, const std::string& path_text) {
    return save_analysis_request(Json{{"analysis_file", path_text}, {"analysis", analysis}}.dump());
  }
  Json file_json(const std::string& name) const { return Json::parse(read_file(output() / name)); }
};

TEST_F(SaveAnalysisTest, RefusedRequests) {
  write_file(analysis_file(), "{}");
  write_file(output() / "draft_content.json", "{}");
  // A folder with the permitted name: the name check passes, and the request must then fail
  // because this is not a regular file.
  fs::create_directories(root() / "dir" / "video_template_analysis.json");
  write_file(output() / "other.json", "{\"keep\":1}");
  // The link has the permitted name but leads to "other.json", so checking just the name in the
  // request would let that file be overwritten.
  fs::create_symlink(output() / "other.json", root() / "video_template_analysis.json");
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;  // a prefix
  };
  // The cases also fix the order of the checks. A wrong name is reported even when the analysis is
  // missing too, and a missing file gives 404 before its content matters. A blank path is text, so
  // it fails on the name and not as a missing field. The 100000 nested brackets are well-formed
  // JSON and must be refused with an answer instead of exhausting the stack.
  const std::vector<Case> cases = {
      {"not JSON", "{", 400, "解析保存请求失败："},
      {"nested too deep", std::string(100000, '[') + std::string(100000, ']'), 400, "解析保存请求失败："},
      {"no analysis_file", R"({"analysis":{}})", 400, "缺少 analysis_file。"},
      {"analysis_file not text", R"({"analysis_file":1,"analysis":{}})", 400, "缺少 analysis_file。"},
      {"other file name", Json{{"analysis_file", (output() / "draft_content.json").string()}, {"analysis", 1}}.dump(),
       400, "只能保存 video_template_analysis.json。"},
      {"empty path", R"({"analysis_file":"  ","analysis":{}})", 400, "只能保存 video_template_analysis.json。"},
      {"folder of that name", Json{{"analysis_file", (root() / "dir" / "video_template_analysis.json").string()},
                                   {"analysis", 1}}.dump(), 404, "分析文件不存在。"},
      {"missing file", Json{{"analysis_file", (root() / "video_template_analysis.json.x").string()}}.dump(), 400,
       "只能保存 video_template_analysis.json。"},
      {"no such file", Json{{"analysis_file", (root() / "no" / "video_template_analysis.json").string()},
                            {"analysis", 1}}.dump(), 404, "分析文件不存在。"},
      {"link to a file of another name",
       Json{{"analysis_file", (root() / "video_template_analysis.json").string()}, {"analysis", 1}}.dump(), 400,
       "只能保存 video_template_analysis.json。"},
      {"no analysis", Json{{"analysis_file", analysis_file().string()}}.dump(), 400, "缺少 analysis。"},
  };
  for (const auto& c : cases) {
    const auto answer = save_analysis_request(c.body);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.body["ok"], false) << c.name;
    EXPECT_TRUE(answer.body["error"].get<std::string>().starts_with(c.error)) << c.name << ": " << answer.body.dump();
  }
  // A refused request leaves the disk as it was: neither the analysis nor the link's target is
  // changed, and no plan file appears.
  EXPECT_EQ(read_file(analysis_file()), "{}");
  EXPECT_EQ(read_file(output() / "other.json"), "{\"keep\":1}");
  EXPECT_FALSE(fs::exists(output() / "subtitle_plan.json"));
}

TEST_F(SaveAnalysisTest, SavesNormalisedAnalysisAndPlans) {
  // A fixed time makes the updated_at fields of both plans predictable.
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1760000000));
  set_clock_for_testing([when] { return when; });
  write_file(analysis_file(), "{}");
  // Each subtitle stands for one rule: text without lines, lines with level "03", lines with level
  // "02", neither text nor lines, and an entry that is no object.
  const Json analysis = {
      {"zeta", 1},
      {"title", {{"lines", {" 你好世界 ", "", 5}}, {"text", "old"}}},
      {"subtitles",
       {{{"text", "  只有正文  "}},
        {{"lines", {"第一行", " 第二行 "}}, {"style_level", "03"}, {"text", "x"}},
        {{"lines", {"第一行", "第二行"}}, {"style_level", "02"}},
        {{"line_chars", {9}}},
        "not an object"}},
      {"favorite_selection", nullptr},
      {"generation_plan", {{"material_plan", {{"items", {{"a", 1}}}, {"kind", "x"}}}, {"line_timeline_file", "t.json"}}},
      {"material_plan", {{"items", Json::array({1})}}},
  };
  // The path has blanks and a tab around it; the answer below must name the trimmed one.
  const auto answer = save(analysis, "  " + analysis_file().string() + "\t");
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body, (Json{{"ok", true},
                               {"analysis_file", analysis_file().string()},
                               {"subtitle_plan_file", (output() / "subtitle_plan.json").string()},
                               {"material_plan_file", (output() / "material_plan.json").string()}}));

  const Json saved = file_json("video_template_analysis.json");
  // Lines are trimmed, and the empty one and the number are dropped. The text is rebuilt from what
  // remains, so "old" disappears. line_chars counts characters, not bytes: four for 你好世界, which
  // takes twelve bytes in UTF-8.
  EXPECT_EQ(saved["title"], (Json{{"lines", {"你好世界"}}, {"text", "你好世界"}, {"line_chars", {4}}}));
  const Json& subs = saved["subtitles"];
  // Without lines, the trimmed text becomes the single line.
  EXPECT_EQ(subs[0], (Json{{"text", "只有正文"}, {"lines", {"只有正文"}}, {"line_chars", {4}}}));
  // Level "03" joins the lines without a separator, replacing the given "x"; level "02" below
  // takes just the first line, while both lines are kept in the list.
  EXPECT_EQ(subs[1]["text"], "第一行第二行");
  EXPECT_EQ(subs[1]["lines"], (Json{"第一行", "第二行"}));
  EXPECT_EQ(subs[2]["text"], "第一行");
  // The stale count of 9 must not survive: with no lines, the list of counts is empty as well.
  EXPECT_EQ(subs[3], (Json{{"text", ""}, {"lines", Json::array()}, {"line_chars", Json::array()}}));
  EXPECT_EQ(subs[4], "not an object");
  // The plan inside the analysis receives the normalised values, not the ones sent. A null
  // favorite_selection is copied too, but subtitle_strategy, which the analysis lacks, is not
  // added.
  EXPECT_EQ(saved["generation_plan"]["title"], saved["title"]);
  EXPECT_EQ(saved["generation_plan"]["subtitles"], subs);
  EXPECT_TRUE(saved["generation_plan"]["favorite_selection"].is_null());
  EXPECT_FALSE(saved["generation_plan"].contains("subtitle_strategy"));
  // Generic JSON: every object's keys come out sorted.
  EXPECT_EQ(read_file(analysis_file()), saved.dump(2) + "\n");

  const Json subtitle_plan = file_json("subtitle_plan.json");
  EXPECT_EQ(subtitle_plan["kind"], "subtitle_plan");
  EXPECT_EQ(subtitle_plan["schema_version"], 1);
  EXPECT_EQ(subtitle_plan["source"], "video_template_analysis");
  // This name is taken from generation_plan, since the analysis has none at its top level.
  EXPECT_EQ(subtitle_plan["line_timeline_file"], "t.json");
  EXPECT_EQ(subtitle_plan["subtitles"], subs);
  // Unlike the embedded plan, the separate file has both keys in any event: null stands for a null
  // value as well as for a missing one.
  EXPECT_TRUE(subtitle_plan["favorite_selection"].is_null());
  EXPECT_TRUE(subtitle_plan["subtitle_strategy"].is_null());
  const Json material = file_json("material_plan.json");
  // Two material plans compete here, and the one in generation_plan wins over the top-level one
  // with its [1]. Its items may be an object and are kept as such, while its kind "x" is
  // overwritten.
  EXPECT_EQ(material, (Json{{"items", {{"a", 1}}}, {"kind", "material_plan"}, {"schema_version", 1},
                            {"source", "video_template_analysis"}, {"updated_at", 1760000000}}));
  EXPECT_EQ(subtitle_plan["updated_at"], 1760000000);
}

TEST_F(SaveAnalysisTest, PlanSourcesAndDefaults) {
  write_file(analysis_file(), "{}");
  struct Case {
    const char* name;
    Json analysis;
    Json subtitles;       // of subtitle_plan.json
    Json material_items;  // of material_plan.json
    Json analysis_after;  // the saved analysis, when it matters
  };
  // A null analysis is accepted and saved as null, with empty lists in both plans. Where subtitles
  // is a string, the list in generation_plan is used and the analysis stays as sent. In the last
  // case the title is normalised, but without a subtitles list generation_plan keeps its title of
  // 0.
  const std::vector<Case> cases = {
      {"null analysis", nullptr, Json::array(), Json::array(), nullptr},
      {"subtitles from the plan when the analysis has no list",
       {{"subtitles", "x"}, {"generation_plan", {{"subtitles", {"p"}}}}}, Json{"p"}, Json::array(),
       {{"subtitles", "x"}, {"generation_plan", {{"subtitles", {"p"}}}}}},
      {"own material plan with object items", {{"material_plan", {{"items", {{"k", 1}}}}}}, Json::array(),
       Json{{"k", 1}}, {{"material_plan", {{"items", {{"k", 1}}}}}}},
      {"title only, plan untouched",
       {{"title", {{"lines", {" a "}}}}, {"generation_plan", {{"title", 0}}}}, Json::array(), Json::array(),
       {{"title", {{"lines", {"a"}}, {"text", "a"}, {"line_chars", {1}}}}, {"generation_plan", {{"title", 0}}}}},
  };
  // The cases share one set of files, so each save must fully replace what the previous case left
  // behind.
  for (const auto& c : cases) {
    const auto answer = save(c.analysis, analysis_file().string());
    ASSERT_EQ(answer.status, 200) << c.name << answer.body.dump();
    EXPECT_EQ(file_json("video_template_analysis.json"), c.analysis_after) << c.name;
    EXPECT_EQ(file_json("subtitle_plan.json")["subtitles"], c.subtitles) << c.name;
    EXPECT_EQ(file_json("material_plan.json")["items"], c.material_items) << c.name;
  }
  EXPECT_EQ(read_file(analysis_file()).back(), '\n');
}

TEST_F(SaveAnalysisTest, LinkedAnalysisIsWrittenWhereItLies) {
  write_file(analysis_file(), "{}");
  const fs::path link_dir = root() / "elsewhere";
  fs::create_directories(link_dir);
  fs::create_symlink(analysis_file(), link_dir / "video_template_analysis.json");
  const auto answer = save(Json{{"a", 1}}, (link_dir / "video_template_analysis.json").string());
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  // The answer names the files really written, not names beside the link.
  const fs::path real = fs::canonical(output());
  // The expected paths are built from the canonical folder because the temporary root may itself
  // be reached through a link.
  EXPECT_EQ(answer.body["analysis_file"], (real / "video_template_analysis.json").string());
  EXPECT_EQ(answer.body["subtitle_plan_file"], (real / "subtitle_plan.json").string());
  EXPECT_EQ(answer.body["material_plan_file"], (real / "material_plan.json").string());
  // Renaming a finished file onto the link's own path would replace the link with a regular file
  // and leave the real analysis stale, so the link is resolved before writing.
  EXPECT_TRUE(fs::is_symlink(link_dir / "video_template_analysis.json"));
  EXPECT_EQ(file_json("video_template_analysis.json"), (Json{{"a", 1}}));
  EXPECT_TRUE(fs::exists(output() / "subtitle_plan.json"));
  // The plans belong beside the real file, not beside the link.
  EXPECT_FALSE(fs::exists(link_dir / "subtitle_plan.json"));
}

TEST_F(SaveAnalysisTest, WriteFailures) {
  write_file(analysis_file(), "{\"old\":true}");
  // Failing just the commit step lets the earlier steps run, so the test covers the moment when
  // the new content exists but has not yet taken the place of the old.
  set_atomic_write_fault_for_testing([](AtomicWriteStep step) {
    return step == AtomicWriteStep::Commit ? std::make_error_code(std::errc::io_error) : std::error_code();
  });
  auto answer = save(Json{{"new", 1}}, analysis_file().string());
  EXPECT_EQ(answer.status, 400);
  EXPECT_TRUE(answer.body["error"].get<std::string>().starts_with("写入分析文件失败：")) << answer.body.dump();
  EXPECT_EQ(read_file(analysis_file()), "{\"old\":true}");
  // The second half needs real writes again; its failure comes from the file system.
  set_atomic_write_fault_for_testing({});

  // A folder occupies the name of the first plan, so writing that file fails after the analysis
  // has been saved.
  fs::create_directories(output() / "subtitle_plan.json");
  answer = save(Json{{"new", 1}}, analysis_file().string());
  EXPECT_EQ(answer.status, 400);
  EXPECT_TRUE(answer.body["error"].get<std::string>().starts_with("写入分层计划失败：写入文件失败："))
      << answer.body.dump();
  // There is no rollback: the analysis is written first and stays saved although the answer is
  // 400. The subtitle plan comes next, and its failure stops the save before the material plan.
  EXPECT_EQ(file_json("video_template_analysis.json"), (Json{{"new", 1}}));
  EXPECT_FALSE(fs::exists(output() / "material_plan.json"));
}

TEST_F(SaveAnalysisTest, ConcurrentSavesLeaveOneWholeAnalysis) {
  write_file(analysis_file(), "{}");
  std::vector<Json> analyses;
  for (int i = 0; i < 20; ++i) {
    Json subtitles = Json::array();
    // Many subtitles carrying their version number make the files large, so a mixture of two saves
    // would show up in the comparison.
    for (int j = 0; j < 200; ++j) subtitles.push_back({{"text", "第" + std::to_string(i) + "版字幕" + std::to_string(j)}});
    analyses.push_back({{"version", i}, {"subtitles", subtitles}});
  }
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector does not move, and each thread writes its own
  // element; no lock is needed.
  std::vector<int> statuses(analyses.size());
  for (std::size_t i = 0; i < analyses.size(); ++i) {
    // The index is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([&, i] { statuses[i] = save(analyses[i], analysis_file().string()).status; });
  }
  for (auto& t : threads) t.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
  // Any of the saves may finish last, so the version found in the file selects the analysis to
  // compare with. It must be normalised like the saved one, since saving adds lines and line_chars
  // to each subtitle. Equality then means the file comes whole from one request.
  const Json saved = file_json("video_template_analysis.json");
  const int version = saved["version"].get<int>();
  Json expected = analyses[static_cast<std::size_t>(version)];
  normalize_analysis_text(expected);
  EXPECT_EQ(saved, expected);
}

}  // namespace
}  // namespace kanvo::video_template_library
