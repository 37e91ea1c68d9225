/*
 * Checks how a subtitle preset's draft JSON and manifest are turned into a metadata record. The
 * CollectSubtitlePresetStats tests hand a parsed draft to collect_subtitle_preset_stats and
 * compare the lists and flags it fills. The AnalyzeSubtitlePresetTest tests write a draft into a
 * temporary preset folder and compare what analyze_subtitle_preset returns for it. Drafts are
 * mostly pasted together as JSON text from seg and text_material, where a shared material id ties
 * a segment to its text. A record comes in two shapes: the fallback for an unreadable draft has no
 * subtitle_position, the full record has one.
 */
#include "preset_library/subtitle_preset.h"

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"

namespace kanvo::preset_library {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// A segment of the material `id` at `start` lasting `duration` (µs), with `y` when given.
std::string seg(std::string_view id, std::uint64_t start, std::uint64_t duration, std::string_view y = "") {
  // `y` goes in as raw JSON, so -0.5 becomes a number while "\"0.5\"" becomes a string, which lets
  // a case hold a mistyped position. When it is empty the segment has no `clip` key at all.
  // Doubled braces are fmt escapes for single ones.
  std::string clip = y.empty() ? "" : fmt::format(R"(,"clip":{{"transform":{{"x":0,"y":{}}}}})", y);
  return fmt::format(R"({{"material_id":"{}","target_timerange":{{"start":{},"duration":{}}}{}}})", id, start, duration,
                     clip);
}

// `content` is a JSON string that itself holds JSON, so the inner quotes stay escaped in the
// output. `text` is pasted in unescaped and must hold no quote or backslash. `extra` has to begin
// with a comma, since it follows the last field directly.
std::string text_material(std::string_view id, std::string_view text, std::string_view extra = "") {
  return fmt::format(R"({{"id":"{}","content":"{{\"text\":\"{}\"}}"{}}})", id, text, extra);
}

// Gathers the output arguments of one call so a case can compare them together. `texts` come out
// sorted by start time, while `ends` keep the order in which the segments are stored, so the two
// lists don't match index by index.
struct Collected {
  std::vector<std::string> texts;
  std::vector<std::uint64_t> ends;
  std::vector<std::string> fonts;
  SubtitlePresetStats stats;
};

Collected collect(const Json& draft) {
  Collected c;
  collect_subtitle_preset_stats(draft, c.texts, c.ends, c.fonts, c.stats);
  return c;
}

// The draft goes in as text, and the other fields are the exact lists expected from it, order
// included. `positions` is compared with the list inside the stats.
struct CollectCase {
  const char* label;
  std::string draft;
  std::vector<std::string> texts;
  std::vector<std::uint64_t> ends;
  std::vector<std::string> fonts;
  std::vector<double> positions;
};

// The order of the expected lists matters: texts are sorted within a draft by start in whole
// milliseconds, and a nested draft's results are appended after those of the draft around it
// rather than merged by time.
TEST(CollectSubtitlePresetStats, WalksTracksSegmentsAndNestedDrafts) {
  // Start and duration are rounded apart and then added: 1'000'000 and 2'999'500 µs give 1000 +
  // 3000 = 4000 ms. The largest times show it too: each half becomes 18446744073709552, so the sum
  // is 36893488147419104, where rounding the sum would end in 103. Starts of 1'000'400, 999'600
  // and 1'000'000 µs all become 1000 ms, so storage order decides between them. Negative or
  // fractional JSON numbers count as 0, which is why the segment with -5000 and 1500.0 adds no
  // end.
  const std::vector<CollectCase> cases = {
      {"times round to milliseconds, halves upwards; short lengths add no end",
       R"({"materials":{"texts":[)" + text_material("t", "好") + R"(]},"tracks":[{"type":"text","segments":[)" +
           seg("t", 1'000'000, 2'999'500) + "," + seg("t", 0, 400) + "," + seg("t", 1'499, 500) + R"(]}]})",
       {"好", "好", "好"}, {4000, 2}, {}, {}},
      {"segments of every track count for the ends, texts only on text tracks",
       R"({"materials":{"texts":[)" + text_material("t", "文") + R"(]},"tracks":[{"type":"video","segments":[)" +
           seg("t", 0, 5'000'000, "0.9") + R"(]},{"type":"Text","segments":[)" + seg("t", 0, 1'000'000, "-0.5") +
           R"(]},{"segments":[)" + seg("t", 0, 9'000'000) + R"(]}]})",
       {"文"}, {5000, 1000, 9000}, {}, {-0.5}},
      {"equal starts: earlier track first, then earlier segment",
       R"({"materials":{"texts":[)" + text_material("a", "甲") + "," + text_material("b", "乙") + "," +
           text_material("c", "丙") + "," + text_material("d", "丁") + R"(]},"tracks":[)" +
           R"({"type":"text","segments":[)" + seg("d", 2'000'000, 1000) + "," + seg("c", 1'000'400, 1000) + "," +
           seg("b", 999'600, 1000) + R"(]},{"type":"text","segments":[)" + seg("a", 1'000'000, 1000) + "]}]}",
       {"丙", "乙", "甲", "丁"}, {2001, 1001, 1001, 1001}, {}, {}},
      {"blank or missing texts give no sample, their positions still count",
       R"({"materials":{"texts":[)" + text_material("blank", " \u3000 ") + R"(,{"id":"  "},{"id":"n","name":"  名字  "}]},)"
       R"("tracks":[{"type":"text","segments":[)" + seg("blank", 0, 1000, "0.25") + "," + seg("missing", 0, 1000, "1") +
           "," + seg("n", 0, 1000, "\"0.5\"") + R"(,{"material_id":5,"clip":{"transform":{"y":-1}}}]}]})",
       {"名字"}, {1, 1, 1}, {}, {0.25, 1.0, -1.0}},
      {"fonts trimmed, distinct, title before name, in order of the sorted texts",
       R"({"materials":{"texts":[)" + text_material("a", "一", R"(,"font_title":" 黑体 ","font_name":"宋体")") + "," +
           text_material("b", "二", R"(,"font_title":"宋体","font_name":"  ")") + "," +
           text_material("c", "三", R"(,"font_name":"Arial","font_title":7)") + R"(]},"tracks":[{"type":"text","segments":[)" +
           seg("b", 2000, 1000) + "," + seg("c", 3000, 1000) + "," + seg("a", 1000, 1000) + "]}]}",
       {"一", "二", "三"}, {3, 4, 2}, {"黑体", "宋体", "Arial"}, {}},
      {"nested drafts follow the main draft, depth first, on their own time line",
       R"({"materials":{"texts":[)" + text_material("m", "主") + R"(],"drafts":[)" +
           R"({"draft":{"materials":{"texts":[)" + text_material("x", "一层") + R"(],"drafts":[{"draft":{"materials":{"texts":[)" +
           text_material("y", "二层") + R"(]},"tracks":[{"type":"text","segments":[)" + seg("y", 0, 1000) +
           R"(]}]}}]},"tracks":[{"type":"text","segments":[)" + seg("x", 0, 2000) + R"(]}]}},)" +
           R"({"id":"no draft key"},{"draft":{"tracks":[{"type":"text","segments":[)" + seg("m", 0, 7000) +
           R"(]}]}},{"draft":{"materials":{"texts":[)" + text_material("z", "兄弟") +
           R"(]},"tracks":[{"type":"text","segments":[)" + seg("z", 0, 3000) + R"(]}]}}]},)" +
           R"("tracks":[{"type":"text","segments":[)" + seg("m", 5'000'000, 1'000'000) + "]}]}",
       {"主", "一层", "二层", "兄弟"}, {6000, 2, 1, 3}, {}, {}},
      {"a draft without materials adds nothing",
       R"({"tracks":[{"type":"text","segments":[)" + seg("t", 0, 5'000'000, "0.5") + "]}]}", {}, {}, {}, {}},
      {"largest times do not wrap; numbers beyond 64 bits read as 0",
       R"({"materials":{},"tracks":[{"segments":[)" + seg("t", 18446744073709551615u, 18446744073709551615u) + "," +
           seg("t", 0, 0) + R"(,{"target_timerange":{"start":100000000000000000000,"duration":2000}},)" +
           R"({"target_timerange":{"start":-5000,"duration":1500.0}}]}]})",
       {}, {36893488147419104u, 2}, {}, {}},
      {"mistyped containers are skipped",
       R"({"materials":{"texts":{"id":"t"},"drafts":{"draft":{}}},"tracks":[5,{"type":"text","segments":"x"},)"
       R"({"type":"text","segments":[null,7,{"target_timerange":null}]}]})",
       {}, {}, {}, {}},
  };
  for (const CollectCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto draft = parse_json(c.draft);
    // A slip in the pasted JSON stops here with the parser's message and the text itself, before
    // the dereference below.
    ASSERT_TRUE(draft.has_value()) << draft.error() << "\n" << c.draft;
    const Collected got = collect(*draft);
    EXPECT_EQ(got.texts, c.texts);
    EXPECT_EQ(got.ends, c.ends);
    EXPECT_EQ(got.fonts, c.fonts);
    EXPECT_EQ(got.stats.positions, c.positions);
  }
}

// Only a non-empty array sets a flag: `"stickers":{"a":1}` leaves has_sticker false. Either
// `effects` or `video_effects` is enough for has_effect, and a nested draft sets the same flags as
// the main one.
TEST(CollectSubtitlePresetStats, FlagsFromAnyDraftAndOnlyForNonEmptyLists) {
  struct FlagCase {
    const char* materials;
    bool animation, effect, sticker, audio;
  };
  for (const FlagCase& c : std::vector<FlagCase>{
           {R"({"material_animations":[],"effects":[],"video_effects":[],"stickers":[],"audios":[]})", false, false, false, false},
           {R"({"material_animations":[{}],"stickers":{"a":1}})", true, false, false, false},
           {R"({"video_effects":[1],"audios":[1]})", false, true, false, true},
           {R"({"effects":[1],"stickers":[1]})", false, true, true, false},
           {R"({"drafts":[{"draft":{"materials":{"stickers":[1]}}}]})", false, false, true, false},
       }) {
    SCOPED_TRACE(c.materials);
    const Collected got = collect(*parse_json(fmt::format(R"({{"materials":{}}})", c.materials)));
    EXPECT_EQ(got.stats.has_animation, c.animation);
    EXPECT_EQ(got.stats.has_effect, c.effect);
    EXPECT_EQ(got.stats.has_sticker, c.sticker);
    EXPECT_EQ(got.stats.has_audio, c.audio);
  }
}

TEST(CollectSubtitlePresetStats, DeepChainOfNestedDraftsIsWalkedWithoutRecursion) {
  Json draft = *parse_json(R"({"materials":{"texts":[)" + text_material("t", "最里面") +
                           R"(]},"tracks":[{"type":"text","segments":[)" + seg("t", 0, 1000) + "]}]}");
  // The chain is built in memory because a draft file nested this deep is answered with the
  // fallback record, as UnreadableDraftsGiveTheFallbackRecord shows, and would never reach the
  // walk. Only the innermost draft has tracks, so its one text and its end of 1 ms prove that the
  // walk got to the bottom.
  for (int level = 0; level < 5000; ++level) {
    Json entry = Json::object();
    // Moving keeps a round from copying the whole chain built so far. `draft` is given a fresh
    // object further down before it is used again.
    entry["draft"] = std::move(draft);
    Json materials = Json::object();
    materials["drafts"] = Json::array();
    materials["drafts"].push_back(std::move(entry));
    draft = Json::object();
    draft["materials"] = std::move(materials);
  }
  const Collected got = collect(draft);
  EXPECT_EQ(got.texts, std::vector<std::string>{"最里面"});
  EXPECT_EQ(got.ends, std::vector<std::uint64_t>{1});
}

class AnalyzeSubtitlePresetTest : public testing::TempAppDirTest {
 protected:
  // Makes a new folder on each call, so drafts within one test don't overwrite each other. With
  // std::nullopt the folder exists but holds no draft; otherwise the bytes are written as they
  // are, valid JSON or not. The bytes are needed only during the call.
  fs::path preset(std::optional<std::string_view> draft_bytes) {
    const fs::path dir = root() / fmt::format("preset{}", ++count_);
    fs::create_directories(dir);
    if (draft_bytes) write_file(dir / "preset_draft" / "draft_content.json", *draft_bytes);
    return dir;
  }
  int count_ = 0;
};

// What remains when the draft can't be used: name, duration and orientation come from the
// manifest, the lists are empty and the flags false. There is no `subtitle_position` key. The text
// is compared byte for byte, so the sorted key order is part of the expectation.
const char* const kFallback =
    R"({"duration_ms":15000,"fonts":[],"has_animation":false,"has_audio":false,"has_effect":false,"has_sticker":false,)"
    R"("name":"字幕 A","orientation":"landscape","preset_type":"subtitle","sample_lengths":[],"sample_texts":[],)"
    R"("schema_version":1,"slot_count":0,"slot_max_chars":[],"slug":"slug-a","style_tags":["字幕预设"],)"
    R"("suggest_duration_ms":15000})";

// One level gives {"materials":{"drafts":[{"draft":{}}]}}. A level opens four containers, and the
// closing part shuts the entry, the array, `materials` and the draft in that order, so 5000 levels
// nest 20,000 containers around the innermost {}.
std::string nested_chain(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += R"({"materials":{"drafts":[{"draft":)";
  text += "{}";
  for (int i = 0; i < levels; ++i) text += "}]}}";
  return text;
}

TEST_F(AnalyzeSubtitlePresetTest, UnreadableDraftsGiveTheFallbackRecord) {
  const Json manifest = *parse_json(R"({"name":"字幕 A","rough_cut_duration":15000,"width":1920,"height":1080})");
  // The cases hold string views, so this string has to outlive the loop below.
  const std::string chain = nested_chain(5000);
  struct Case {
    const char* label;
    std::optional<std::string_view> draft;
  };
  for (const Case& c : std::vector<Case>{{"no draft", std::nullopt},
                                         {"not JSON", "{\"materials\":"},
                                         {"not UTF-8", "{\"materials\":{\"x\":\"\xff\"}}"},
                                         {"5000 nested drafts", chain}}) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(to_compact(analyze_subtitle_preset(preset(c.draft), "slug-a", manifest)), kFallback);
  }
  // A folder in the draft's place is no regular file.
  const fs::path dir = preset(std::nullopt);
  fs::create_directories(dir / "preset_draft" / "draft_content.json");
  EXPECT_EQ(to_compact(analyze_subtitle_preset(dir, "slug-a", manifest)), kFallback);
}

// A duration counts only as a non-negative JSON integer: 15000.0, -1 and "9" all give 0. A name
// that is no string gives way to the slug, and a manifest that is no object acts like an empty
// one. Landscape needs a width greater than the height, so 100 by 100 is portrait; the cover's
// size serves when width and height are absent.
TEST_F(AnalyzeSubtitlePresetTest, ManifestFieldsAndDefaults) {
  struct Case {
    const char* manifest;
    std::uint64_t duration;
    const char* name;
    const char* orientation;
  };
  for (const Case& c : std::vector<Case>{{R"({"rough_cut_duration":15000.0,"name":5})", 0, "slug", "portrait"},
                                         {R"({"rough_cut_duration":-1,"cover_width":300,"cover_height":200})", 0, "slug", "landscape"},
                                         {R"({"rough_cut_duration":"9","name":"名"})", 0, "名", "portrait"},
                                         {R"([1])", 0, "slug", "portrait"},
                                         {R"({"rough_cut_duration":8000,"width":100,"height":100})", 8000, "slug", "portrait"}}) {
    SCOPED_TRACE(c.manifest);
    // Manifest fields must come out the same in both record shapes. The draft "{}" is readable and
    // gives the full record, which the subtitle_position check tells from the fallback.
    for (const bool with_draft : {false, true}) {
      const Json record =
          analyze_subtitle_preset(preset(with_draft ? std::optional<std::string_view>("{}") : std::nullopt), "slug",
                                  *parse_json(c.manifest));
      EXPECT_EQ(record["duration_ms"], c.duration);
      EXPECT_EQ(record["suggest_duration_ms"], c.duration);
      EXPECT_EQ(record["name"], c.name);
      EXPECT_EQ(record["orientation"], c.orientation);
      EXPECT_EQ(record.contains("subtitle_position"), with_draft);
    }
  }
}

TEST_F(AnalyzeSubtitlePresetTest, DraftWithoutMaterialsGivesAnEmptyFullRecord) {
  // The segment would end at 90'000 ms and sit at y 0.5, yet without `materials` neither counts:
  // the duration stays at the manifest's 1200 and the position is unspecified.
  const std::string draft = R"({"tracks":[{"type":"text","segments":[)" + seg("t", 0, 90'000'000, "0.5") + "]}]}";
  const Json record = analyze_subtitle_preset(preset(draft), "s", *parse_json(R"({"rough_cut_duration":1200})"));
  EXPECT_EQ(to_compact(record),
            R"({"duration_ms":1200,"fonts":[],"has_animation":false,"has_audio":false,"has_effect":false,)"
            R"("has_sticker":false,"name":"s","orientation":"portrait","preset_type":"subtitle","sample_lengths":[],)"
            R"("sample_texts":[],"schema_version":1,"slot_count":0,"slot_max_chars":[],"slug":"s",)"
            R"("style_tags":["字幕预设"],"subtitle_position":"unspecified","suggest_duration_ms":1200})");
}

// One text segment per given text, all on one text track at y.
std::string draft_with_texts(const std::vector<std::string>& texts, std::string_view y = "", std::string_view extra = "") {
  std::string materials;
  std::string segments;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string id = fmt::format("t{}", i);
    materials += (i ? "," : "") + text_material(id, texts[i]);
    // Segments follow one another without a gap, so the i-th ends at i + 1 seconds and n texts
    // last n * 1000 ms.
    segments += (i ? "," : "") + seg(id, i * 1'000'000, 1'000'000, y);
  }
  return fmt::format(R"({{"materials":{{"texts":[{}]{}}},"tracks":[{{"type":"text","segments":[{}]}}]}})", materials,
                     extra, segments);
}

TEST_F(AnalyzeSubtitlePresetTest, LengthsAndStyleTags) {
  struct Case {
    std::vector<std::string> texts;
    std::string extra;  // further buckets of `materials`
    std::vector<std::uint64_t> lengths;
    std::vector<std::string> tags;
  };
  // Only the Chinese characters are counted when a text has some: "a字" gives 1 and "字 幕" gives 2.
  // "abc" has none and still gives 1. One text of at most 6 is enough for the short tag and one of
  // at least 12 for the long tag, so lengths 2 and 12 earn both while 7 and 11 earn neither. Audio
  // adds no tag.
  const std::vector<Case> cases = {
      {{"abc", "字幕", "字 幕", "a字", "一二三四五六七八"}, "", {1, 2, 2, 1, 8}, {"字幕预设", "短字幕"}},
      {{"一二三四五六"}, "", {6}, {"字幕预设", "短字幕"}},
      {{"一二三四五六七八九十一二"}, "", {12}, {"字幕预设", "长字幕"}},
      {{"一二三四五六七", "一二三四五六七八九十一"}, "", {7, 11}, {"字幕预设"}},
      {{"一二", "一二三四五六七八九十一二"}, R"(,"material_animations":[1],"video_effects":[1],"stickers":[1],"audios":[1])",
       {2, 12}, {"字幕预设", "有动画", "有效果", "有贴纸", "短字幕", "长字幕"}},
      {{}, "", {}, {"字幕预设"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tags.back());
    // The empty manifest gives no duration, so duration_ms below has to come from the latest
    // segment end.
    const Json record = analyze_subtitle_preset(preset(draft_with_texts(c.texts, "", c.extra)), "s", Json::object());
    EXPECT_EQ(record["sample_texts"], Json(c.texts));
    EXPECT_EQ(record["sample_lengths"], Json(c.lengths));
    EXPECT_EQ(record["slot_max_chars"], Json(c.lengths));
    EXPECT_EQ(record["slot_count"], c.texts.size());
    EXPECT_EQ(record["style_tags"], Json(c.tags));
    EXPECT_EQ(record["duration_ms"], c.texts.size() * 1000);
  }
}

TEST_F(AnalyzeSubtitlePresetTest, SubtitlePositionFromTheMeanOffset) {
  struct Case {
    std::vector<std::string> ys;
    const char* position;
  };
  // Limits are inclusive: a mean of 0.15 is top, -0.15 is bottom and 0.149 is middle. Offsets 0.5
  // and -0.2 average 0.15, so top; -1 and 0 average -0.5, so bottom. Positive y points up.
  for (const Case& c : std::vector<Case>{{{"0.15"}, "top"},
                                         {{"-0.15"}, "bottom"},
                                         {{"0.149"}, "middle"},
                                         {{"0.5", "-0.2"}, "top"},
                                         {{"-1", "0"}, "bottom"},
                                         {{}, "unspecified"}}) {
    std::string materials;
    std::string segments;
    for (std::size_t i = 0; i < c.ys.size(); ++i) {
      materials += (i ? "," : "") + text_material(fmt::format("t{}", i), "字");
      segments += (i ? "," : "") + seg(fmt::format("t{}", i), 0, 1000, c.ys[i]);
    }
    const std::string draft = fmt::format(R"({{"materials":{{"texts":[{}]}},"tracks":[{{"type":"text","segments":[{}]}}]}})",
                                          materials, segments);
    SCOPED_TRACE(draft);
    EXPECT_EQ(analyze_subtitle_preset(preset(draft), "s", Json::object())["subtitle_position"], c.position);
  }
}

TEST_F(AnalyzeSubtitlePresetTest, AtMostEightFontsInByteOrder) {
  std::string materials;
  std::string segments;
  const std::vector<std::string> fonts = {"Z", "宋体", "B", "A", "黑体", "C", "D", "E", "F"};
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    materials += (i ? "," : "") + text_material(fmt::format("t{}", i), "字", fmt::format(R"(,"font_name":"{}")", fonts[i]));
    // Starts of 0 to 8 µs all round to 0 ms, so the texts keep this order and the fonts are met as
    // Z, 宋体, B and so on.
    segments += (i ? "," : "") + seg(fmt::format("t{}", i), i, 1000);
  }
  const std::string draft =
      fmt::format(R"({{"materials":{{"texts":[{}]}},"tracks":[{{"type":"text","segments":[{}]}}]}})", materials, segments);
  // Sorting comes before the cut to eight. 黑体 sorts last and is dropped, although it was met
  // fifth; cutting first would have lost F, the ninth.
  EXPECT_EQ(analyze_subtitle_preset(preset(draft), "s", Json::object())["fonts"],
            Json({"A", "B", "C", "D", "E", "F", "Z", "宋体"}));
}

TEST_F(AnalyzeSubtitlePresetTest, RealisticPresetMatchesGoldenRecord) {
  const fs::path data = fs::path(KANVO_SOURCE_DIR) / "tests" / "preset_library" / "data" / "subtitle_preset";
  const fs::path dir = preset(read_file(data / "draft_content.json"));
  const Json manifest = *parse_json(read_file(data / "manifest.json"));
  const std::string first = to_compact(analyze_subtitle_preset(dir, "综艺花字", manifest));
  EXPECT_EQ(first, read_file(data / "expected_record.json"));
  // A second run over the same folder must give the same bytes, so analysing a preset may not
  // change what it reads.
  EXPECT_EQ(to_compact(analyze_subtitle_preset(dir, "综艺花字", manifest)), first);
}

}  // namespace
}  // namespace kanvo::preset_library
