/*
 * Runs the folder indexing command on small temporary trees and checks the returned scan counts
 * against the material-cache.json it leaves in the folder. The fixture empties PATH and can put a
 * stub ffprobe in the app's own runtime folder, so video durations and probe failures are scripted
 * and the media files can hold a single letter. A separate table test feeds ffprobe JSON straight
 * to the duration parser. Tests write the tree first, script the stub if they need one, then index
 * and read the cache back.
 */
#include "material_store/sucai_index.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "engine_bridge/runtime_paths.h"
#include "material_store/sucai_db.h"
#include "support/temp_app_dir.h"
#include "store_command_test.h"

namespace kanvo::material_store {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

class SucaiIndexTest : public StoreCommandTest {
 protected:
  void SetUp() override {
    StoreCommandTest::SetUp();
    // With PATH empty, an ffprobe installed on the machine cannot be picked up, which the
    // ffprobe_not_found case depends on.
    path_.emplace("PATH", "");
    log_env_.emplace("KANVO_RUNTIME_STUB_LOG", (root() / "probe.log").string());
  }
  void TearDown() override {
    // Both overrides end before the base class tears down, in the reverse of the order they were
    // set.
    log_env_.reset();
    path_.reset();
    StoreCommandTest::TearDown();
  }

  // The stand-in answers as ffprobe with `mode` (see the stub's modes).
  void stub_ffprobe(const std::string& mode) {
    const fs::path dir = engine_bridge::ffmpeg_runtime_dir();
    fs::create_directories(dir);
    // copy_file throws if the target exists, so the program is copied once and later calls only
    // rewrite the mode file. That lets one test change the answer between runs.
    if (!fs::exists(dir / "ffprobe")) fs::copy_file(KANVO_RUNTIME_STUB, dir / "ffprobe");
    write_file(dir / "ffprobe.mode", mode);
  }

  Json index(const fs::path& folder) {
    return dispatched("index_sucai_classified_directory",
                      Json{{"libraryId", "any"}, {"libraryName", "任意"}, {"rootPath", display_path(folder)}});
  }

  // Optional, so the overrides start in SetUp, after the base class has run, and end in TearDown.
  std::optional<ScopedEnv> path_;
  std::optional<ScopedEnv> log_env_;
};

TEST(SucaiProbeDuration, ReadsTheStreamThenTheFormat) {
  struct Case {
    const char* probe;
    std::optional<double> seconds;
  };
  // Results are rounded to three decimals: 12.3456 gives 12.346. A string in the stream wins even
  // when it is unusable, so "N/A" gives 0.0 and the format's 12.3456 is not tried. A stream
  // duration that is a JSON number, such as 3, is passed over for the format's "4.5". Absent data
  // gives 0.0, while infinity gives no value.
  const std::vector<Case> cases = {
      {R"({"streams":[{}],"format":{"duration":"12.3456"}})", 12.346},
      {R"({"streams":[{"duration":"1.0005"}]})", 1.001},
      {R"({"streams":[{"duration":"2.0004"}],"format":{"duration":"9"}})", 2.0},
      {R"({"streams":[{"duration":"N/A"}],"format":{"duration":"12.3456"}})", 0.0},
      {R"({"streams":[{"duration":3}],"format":{"duration":"4.5"}})", 4.5},
      {R"({"streams":[],"format":{"duration":"+7"}})", 7.0},
      {R"({"streams":[{}],"format":{}})", 0.0},
      {R"([])", 0.0},
      {R"({"format":{"duration":"inf"}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.probe);
    EXPECT_EQ(sucai_probe_duration(parse_json(c.probe).value()), c.seconds);
  }
}

TEST_F(SucaiIndexTest, RefusesBlankAndMissingFolders) {
  write_file(root() / "file.mp4", "v");
  // The first input is a pair of quotes inside spaces, which counts as blank. An existing plain
  // file gets the same message as a missing path, because the root must be a directory.
  for (const auto& [input, message] : std::vector<std::pair<std::string, std::string>>{
           {"  \"\"  ", "已整理素材目录不能为空。"},
           {display_path(root() / "file.mp4"), "已整理素材目录不存在。"},
           {display_path(root() / "nothing"), "已整理素材目录不存在。"}}) {
    const auto answer = call("index_sucai_classified_directory",
                             Json{{"libraryId", ""}, {"libraryName", ""}, {"rootPath", input}});
    ASSERT_FALSE(answer.resolved);
    EXPECT_EQ(answer.message, message);
  }
}

TEST_F(SucaiIndexTest, AnEmptyFolderWritesEmptyArrays) {
  fs::create_directories(root() / "m");
  const Json scan = index(root() / "m")["scan"];
  // The command reports paths with links resolved, so expected paths are built from the canonical
  // folder; a temporary folder reached through a link would not match otherwise.
  const fs::path m = fs::canonical(root() / "m");
  EXPECT_EQ(scan, (Json{{"cache_path", display_path(m / "material-cache.json")},
                        {"inserted_or_changed", 0},
                        {"ok", true},
                        {"root_path", display_path(m)},
                        {"skipped_invalid", 0},
                        {"total", 0}}));
  const Json cache = parse_json(read_file(m / "material-cache.json")).value();
  EXPECT_EQ(cache["author"], "tolvermin");
  EXPECT_EQ(cache["materials"], Json::array());
  EXPECT_EQ(cache["invalid_materials"], Json::array());
  // Indexing works from the folder alone and must not create the database as a side effect.
  EXPECT_FALSE(fs::exists(sucai_db_path()));
}

TEST_F(SucaiIndexTest, IndexesTheTreeInSortedOrderWithTags) {
  const fs::path m = root() / "m";
  write_file(m / "人物/a.mp4", "v");
  write_file(m / "人物/b.PNG", "i");
  write_file(m / "风景/c.mov", "v");
  write_file(m / "x.jpg", "i");
  write_file(m / "notes.txt", "t");
  // The two durations differ on purpose: the 2.5 expected below shows that the stream's value is
  // used and not the format's 3.
  stub_ffprobe(R"(print {"streams":[{"duration":"2.5"}],"format":{"duration":"3"}})");
  const Json scan = index(m)["scan"];
  EXPECT_EQ(scan["total"], 4);
  EXPECT_EQ(scan["inserted_or_changed"], 4);
  const fs::path c = fs::canonical(m);
  const std::string text = read_file(c / "material-cache.json");
  EXPECT_FALSE(text.ends_with("\n"));
  // Checked in the raw text, since 0 and 0.0 compare equal once parsed.
  EXPECT_NE(text.find("\"duration\": 0.0"), std::string::npos);
  const Json cache = parse_json(text).value();
  // Order follows the path bytes, so x.jpg comes before the folders with Chinese names. The tag is
  // the name of the folder holding the file, which makes it "m" for x.jpg at the top. The
  // upper-case PNG counts as an image, and notes.txt is left out of the total of 4.
  const Json expected = Json::array({
      {{"duration", 0.0}, {"full_path", display_path(c / "x.jpg")}, {"material_type", "image"}, {"name", "x.jpg"},
       {"tag", "m"}},
      {{"duration", 2.5}, {"full_path", display_path(c / "人物/a.mp4")}, {"material_type", "video"}, {"name", "a.mp4"},
       {"tag", "人物"}},
      {{"duration", 0.0}, {"full_path", display_path(c / "人物/b.PNG")}, {"material_type", "image"}, {"name", "b.PNG"},
       {"tag", "人物"}},
      {{"duration", 2.5}, {"full_path", display_path(c / "风景/c.mov")}, {"material_type", "video"}, {"name", "c.mov"},
       {"tag", "风景"}},
  });
  EXPECT_EQ(cache["materials"], expected);
  EXPECT_EQ(cache["material_dir"], display_path(c));
  const std::string log = read_file(root() / "probe.log");
  EXPECT_NE(log.find("ffprobe\t-v\terror\t-select_streams\tv:0\t-show_entries\t"
                     "stream=width,height,duration,avg_frame_rate:format=duration\t-of\tjson\t" +
                     (c / "人物/a.mp4").string() + "\n"),
            std::string::npos)
      << log;

  // A second run differs only in update_time.
  Json again = parse_json(read_file(c / "material-cache.json")).value();
  // The first run's cache now lies inside the indexed folder, so equal results also show that the
  // command does not index its own output.
  index(m);
  Json later = parse_json(read_file(c / "material-cache.json")).value();
  again.erase("update_time");
  later.erase("update_time");
  EXPECT_EQ(again, later);
}

TEST_F(SucaiIndexTest, VideosThatCannotBeMeasuredAreInvalidEntries) {
  const fs::path m = root() / "m";
  write_file(m / "a.mp4", "v");
  write_file(m / "b.jpg", "i");
  struct Case {
    std::optional<std::string> mode;  // nothing: no ffprobe at all
    std::string reason;
  };
  // The case without ffprobe must come first, because the stub stays in place once copied. An
  // error text of only white space falls back to a fixed sentence, and other text is trimmed,
  // leaving "bad header".
  const std::vector<Case> cases = {
      {std::nullopt, "ffprobe_not_found"},
      {"exit 1  \\n ", "视频探测失败：ffprobe 未能读取视频信息。"},
      {"exit 2  bad header\\n", "视频探测失败：bad header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    if (c.mode) stub_ffprobe(*c.mode);
    const Json scan = index(m)["scan"];
    // The two counts split the tree: a.mp4 is the invalid entry and b.jpg the inserted one, since
    // an image needs no probe.
    EXPECT_EQ(scan["skipped_invalid"], 1);
    EXPECT_EQ(scan["inserted_or_changed"], 1);
    const Json cache = parse_json(read_file(fs::canonical(m) / "material-cache.json")).value();
    ASSERT_EQ(cache["invalid_materials"].size(), 1u);
    EXPECT_EQ(cache["invalid_materials"][0]["reason"], c.reason);
    EXPECT_FALSE(cache["invalid_materials"][0].contains("duration"));
    EXPECT_EQ(cache["materials"][0]["duration"], 0.0);
  }
  // Here the probe succeeds but its output does not parse. Only the start of the reason is
  // compared, as the parser's own wording follows it.
  stub_ffprobe("print not json");
  index(m);
  const Json cache = parse_json(read_file(fs::canonical(m) / "material-cache.json")).value();
  EXPECT_TRUE(cache["invalid_materials"][0]["reason"].get<std::string>().starts_with("视频探测失败：解析 ffprobe 输出失败："));
}

}  // namespace
}  // namespace kanvo::material_store
