/*
 * Tests the AI preset library below the app data folder, from its two index files to the preset
 * copies beside them. A save writes the caller's document to index.json and derives from it a
 * reduced index for agents, and the loads read back what is on disk. Caching copies a preset
 * folder into the library, and analysis reads a manifest from a folder. The last test chains the
 * same operations as commands, feeding the answer of one into the next, so there the order of
 * calls matters.
 */
#include "preset_library/ai_presets.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "shell/ai_preset_index.h"
#include "support/preset_fixture.h"
#include "support/temp_app_dir.h"
#include "support/run_tool.h"

namespace kanvo::preset_library {
namespace {

namespace fs = std::filesystem;
using testing::make_preset_folder;
using testing::PresetFolderSpec;
using testing::read_file;
using testing::write_file;

class AiPresetsTest : public testing::TempAppDirTest {
 protected:
  // The copies and both index files share this folder, which is why a preset may not be named
  // after either index.
  fs::path library() const { return app_data() / "ai-presets"; }
  // Call it after a successful save, since the save is what writes this file.
  Json agent_index() const { return parse_json(read_file(library() / "ai-preset-index.json")).value(); }
  // Builds a preset without cover or preview, so that a test which looks for them sees only the
  // files it added itself.
  fs::path preset(const fs::path& parent, const std::string& folder) const {
    PresetFolderSpec spec;
    spec.folder_name = folder;
    spec.cover = false;
    spec.preview = false;
    return make_preset_folder(parent, spec);
  }
};

// ---- The index files ----

TEST_F(AiPresetsTest, SavingWritesTheIndexAsGivenAndTheAgentsShare) {
  // One document to save and what the agents' index must hold afterwards.
  struct Case {
    const char* label;
    Json index;
    Json agent_ids;      // enabled_preset_ids, sorted
    Json agent_presets;  // the preset_id of each agent entry, in order
  };
  // The two lists are filtered separately. The enabled id "ghost" stays although no entry has it,
  // while an entry needs a string id that is enabled: "off" is not enabled, one entry has no id,
  // and the number 7 is dropped from both lists.
  const std::vector<Case> cases = {
      {"an array", Json::array({1, 2}), Json::array(), Json::array()},
      {"a string", "text", Json::array(), Json::array()},
      {"null", nullptr, Json::array(), Json::array()},
      {"an object without the arrays", Json{{"schema_version", 2}}, Json::array(), Json::array()},
      {"an enabled id without an entry",
       parse_json(R"({"enabled_preset_ids":["a","ghost"],"presets":[{"preset_id":"a"}]})").value(),
       Json::array({"a", "ghost"}), Json::array({"a"})},
      {"entries not enabled, without an id, or with an id of another type",
       parse_json(R"({"enabled_preset_ids":["a",7,"b"],
                      "presets":[{"preset_id":"off"},{"name":"no id"},{"preset_id":7},{"preset_id":"b"}]})")
           .value(),
       Json::array({"a", "b"}), Json::array({"b"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto saved = save_local_ai_preset_index(c.index);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    // Read back: the document itself when it is JSON of any kind.
    EXPECT_EQ(parse_json(read_file(library() / "index.json")).value(), c.index);
    // The file ends in a line break, which the parsed comparison above would not notice.
    EXPECT_TRUE(read_file(library() / "index.json").ends_with("\n"));
    // A save answers with what a fresh read gives, so the caller can go on with the answer.
    EXPECT_EQ(*saved, shell::read_local_ai_preset_index());
    const Json agents = agent_index();
    Json ids = agents["enabled_preset_ids"];
    // The order of the enabled ids is left open, so they are sorted before the comparison. The
    // entries below are not sorted and must keep the order they were given in.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.agent_ids);
    Json presets = Json::array();
    for (const Json& entry : agents["presets"]) presets.push_back(entry["preset_id"]);
    EXPECT_EQ(presets, c.agent_presets);
  }
}

TEST_F(AiPresetsTest, AgentEntriesHoldExactlyTheirKeysWithDefaults) {
  // The entry has only an id, a name and a key the agents do not know. The unknown "extra" must
  // disappear and each key left out must still be present with a default.
  const Json index = {{"schema_version", 2},
                      {"enabled_preset_ids", {"p"}},
                      {"presets", {{{"preset_id", "p"}, {"name", "标题"}, {"extra", true}}}}};
  ASSERT_TRUE(save_local_ai_preset_index(index).has_value());
  const Json entry = agent_index()["presets"][0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : entry.items()) keys.push_back(key);
  std::vector<std::string> expected = {"preset_id",     "name",          "preset_path",       "cover_path",
                                       "preview_path",  "style_level",   "slot_count",        "slot_max_chars",
                                       "duration_ms",   "orientation",   "tags",              "ai_editing_ready",
                                       "category_ids",  "subtitle_position", "subtitle_style_type"};
  // Only the expected list is sorted, so the comparison also relies on the saved object giving its
  // keys in alphabetical order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(entry["category_ids"], Json::array({"default"}));
  EXPECT_EQ(entry["subtitle_position"], "unspecified");
  EXPECT_EQ(entry["subtitle_style_type"], "unspecified");
  EXPECT_TRUE(entry["cover_path"].is_null());
  EXPECT_EQ(entry["name"], "标题");
}

TEST_F(AiPresetsTest, TheOlderIndexGoesWithTheFirstSave) {
  // The content of the old file does not matter here, only that a save removes it.
  write_file(library() / "subtitle-preset-index.json", "{}");
  ASSERT_TRUE(save_local_ai_preset_index(Json::object()).has_value());
  EXPECT_FALSE(fs::exists(library() / "subtitle-preset-index.json"));
  // The second save finds no old file to remove, which must not count as an error.
  const auto again = save_local_ai_preset_index(Json{{"presets", Json::array()}});
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, (Json{{"presets", Json::array()}}));
}

TEST_F(AiPresetsTest, LoadsAnswerAnEmptyObjectForWhatTheyCannotRead) {
  // Nothing has been written yet, so a missing file is the first case; the cut-off and malformed
  // files below are the second. Both give the same empty object, so a caller cannot tell them
  // apart.
  EXPECT_EQ(shell::read_local_ai_preset_index(), Json::object());
  EXPECT_EQ(load_local_favorite_preset_index(), Json::object());
  write_file(library() / "index.json", "{\"presets\":[");
  // The favourites have an index of their own under "presets", apart from the AI preset library.
  write_file(app_data() / "presets" / "index.json", "{broken");
  EXPECT_EQ(shell::read_local_ai_preset_index(), Json::object());
  EXPECT_EQ(load_local_favorite_preset_index(), Json::object());
  const Json favourites = {{"schema_version", 1}, {"default_group_id", "g"}, {"groups", Json::array()}};
  // Once the file is readable its content comes back unchanged, which shows that the empty answers
  // came from the bad content and not from a wrong path.
  write_file(app_data() / "presets" / "index.json", favourites.dump());
  EXPECT_EQ(load_local_favorite_preset_index(), favourites);
}

TEST_F(AiPresetsTest, AReaderNeverMeetsAHalfWrittenIndex) {
  // The first save comes before the reader starts. Without it the reader could find no file, get
  // an empty object and count that as a bad read.
  ASSERT_TRUE(save_local_ai_preset_index(Json{{"n", -1}, {"presets", Json::array()}}).has_value());
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      const Json read = shell::read_local_ai_preset_index();
      // A load turns an unreadable file into an empty object instead of an error, so a torn write
      // shows up here as a missing "n" or "presets".
      if (!read.is_object() || !read.contains("n") || !read.contains("presets")) ++bad;
    }
  });
  for (int n = 0; n < 1000; ++n) {
    Json index = {{"n", n}, {"presets", Json::array()}};
    // The number of entries runs from 0 to 6 and starts again, so the file keeps growing and
    // shrinking. Save 6 writes six entries and save 7 none, a step at which overwriting in place
    // could leave old bytes behind the new ones.
    for (int i = 0; i < n % 7; ++i) index["presets"].push_back({{"preset_id", std::to_string(i)}});
    ASSERT_TRUE(save_local_ai_preset_index(index).has_value());
  }
  // The reader loops until this is set, so it must come before the join or the join would never
  // return.
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

// ---- Copies and analyses ----

TEST_F(AiPresetsTest, CachingCopiesThePresetUnderItsCleanedName) {
  const fs::path source = root() / "src";
  // A preset folder to cache and either the error or the answer expected for it.
  struct Case {
    const char* label;
    std::string folder;
    std::optional<std::string> preset_name;
    std::vector<std::string> covers;  // extensions of cover files named after the folder
    std::string error;                // empty: cached
    std::string name;
    std::string copy;
    std::string cover;  // extension of the answered cover; empty: null
  };
  // The preset name changes only the shown name: "字幕 A" is still copied to "named". A blank one
  // counts as absent. Among cover files jpeg goes before jpg and jpg before png, whatever order
  // they were written in. The reserved index names are refused in any case, as
  // "AI-Preset-Index.json" shows.
  const std::vector<Case> cases = {
      {"a blank preset name", "plain", "  ", {}, "", "plain", "plain", ""},
      {"a given name", "named", "字幕 A", {"mp4"}, "", "字幕 A", "named", ""},
      {"jpg over png", "twoimg", std::nullopt, {"png", "jpg"}, "", "twoimg", "twoimg", "jpg"},
      {"jpeg over both", "threeimg", std::nullopt, {"png", "jpg", "jpeg"}, "", "threeimg", "threeimg", "jpeg"},
      {"a name ending in a blank", "trail ", std::nullopt, {"png"}, "", "trail", "trail", "png"},
      {"two dots in a row", "a..b", std::nullopt, {}, "重点字幕预设名称无效。", "", "", ""},
      {"a backslash", "a\\b", std::nullopt, {}, "重点字幕预设名称无效。", "", "", ""},
      {"only blanks", "   ", std::nullopt, {}, "重点字幕预设名称无效。", "", "", ""},
      {"the index's own name", "index.json", std::nullopt, {}, "重点字幕预设名称无效。", "", "", ""},
      {"the agents' index name", "AI-Preset-Index.json", std::nullopt, {}, "重点字幕预设名称无效。", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = preset(source, c.folder);
    // The cover files carry the folder's name as it stands, blanks included.
    for (const std::string& ext : c.covers) write_file(folder / (c.folder + "." + ext), ext);
    // A trailing separator keeps names that end in blanks out of the trimming.
    const auto cached = cache_local_preset_as_ai_preset(folder.string() + "/", c.preset_name);
    // A refused name has no further fields to compare, so the case ends here.
    if (!c.error.empty()) {
      ASSERT_FALSE(cached.has_value());
      EXPECT_EQ(cached.error(), c.error);
      continue;
    }
    ASSERT_TRUE(cached.has_value()) << cached.error();
    EXPECT_EQ(cached->name, c.name);
    EXPECT_EQ(cached->preset_path, (library() / c.copy).string());
    EXPECT_TRUE(fs::is_directory(library() / c.copy / "preset_draft"));
    if (c.cover.empty()) {
      EXPECT_EQ(cached->cover_path, std::nullopt);
    } else {
      // The copy's folder is named by the trimmed name, but the files inside keep theirs: for
      // "trail " the cover is "trail/trail .png".
      EXPECT_EQ(cached->cover_path, (library() / c.copy / (c.folder + "." + c.cover)).string());
    }
    // Only an mp4 named after the folder gives a preview. The "named" case has one and no image,
    // so it answers a preview and no cover.
    const bool has_preview = std::find(c.covers.begin(), c.covers.end(), "mp4") != c.covers.end();
    EXPECT_EQ(cached->preview_path.has_value(), has_preview);
  }

  // No preset_draft; the copy itself: nothing copied, its own path answered.
  fs::create_directories(source / "empty");
  const auto refused = cache_local_preset_as_ai_preset((source / "empty").string(), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kNotAPresetDirMessage);
  // Uses the copy that the first case of the loop left in the library. If caching a copy onto
  // itself deleted and rebuilt the folder, the marker would be gone.
  write_file(library() / "plain" / "marker", "m");
  // The blanks around this path are trimmed because it has no trailing separator to shield them.
  const auto itself = cache_local_preset_as_ai_preset("  " + (library() / "plain").string() + " ", std::nullopt);
  ASSERT_TRUE(itself.has_value()) << itself.error();
  EXPECT_EQ(itself->preset_path, (library() / "plain").string());
  EXPECT_TRUE(fs::exists(library() / "plain" / "marker"));
}

TEST_F(AiPresetsTest, AnalysisReadsTheManifestByPresetNameThenFolderName) {
  const fs::path folder = preset(root() / "src", "folder");
  // Each manifest has its own shape, 1920 by 1080 for the folder's and 1080 by 1920 for the
  // others, so the orientation in the answer shows which one was used.
  write_file(folder / "folder.json", R"({"name":"from folder","width":1920,"height":1080})");
  write_file(folder / "Shown.json", R"({"name":"from preset name","width":1080,"height":1920})");
  write_file(folder / "Broken.json", "{not json");
  // This lies one level above the preset, exactly where "../outside" would lead, so following that
  // name would answer portrait instead of landscape.
  write_file(root() / "src" / "outside.json", R"({"name":"outside","width":1080,"height":1920})");

  struct Case {
    const char* label;
    std::optional<std::string> preset_name;
    std::string orientation;  // tells which manifest was read
  };
  // The name is trimmed before the lookup, so " Shown " finds Shown.json. A manifest that exists
  // but cannot be parsed is not replaced by the folder's: "Broken" answers portrait, not the
  // landscape of folder.json.
  const std::vector<Case> cases = {
      {"no preset name: the folder's", std::nullopt, "landscape"},
      {"a preset name with its own manifest", " Shown ", "portrait"},
      {"a preset name without one: the folder's", "Other", "landscape"},
      // Not JSON, though the folder's is: only the name stands in.
      {"a preset-name manifest that is not JSON", "Broken", "portrait"},
      // A name that climbs out is no file name: the folder's manifest.
      {"a name that climbs out", "../outside", "landscape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto analysis = analyze_ai_preset_from_dir(folder.string(), c.preset_name);
    ASSERT_TRUE(analysis.has_value()) << analysis.error();
    EXPECT_EQ((*analysis)["orientation"], c.orientation);
    // The slug comes from the folder in each case, whichever manifest was read.
    EXPECT_EQ((*analysis)["slug"], "folder");
  }
  // The parent holds a preset folder but is not one itself, and the search does not go down into
  // it.
  const auto refused = analyze_ai_preset_from_dir((root() / "src").string(), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kNotAPresetDirMessage);
}

// ---- As a new user meets it: the five commands through the dispatcher ----

TEST_F(AiPresetsTest, RoundTripThroughTheCommands) {
  // Each call runs the command tool anew with its arguments as JSON text, so whatever one command
  // leaves for the next has to be on disk.
  const auto invoke = [](const std::string& name, const Json& args) {
    return testing::run_tool(KANVO_INVOKE_PATH, {name, args.dump()});
  };
  const testing::JianyingTree tree = testing::make_jianying_tree(root());
  // The clip lies in the shared resources outside the preset folder, and the draft refers to it by
  // relative path. The copy has to bring it along under its own Resources folder to be usable
  // alone.
  write_file(tree.resources / "clips" / "shared.mp4", "shared clip");
  PresetFolderSpec spec;
  spec.folder_name = "fancy";
  spec.draft_text = testing::preset_draft_text({{"clips/shared.mp4", ""}});
  const fs::path folder = make_preset_folder(tree.combination, spec);

  const auto cached = invoke("cache_local_preset_as_ai_preset", {{"presetDir", folder.string()}});
  ASSERT_EQ(cached.exit_code, 0) << cached.output;
  const Json copy = parse_json(cached.output).value();
  EXPECT_EQ(copy["name"], "fancy");
  EXPECT_EQ(copy["preset_path"], (library() / "fancy").string());
  EXPECT_EQ(copy["cover_path"], (library() / "fancy" / "fancy.jpg").string());
  EXPECT_EQ(read_file(library() / "fancy" / "Resources" / "clips" / "shared.mp4"), "shared clip");

  // Analyses the copy, not the source. It has no manifest named after the given preset name, so
  // the folder's is used and the slug stays "fancy".
  const auto analysed = invoke("analyze_ai_preset_from_dir", {{"presetDir", copy["preset_path"]}, {"presetName", "花字"}});
  ASSERT_EQ(analysed.exit_code, 0) << analysed.output;
  const Json analysis = parse_json(analysed.output).value();
  EXPECT_EQ(analysis["slug"], "fancy");

  // Built from the two earlier answers, so the saved entry points at the real copy and carries the
  // slot count found in it.
  const Json index = {{"schema_version", 2},
                      {"enabled_preset_ids", {"fancy-id"}},
                      {"presets",
                       {{{"preset_id", "fancy-id"},
                         {"name", "花字"},
                         {"preset_path", copy["preset_path"]},
                         {"slot_count", analysis["slot_count"]},
                         {"category_ids", {"titles"}}}}}};
  const auto saved = invoke("save_local_ai_preset_index", {{"index", index}});
  ASSERT_EQ(saved.exit_code, 0) << saved.output;
  EXPECT_EQ(parse_json(saved.output).value(), index);
  const auto loaded = invoke("load_local_ai_preset_index", Json::object());
  ASSERT_EQ(loaded.exit_code, 0) << loaded.output;
  EXPECT_EQ(parse_json(loaded.output).value(), index);
  const auto favourites = invoke("load_local_favorite_preset_index", Json::object());
  ASSERT_EQ(favourites.exit_code, 0) << favourites.output;
  // Only the first two characters are compared, so a line break after the object does no harm.
  EXPECT_EQ(favourites.output.substr(0, 2), "{}");

  const Json agents = agent_index();
  EXPECT_EQ(agents["kind"], "ai_preset_index");
  ASSERT_EQ(agents["presets"].size(), 1u);
  // Six keys were given or fewer, yet the agents' entry has its full set of fifteen, the rest
  // filled with defaults.
  EXPECT_EQ(agents["presets"][0].size(), 15u);
  // A given category list takes the place of the default one.
  EXPECT_EQ(agents["presets"][0]["category_ids"], Json::array({"titles"}));
  EXPECT_EQ(agents["presets"][0]["preset_path"], copy["preset_path"]);

  // A present null is a value: written as given.
  const auto null_saved = invoke("save_local_ai_preset_index", {{"index", nullptr}});
  ASSERT_EQ(null_saved.exit_code, 0) << null_saved.output;
  EXPECT_EQ(read_file(library() / "index.json"), "null\n");
}

}  // namespace
}  // namespace kanvo::preset_library
