/*
 * Runs the video template analysis and checks the JSON document or error text that comes back.
 * Most tests hand analyze_local_video_template a preset folder, either a fixture from the source
 * tree or one written into a temporary directory, together with a slug and a name. The others call
 * single steps with inline JSON or plain paths: choosing the main draft, marking slots, computing
 * the duration and naming a folder. Small helpers reduce a document to ids or texts, so that a
 * test compares only what it is about.
 */
#include "video_template_analysis/video_template_analyzer.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/hashing.h"
#include "base/path_name.h"
#include "support/small_stack_thread.h"
#include "support/draft_generator.h"
#include "support/temp_app_dir.h"
#include "video_template_analysis/analysis_document.h"
#include "support/inline_json.h"
#include "support/older_markup.h"
#include "video_template_analysis/text_fixtures.h"

namespace kanvo::video_template_analysis {
namespace {

namespace fs = std::filesystem;
using testing::json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Built from the KANVO_SOURCE_DIR macro, so a golden update writes into that tree and not into a
// temporary directory.
const fs::path kFixtures = fs::path(KANVO_SOURCE_DIR) / "tests" / "video_template_analysis" / "fixtures";
// Each name is both a folder under kFixtures and the stem of its golden file, so a new entry needs
// the two together. The concurrency test walks the same list.
constexpr const char* kGoldenPresets[] = {"opening_title", "nested_reference", "nested_promotion", "no_text",
                                          "older_markup"};

// The added newline is part of the golden files, which are compared byte for byte.
std::string pretty(const Json& value) { return to_pretty(value) + "\n"; }

// The document as its readers see it: through its text (the fixed slot lists are held as text
// until written).
Json read_back(const Result<Json>& document) { return json(to_compact(*document)); }

// The second run happens in the same process, so a result that depends on state left by the first
// shows up as a difference.
TEST(VideoTemplateAnalyzerTest, GoldenDocumentsTwiceInARow) {
  for (const char* name : kGoldenPresets) {
    const fs::path golden = kFixtures / (std::string(name) + ".golden.json");
    for (int run = 0; run < 2; ++run) {
      auto document = analyze_local_video_template(kFixtures / name, name, std::string("模板 ") + name);
      ASSERT_TRUE(document) << name << ": " << document.error();
      // With the variable set, run 0 replaces the golden file and is then compared with its own
      // output. Such a run proves only that run 1 repeats run 0, so the changed files have to be
      // read by a person.
      if (std::getenv("KANVO_UPDATE_GOLDEN") != nullptr && run == 0) write_file(golden, pretty(*document));
      EXPECT_EQ(pretty(*document), read_file(golden)) << name << " run " << run;
    }
  }
}

// Ids of the slots a document lists, by list.
std::multiset<std::string> ids_in(const Json& list, const char* nested = nullptr) {
  // A multiset keeps duplicates, so a slot listed twice fails the comparison; a set would hide it.
  // Order is not checked here.
  std::multiset<std::string> out;
  for (const Json& entry : list) {
    // With `nested`, the list holds groups and the ids sit one level lower, in the array of that
    // name.
    if (nested != nullptr) {
      for (const Json& v : entry.at(nested)) {
        out.insert(v.at("material_id").get<std::string>());
        // A paired second-language line has no entry of its own in the group; it hangs inside its
        // main variant and is counted from there.
        if (v.contains("secondary_variant")) out.insert(v["secondary_variant"].at("material_id").get<std::string>());
      }
    } else {
      out.insert(entry.at("material_id").get<std::string>());
    }
  }
  return out;
}

TEST(VideoTemplateAnalyzerTest, EveryTextSegmentIsListedOnce) {
  auto document = analyze_local_video_template(kFixtures / "opening_title", "opening_title", "x");
  ASSERT_TRUE(document) << document.error();
  const Json d = read_back(document);
  EXPECT_EQ(ids_in(d["title_slots"]), (std::multiset<std::string>{"title_main", "title_sub"}));
  // en0 to en2 are found through the secondary_variant of main variants. The same three ids are
  // expected again in secondary_subtitle below, so "once" holds within a list and not across these
  // two views.
  EXPECT_EQ(ids_in(d["subtitle_style_groups"], "variants"),
            (std::multiset<std::string>{"sub1", "sub2", "sub3", "sub4", "sub5", "en0", "en1", "en2"}));
  EXPECT_EQ(ids_in(d["excluded_subtitle_style_groups"], "variants"), (std::multiset<std::string>{"cap0", "cap1"}));
  EXPECT_EQ(ids_in(d["secondary_subtitle"]["variants"]), (std::multiset<std::string>{"en0", "en1", "en2"}));
  // The title card the subtitle track gave up is not in the chosen group, so it stays fixed.
  EXPECT_EQ(ids_in(d["excluded_title_slots"]), (std::multiset<std::string>{"sub0"}));
  // The slot must carry its reason as well as appear in the list, since readers can tell fixed
  // slots apart only by that field.
  EXPECT_EQ(d["excluded_title_slots"][0]["exclude_reason"], "fixed_content");
  EXPECT_EQ(ids_in(d["excluded_media_slots"]), (std::multiset<std::string>{"v1", "img1"}));
  EXPECT_EQ(d["resources"], json(R"(["Bgm.mp3","clip.mp4","img/a.png"])"));
  // The extra caption group ends at 23 500 ms and never counts; 16 000 000 µs is read as µs.
  EXPECT_EQ(d["duration_ms"], 16000);
  // First key, last key and key count together catch a field that is added, dropped or renamed at
  // either end without comparing the whole document.
  EXPECT_EQ(d.begin().key(), "duration_ms");
  EXPECT_EQ(std::prev(d.end()).key(), "title_template_duration_mode");
  EXPECT_EQ(d.size(), 18u);
}

// Texts of the variants of `groups`, in order: `key` of each variant, or of each
// secondary variant when `secondary`.
std::vector<std::string> variant_texts(const Json& groups, const char* key, bool secondary = false) {
  // A vector keeps the document's order, so unlike ids_in this also checks how groups and variants
  // are sorted. Variants without a secondary one are skipped, which can make the secondary list
  // shorter than the main one.
  std::vector<std::string> out;
  for (const Json& group : groups) {
    for (const Json& v : group.at("variants")) {
      if (!secondary) out.push_back(v.at(key).get<std::string>());
      else if (v.contains("secondary_variant")) out.push_back(v["secondary_variant"].at(key).get<std::string>());
    }
  }
  return out;
}

TEST(VideoTemplateAnalyzerTest, OlderMarkupIsReadAsItsWords) {
  auto document = analyze_local_video_template(kFixtures / "older_markup", "older_markup", "旧版");
  ASSERT_TRUE(document) << document.error();
  const Json& d = *document;
  EXPECT_EQ(kanvo::testing::markup_left_in(d), std::nullopt);
  ASSERT_EQ(d["title_slots"].size(), 1u);
  EXPECT_EQ(d["title_slots"][0]["sample_text"], "三招学会\n剪辑");
  EXPECT_EQ(d["title_slots"][0]["original_text"], "三招学会\n剪辑");
  // Four characters before the line break and two after it make 6: the break itself is not
  // counted, and the count is in characters, not bytes.
  EXPECT_EQ(d["title_slots"][0]["sample_chars"], 6);
  // The cue without words is no slot; the JSON cue keeps its own brackets.
  // Variants run shortest first, then by start.
  const std::vector<std::string> main = {"欢迎来到频道", "今天聊聊剪辑", "三个实用技巧", "[第五句] 字幕", "[注] 节奏最重要"};
  // Comparing ordered vectors checks the sorting along with the words. sample_text and
  // original_text must both be free of markup.
  EXPECT_EQ(variant_texts(d["subtitle_style_groups"], "sample_text"), main);
  EXPECT_EQ(variant_texts(d["subtitle_style_groups"], "original_text"), main);
  // Only three of the five main variants have an English partner; the other two add nothing to
  // this list.
  EXPECT_EQ(variant_texts(d["subtitle_style_groups"], "sample_text", true),
            (std::vector<std::string>{"Welcome to the channel", "Let's talk editing", "Three useful tips"}));
  EXPECT_EQ(d["secondary_subtitle"]["language_hint"], "en");
  EXPECT_EQ(d["secondary_subtitle"]["enabled"], true);
}

TEST(VideoTemplateAnalyzerTest, PromotedTitlesAreNumberedInTheirFinalOrder) {
  auto document = analyze_local_video_template(kFixtures / "nested_promotion", "p", "p");
  ASSERT_TRUE(document) << document.error();
  const Json& titles = (*document)["title_slots"];
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0]["material_id"], "c0");
  // Numbers start at 1 and follow the position in title_slots, so they have to be given after
  // promotion and sorting are done.
  EXPECT_EQ(titles[0]["index"], 1);
  EXPECT_EQ(titles[1]["material_id"], "c1");
  EXPECT_EQ(titles[1]["index"], 2);
  EXPECT_EQ(titles[1]["start_ms"], 500);
  EXPECT_EQ(titles[1]["duration_ms"], 3500);
  EXPECT_EQ(titles[1]["nested_compound_title"], true);
  // The entries of the excluded list are text until the document is written, so their ids can be
  // read only after read_back. title_slots above needs no such step.
  EXPECT_EQ(ids_in(read_back(document)["excluded_title_slots"]), (std::multiset<std::string>{"late"}));
}

// A preset folder holding `draft` as its draft file.
fs::path preset_with(const fs::path& dir, std::string_view draft) {
  // Callers pass folders that do not exist yet, so write_file has to create the parents. The
  // string_view carries its length, which lets a draft contain a NUL byte. Returning the folder
  // allows the call to stand inside a case table.
  write_file(dir / "preset_draft" / "draft_content.json", draft);
  return dir;
}

TEST(VideoTemplateAnalyzerTest, RefusesDraftsItCannotRead) {
  TempDir tmp;
  const std::string missing(kMissingDraftMessage);
  const fs::path no_draft = tmp.path() / "no_draft";
  fs::create_directories(no_draft);
  const fs::path folder_draft = tmp.path() / "folder_draft";
  // Here the draft's name exists but belongs to a directory, so a bare existence check would not
  // be enough.
  fs::create_directories(folder_draft / "preset_draft" / "draft_content.json");
  const fs::path fifo_draft = tmp.path() / "fifo_draft";
  fs::create_directories(fifo_draft / "preset_draft");
  // Opening a FIFO for reading blocks until a writer appears, and none does. The analyzer must
  // look at the file type before it opens the file, or this test hangs instead of failing.
  ASSERT_EQ(mkfifo((fifo_draft / "preset_draft" / "draft_content.json").c_str(), 0600), 0);
  const fs::path dangling = tmp.path() / "dangling";
  fs::create_directories(dangling / "preset_draft");
  // The link itself exists while its target is never created, so this must be reported like a
  // missing draft.
  fs::create_symlink(tmp.path() / "nowhere.json", dangling / "preset_draft" / "draft_content.json");

  struct Case {
    fs::path dir;
    std::string message_prefix;
  };
  // Byte positions count from 0. In the latin1 case {"name":"caf takes up bytes 0 to 11, so the
  // bad byte is number 12; after {"a":1} it is number 7. For a bad sequence of several bytes the
  // position is that of its first byte. The explicit length 4 in the after_nul case keeps the
  // bytes from the NUL onwards, which a plain C string would lose.
  const std::vector<Case> cases = {
      {no_draft, missing},
      {tmp.path() / "absent", missing},
      {folder_draft, missing},
      {fifo_draft, missing},
      {dangling, missing},
      {preset_with(tmp.path() / "broken", "{\"materials\":"), "解析视频模板 draft_content.json 失败："},
      {preset_with(tmp.path() / "empty", ""), "解析视频模板 draft_content.json 失败："},
      {preset_with(tmp.path() / "latin1", "{\"name\":\"caf\xe9\"}"),
       "读取视频模板 draft_content.json 失败：第 12 字节不是有效的 UTF-8"},
      // Every byte is checked, also where a parser would stop: behind a NUL, outside strings,
      // in a surrogate's encoding, in an overlong form.
      {preset_with(tmp.path() / "after_nul", std::string("{}\0\xff", 4)),
       "读取视频模板 draft_content.json 失败：第 3 字节不是有效的 UTF-8"},
      {preset_with(tmp.path() / "outside", "{\"a\":1}\xff"),
       "读取视频模板 draft_content.json 失败：第 7 字节不是有效的 UTF-8"},
      {preset_with(tmp.path() / "surrogate", "[\"\xed\xa0\x80\"]"),
       "读取视频模板 draft_content.json 失败：第 2 字节不是有效的 UTF-8"},
      {preset_with(tmp.path() / "overlong", "[\"\xc0\xaf\"]"),
       "读取视频模板 draft_content.json 失败：第 2 字节不是有效的 UTF-8"},
  };
  for (const Case& c : cases) {
    const auto result = analyze_local_video_template(c.dir, "slug", "name");
    ASSERT_FALSE(result) << c.dir;
    // Only the start is compared, because a parse error may go on with the parser's own details.
    EXPECT_TRUE(result.error().starts_with(c.message_prefix)) << c.dir << ": " << result.error();
    // The missing-draft message has no variable part, so it must match in full.
    if (c.message_prefix == missing) {
      EXPECT_EQ(result.error(), missing);
    }
  }
}

TEST(VideoTemplateAnalyzerTest, ReadsThroughLinksAndAcceptsAnyJson) {
  TempDir tmp;
  const fs::path linked = tmp.path() / "linked";
  fs::create_directories(linked / "preset_draft");
  // The counterpart of the dangling link above: a link to a regular file is followed and read as
  // the draft.
  fs::create_symlink(kFixtures / "no_text" / "preset_draft" / "draft_content.json",
                     linked / "preset_draft" / "draft_content.json");
  auto via_link = analyze_local_video_template(linked, "linked", "n");
  ASSERT_TRUE(via_link) << via_link.error();
  EXPECT_EQ((*via_link)["excluded_media_slots"].size(), 1u);

  // A draft that is valid JSON but no object is not an error. It gives a full document with empty
  // lists, duration 0 and portrait orientation.
  auto array = analyze_local_video_template(preset_with(tmp.path() / "array", "[1,2]"), "s", "n");
  ASSERT_TRUE(array) << array.error();
  for (const char* key : {"title_slots", "excluded_title_slots", "excluded_media_slots", "resources",
                          "subtitle_style_groups", "title_occupancies"}) {
    EXPECT_EQ((*array)[key], Json::array()) << key;
  }
  EXPECT_EQ((*array)["duration_ms"], 0);
  EXPECT_EQ((*array)["orientation"], "portrait");
}

TEST(VideoTemplateAnalyzerTest, FindsTheManifestByTheFolderName) {
  TempDir tmp;
  const std::string draft = R"({"materials":{}})";
  const fs::path named = preset_with(tmp.path() / "named", draft);
  write_file(named / "named.json", R"({"width":1920,"height":1080,"rough_cut_duration":1234})");
  // A decoy: if the slug were preferred to the folder name, the result would be portrait with
  // duration 0 instead of landscape with 1234.
  write_file(named / "slug.json", R"({"width":1080,"height":1920})");
  // The folder name is not valid UTF-8, so it cannot serve as a manifest name and slug.json is
  // used instead. The two files disagree on orientation, and only slug.json gives the 77. This
  // needs a file system that accepts such bytes in names.
  const fs::path odd = preset_with(tmp.path() / "odd\xff", draft);
  write_file(odd / "odd\xff.json", R"({"width":1920,"height":1080})");
  write_file(odd / "slug.json", R"({"width":1080,"height":1920,"rough_cut_duration":77})");
  const fs::path array = preset_with(tmp.path() / "array", draft);
  // The manifest is found but is an array, so its size and duration are not taken from the element
  // inside; the defaults portrait and 0 remain.
  write_file(array / "array.json", R"([{"width":1920,"height":1080,"rough_cut_duration":5}])");

  struct Case {
    fs::path dir;
    const char* orientation;
    std::uint64_t duration;
  };
  // A trailing "/" or "/." must not change the folder's name, or named.json would not be found.
  const Case cases[] = {
      {named, "landscape", 1234},
      {fs::path(named.string() + "/"), "landscape", 1234},
      {fs::path(named.string() + "/."), "landscape", 1234},
      {odd, "portrait", 77},
      {array, "portrait", 0},
  };
  for (const Case& c : cases) {
    auto document = analyze_local_video_template(c.dir, "slug", "n");
    ASSERT_TRUE(document) << c.dir << ": " << document.error();
    EXPECT_EQ((*document)["orientation"], c.orientation) << c.dir;
    EXPECT_EQ((*document)["duration_ms"], c.duration) << c.dir;
    EXPECT_EQ((*document)["template_slug"], "slug");
  }
}

TEST(PathNameTest, NamesTheLastMeaningfulComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
  };
  // Trailing slashes and "." components are dropped before the last name is taken. There is no
  // name for "..", the root, an empty path, a lone "." or bytes that are not UTF-8; the manifest
  // lookup above meets that last case with its odd folder. An extension stays part of the name.
  const Case cases[] = {
      {"a/b", "b"},     {"a/b/", "b"},       {"a/b/.", "b"},     {"a/b/./", "b"},    {"/x/P//", "P"},
      {"b", "b"},       {"a/..", std::nullopt}, {"/", std::nullopt}, {"", std::nullopt}, {".", std::nullopt},
      {"a/\xff", std::nullopt}, {"a/b.c", "b.c"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_final_name(c.path), c.name) << c.path;
}

// A root draft with the given `materials.drafts` entries and root text when asked.
TEST(MainDraftTest, ChoosesRootReferencedOrBusiestDraft) {
  // Builds a draft with n texts, t0 to t(n-1), and one text track with a segment for each, so the
  // number of texts and the number of placed texts are both n.
  const auto texts = [](int n) {
    std::string materials = R"({"materials":{"texts":[)";
    std::string segments;
    for (int i = 0; i < n; ++i) {
      materials += std::string(i ? "," : "") + R"({"id":"t)" + std::to_string(i) + R"(","content":"字"})";
      segments += std::string(i ? "," : "") + R"({"material_id":"t)" + std::to_string(i) + R"("})";
    }
    return materials + R"(]},"tracks":[{"type":"text","segments":[)" + segments + "]}]}";
  };
  struct Case {
    const char* name;
    std::string root;
    const char* path;
  };
  // Text in the root wins even over a nested draft with five texts. Next comes an entry referenced
  // by a segment, even if its draft is empty and another has three texts; " a " matches the
  // reference "a", so surrounding spaces do not count. Without a reference the draft with the most
  // text wins, and 3 against 3 goes to the later one. An entry counts as having a draft when the
  // key is present, even with null. If nothing qualifies, the root is taken.
  const std::vector<Case> cases = {
      {"root text over richer nested drafts",
       R"({"materials":{"texts":[{"id":"r","content":"R"}],"drafts":[{"id":"a","draft":)" + texts(5) +
           R"(}]},"tracks":[{"type":"text","segments":[{"material_id":"r"}]}]})",
       "root"},
      {"3 and 3: the later", R"({"materials":{"drafts":[{"id":"a","draft":)" + texts(3) + R"(},{"id":"b","draft":)" +
                                 texts(3) + "}]}}",
       "root.drafts[1]"},
      {"4 and 3: the first", R"({"materials":{"drafts":[{"id":"a","draft":)" + texts(4) + R"(},{"id":"b","draft":)" +
                                 texts(3) + "}]}}",
       "root.drafts[0]"},
      {"a referenced entry without text",
       R"({"materials":{"drafts":[{"id":"x","draft":{}},{"id":" a ","draft":{}},{"id":"b","draft":)" + texts(3) +
           R"(}]},"tracks":[{"segments":[{"extra_material_refs":["b ","a"]}]}]})",
       "root.drafts[1]"},
      {"a referenced entry without draft is passed over",
       R"({"materials":{"drafts":[{"id":"a"},{"id":"b","draft":null}]},"tracks":[{"segments":[{"extra_material_refs":["a"]}]}]})",
       "root.drafts[1]"},
      {"no entry with a draft", R"({"materials":{"drafts":[{"id":"a"},{"id":"b"}]}})", "root"},
      {"empty drafts", R"({"materials":{"drafts":[]}})", "root"},
      {"drafts not an array", R"({"materials":{"drafts":{"id":"a","draft":{}}}})", "root"},
      {"not a draft", "[]", "root"},
  };
  for (const Case& c : cases) {
    const Json root = json(c.root);
    const MainDraft main = select_video_template_main_draft(root);
    EXPECT_EQ(main.draft_path, c.path) << c.name;
    ASSERT_NE(main.draft, nullptr);
    if (main.draft_path == "root") {
      // For the root the result points at the caller's own object, not at a copy, so `root` has to
      // outlive `main`.
      EXPECT_EQ(main.draft, &root) << c.name;
    }
  }
}

TEST(AnalysisDocumentTest, MarksCountEveryEntryButChangeOnlyObjects) {
  std::vector<Json> entries = {json(R"({"index":7})"), json("5"), json(R"({})"), json("null")};
  // The index is the position in the whole list, counted from 1. The object in third place gets 3
  // although the 5 before it is left alone, and an index already there, such as 7, is overwritten.
  mark_slot_list(entries, false);
  EXPECT_EQ(to_compact(Json(entries)), R"([{"enabled":false,"index":1},5,{"enabled":false,"index":3},null])");
  std::vector<Json> groups = {json(R"({"variants":[{},3,{"enabled":false}]})"), json(R"({"variants":{}})"), json("2")};
  // Enabling reaches both the group and its variants and overrides an earlier false. Entries that
  // are not objects, and a `variants` that is not an array, are left as they are.
  enable_subtitle_style_groups(groups);
  EXPECT_EQ(to_compact(Json(groups)),
            R"([{"enabled":true,"variants":[{"enabled":true},3,{"enabled":true}]},{"enabled":true,"variants":{}},2])");
}

TEST(AnalysisDocumentTest, DurationFromTheTextsOrTheRoughCut) {
  // The computed duration is the latest end over titles and variants. The valid title ends at 1000
  // + 3000 = 4000 and the valid variant at 60000 + 1000 = 61000, so 61000 is expected; the
  // malformed entries must neither raise it nor cause a failure.
  const std::vector<Json> titles = {json(R"({"start_ms":1000,"duration_ms":3000})"),
                                    json(R"({"start_ms":-1,"duration_ms":2.5})"), json("3")};
  const std::vector<Json> groups = {json(R"({"variants":[{"start_ms":60000,"duration_ms":1000},7]})"),
                                    json(R"({"variants":"none"})")};
  struct Case {
    const char* name;
    const char* manifest;
    std::uint64_t expected;
  };
  // A rough cut is read as microseconds once it is more than 20 times the computed duration. The
  // limit is 20 * 61000 = 1220000: that value is kept, while 1220001 is divided by 1000 and cut
  // down to 1220. Only non-negative integers in an object manifest are accepted; otherwise the
  // computed 61000 stands.
  const Case cases[] = {
      {"computed", "{}", 61000},
      {"60000 kept", R"({"rough_cut_duration":60000})", 60000},
      {"microseconds converted", R"({"rough_cut_duration":60000000})", 60000},
      {"20 times kept", R"({"rough_cut_duration":1220000})", 1220000},
      {"one more converted", R"({"rough_cut_duration":1220001})", 1220},
      {"a float ignored", R"({"rough_cut_duration":15000.0})", 61000},
      {"a text ignored", R"({"rough_cut_duration":"15000"})", 61000},
      {"a negative ignored", R"({"rough_cut_duration":-1})", 61000},
      {"an array manifest", R"([{"rough_cut_duration":5}])", 61000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(video_template_duration_ms(titles, groups, json(c.manifest)), c.expected) << c.name;
  }
  // With no texts the computed duration is 0 and there is nothing to compare with, so even a large
  // rough cut is kept unconverted.
  EXPECT_EQ(video_template_duration_ms({}, {}, json(R"({"rough_cut_duration":2500000})")), 2500000u);
  EXPECT_EQ(video_template_duration_ms({}, {}, json("{}")), 0u);
  // 20 times this start is 18446744073709551620, just past the largest 64-bit value. A product
  // that wrapped would come to 4 and turn the rough cut into microseconds, so the limit must be
  // worked out without overflow.
  const std::vector<Json> huge = {json(R"({"start_ms":922337203685477581,"duration_ms":0})")};
  EXPECT_EQ(video_template_duration_ms(huge, {}, json(R"({"rough_cut_duration":18446744073709551615})")),
            18446744073709551615u);
  // Start plus duration stops at the largest 64-bit value; wrapping would give 4.
  const std::vector<Json> saturated = {json(R"({"start_ms":18446744073709551615,"duration_ms":5})")};
  EXPECT_EQ(video_template_duration_ms(saturated, {}, json("{}")), 18446744073709551615u);
}

TEST(VideoTemplateAnalyzerTest, ConcurrentAnalysesAgree) {
  // The reference results are made before any thread starts. They are dereferenced unchecked, so
  // the presets in kGoldenPresets must all be ones the analyzer accepts.
  std::vector<std::string> sequential;
  for (const char* name : kGoldenPresets) {
    sequential.push_back(to_compact(*analyze_local_video_template(kFixtures / name, name, name)));
  }
  // Both vectors get their full size here, because `run` takes its loop bound from out.size() and
  // assigns by index. Each thread writes only to its own vector, so the analyzer is the only code
  // the two share.
  std::vector<std::string> a(std::size(kGoldenPresets));
  std::vector<std::string> b(std::size(kGoldenPresets));
  const auto run = [](std::vector<std::string>& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Repeating each preset makes it more likely that the two threads are inside the analyzer at
      // the same time.
      for (int repeat = 0; repeat < 5; ++repeat) {
        out[i] = to_compact(*analyze_local_video_template(kFixtures / kGoldenPresets[i], kGoldenPresets[i],
                                                          kGoldenPresets[i]));
      }
    }
  };
  // std::thread copies its arguments, so std::ref is needed to let `run` write into the vectors of
  // this test.
  std::thread first(run, std::ref(a));
  std::thread second(run, std::ref(b));
  // Both threads must be joined before the vectors are read.
  first.join();
  second.join();
  EXPECT_EQ(a, sequential);
  EXPECT_EQ(b, sequential);
}

// Shapes against the title steps, at sizes where a step growing with the square of the input
// would stall: what is checked is the outcome, the time is the benchmark's.
TEST(VideoTemplateAnalyzerTest, LargeTitleShapesFinish) {
  TempDir tmp;
  // 40,000 texts opening the video, none ending with another: the winner stands alone, with
  // the most words and then the longest slot.
  const fs::path opening =
      preset_with(tmp.path() / "opening", to_compact(kanvo::testing::opening_texts_draft(40000, 40)));
  auto titles = analyze_local_video_template(opening, "o", "o");
  ASSERT_TRUE(titles) << titles.error();
  ASSERT_EQ((*titles)["title_slots"].size(), 1u);
  EXPECT_EQ((*titles)["title_slots"][0]["material_id"], "t39999");
  // One winner and 39,999 excluded slots add up to the 40,000 texts, so none is lost.
  EXPECT_EQ((*titles)["excluded_title_slots"].size(), 39999u);
  // The whole documents, too large to keep as files, by digest: work on speed changes no byte.
  EXPECT_EQ(sha256_hex(to_pretty(*titles)), "7197b664f3320295c85b2fb396cfc8b45db4e946ed770d605f8a6f873061e826");

  // 2,000 compound clips with an opening text each, named 400,000 times: the clip placed
  // longest gives the title, the first path among equals.
  const fs::path nested =
      preset_with(tmp.path() / "nested", to_compact(kanvo::testing::nested_titles_draft(2000, 4000, 100)));
  auto promoted = analyze_local_video_template(nested, "n", "n");
  ASSERT_TRUE(promoted) << promoted.error();
  ASSERT_EQ((*promoted)["title_slots"].size(), 1u);
  const Json& title = (*promoted)["title_slots"][0];
  EXPECT_EQ(title["material_id"], "c1900");
  // The number in the path is the entry's place in materials.drafts, counted from 0, and here it
  // matches the number in the id.
  EXPECT_EQ(title["draft_path"], "root.drafts[1900]");
  EXPECT_EQ(title["duration_ms"], 1019);
  EXPECT_EQ((*promoted)["excluded_title_slots"].size(), 2000u);
  EXPECT_EQ(sha256_hex(to_pretty(*promoted)), "5196c8d98f9d0c6546e241076aa0c834436c3d96bcb50b02c81d3d9d6af7a3be");
}

TEST(VideoTemplateAnalyzerTest, AnalysesTheDeepestAcceptedNestingOnASmallStack) {
  // The nesting limit is found by trying, so the test follows the parser's limit instead of
  // repeating it. The loop ends at the deepest chain that parse_json accepts, and depth + 1 is
  // then the first one refused.
  std::size_t depth = 0;
  while (parse_json(test::nested_text_chain(depth + 1)).has_value()) ++depth;
  TempDir tmp;
  const fs::path deepest = preset_with(tmp.path() / "deepest", test::nested_text_chain(depth));
  const fs::path too_deep = preset_with(tmp.path() / "too_deep", test::nested_text_chain(depth + 1));
  // Both results start as failures, so if the lambda never ran, the "not run" text would fail the
  // checks below.
  Result<Json> accepted = fail(std::string("not run"));
  Result<Json> refused = fail(std::string("not run"));
  // With 256 KiB of stack, a step that used a sizeable frame for each nesting level could
  // overflow. The lambda only stores results in outer variables, so run_with_stack must not return
  // before it has finished; all checks follow on the test's own thread.
  testing::run_with_stack(256 * 1024, [&] {
    accepted = analyze_local_video_template(deepest, "d", "d");
    refused = analyze_local_video_template(too_deep, "d", "d");
  });
  ASSERT_TRUE(accepted) << accepted.error();
  const Json fixed = read_back(accepted)["excluded_title_slots"];
  ASSERT_EQ(fixed.size(), 1u);
  // Each level is the only draft of the one above, so a depth of 2 would give
  // root.drafts[0].drafts[0]. The full path shows that the text was found at the very bottom.
  std::string path = "root";
  for (std::size_t i = 0; i < depth; ++i) path += ".drafts[0]";
  EXPECT_EQ(fixed[0]["draft_path"], path);
  EXPECT_EQ((*accepted)["title_slots"], Json::array());
  // One level more must come back as an ordinary parse error, also on the small stack, and not end
  // the process.
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("解析视频模板 draft_content.json 失败：")) << refused.error();
}

}  // namespace
}  // namespace kanvo::video_template_analysis
