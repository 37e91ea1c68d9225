// Reconnecting the resource paths of an imported cover draft to the template's final folder.
#include "cover_layout_templates/cover_reconnect.h"

#include <gtest/gtest.h>

#include "base/hashing.h"
#include "base/paths.h"
#include "support/temp_app_dir.h"

namespace kanvo::cover_layout_templates {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::write_file;

// Four places matter here: the template being imported, files outside it, the staging folder that
// receives copies, and the final folder that rewritten paths must name. The final folder is never
// created, so a path into it is right before anything exists there.
class CoverReconnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Expected paths are compared as text, so links in the temporary path are resolved first;
    // otherwise one file could have two spellings.
    base_ = fs::canonical(tmp_.path());
    write_file(source() / "Resources" / "a.png", "inside picture");
    write_file(source() / "fonts" / "f.ttf", "inside font");
    fs::create_directories(source() / "clips");
    write_file(outside() / "pic.png", "outside picture");
    write_file(outside() / "noext", "outside clip");
    write_file(outside() / "song.mp3", "outside song");
    write_file(outside() / "f.ttf", "outside font");
    fs::create_directories(staging());
  }

  fs::path source() const { return base_ / "template"; }
  fs::path outside() const { return base_ / "elsewhere"; }
  fs::path staging() const { return base_ / "library" / ".import-t"; }
  fs::path final_dir() const { return base_ / "library" / "t"; }
  std::string in_final(const fs::path& relative) const { return display_path(final_dir() / relative); }
  // The name hashes the path of the file and not its bytes, so a file used twice maps to one copy,
  // while equal files at two paths would get two. The result already starts with Resources/.
  std::string copy_name(const fs::path& file, std::string_view ext) const {
    return "Resources/" + sha256_hex(display_path(file)) + "." + std::string(ext);
  }

  kanvo::testing::TempDir tmp_;
  fs::path base_;
};

TEST_F(CoverReconnectTest, EachKindOfPathInOneDraft) {
  struct Case {
    const char* name;
    Json before;
    Json after;
  };
  const std::string outside_pic = (outside() / "pic.png").string();
  const std::string pic_copy = in_final(copy_name(outside() / "pic.png", "png"));
  // Outside files are copied for photo and video paths and for mask_video_path, but outside audio
  // and fonts keep their original path. A file inside the template is repointed whatever its kind,
  // folders included. Rewritten content comes back compact with sorted keys, so "a" precedes
  // "text"; content that is an array keeps even its spacing.
  const std::vector<Case> cases = {
      {"placeholder", Json{{"path", "##_draftpath_placeholder_##/Resources/a.png"}},
       Json{{"path", in_final("Resources/a.png")}}},
      {"backslashes", Json{{"media_path", "Resources\\a.png"}}, Json{{"media_path", in_final("Resources/a.png")}}},
      {"outside picture", Json{{"type", "photo"}, {"path", outside_pic}}, Json{{"type", "photo"}, {"path", pic_copy}}},
      {"the same picture again", Json{{"mask_video_path", outside_pic}}, Json{{"mask_video_path", pic_copy}}},
      {"outside clip without extension", Json{{"type", "video"}, {"path", (outside() / "noext").string()}},
       Json{{"type", "video"}, {"path", in_final(copy_name(outside() / "noext", "bin"))}}},
      {"outside audio", Json{{"type", "audio"}, {"path", (outside() / "song.mp3").string()}},
       Json{{"type", "audio"}, {"path", (outside() / "song.mp3").string()}}},
      {"outside font on a video", Json{{"type", "video"}, {"font_path", (outside() / "f.ttf").string()}},
       Json{{"type", "video"}, {"font_path", (outside() / "f.ttf").string()}}},
      {"inside font", Json{{"font_path", "fonts/f.ttf"}}, Json{{"font_path", in_final("fonts/f.ttf")}}},
      {"inside folder", Json{{"path", "clips"}}, Json{{"path", in_final("clips")}}},
      {"missing picture with an id", Json{{"path", "gone.png"}, {"resource_id", "r1"}},
       Json{{"path", "gone.png"}, {"resource_id", "r1"}}},
      {"another with an effect id", Json{{"path", "gone2.jpg"}, {"effect_id", "e1"}},
       Json{{"path", "gone2.jpg"}, {"effect_id", "e1"}}},
      {"missing local file", Json{{"path", "notes.txt"}}, Json{{"path", "notes.txt"}}},
      {"content JSON", Json{{"content", R"({"text": "标题", "a": {"path": "Resources\\a.png"}})"}},
       Json{{"content", R"({"a":{"path":")" + in_final("Resources/a.png") + R"("},"text":"标题"})"}}},
      {"content not JSON", Json{{"content", "{plain"}}, Json{{"content", "{plain"}}},
      {"content an array", Json{{"content", "[1, 2]"}}, Json{{"content", "[1, 2]"}}},
      {"empty and non-text paths", Json{{"path", ""}, {"media_path", 3}}, Json{{"path", ""}, {"media_path", 3}}},
      {"nested deeper", Json{{"x", Json::array({Json{{"path", "Resources/a.png"}}})}},
       Json{{"x", Json::array({Json{{"path", in_final("Resources/a.png")}}})}}},
  };
  // All cases share one draft, so the repeated picture meets the copy made for the first one, and
  // the warnings of all cases gather in one set.
  Json draft = Json::array();
  for (const auto& c : cases) draft.push_back(c.before);
  std::set<std::string> warnings;
  const auto done = reconnect_resources(draft, source(), staging(), final_dir(), warnings);
  ASSERT_TRUE(done) << done.error();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(draft[i], cases[i].after);
  }
  // Two cases miss a file but carry an id, and the set folds their equal warnings into one. The
  // missing notes.txt and the audio and fonts left outside add none.
  EXPECT_EQ(warnings, std::set<std::string>{kBuiltInResourceWarning});
  std::vector<std::string> copies;
  // Exactly two copies may exist: the picture, though two cases use it, and the clip, whose
  // missing extension became bin.
  for (const auto& entry : fs::directory_iterator(staging() / "Resources")) copies.push_back(entry.path().filename());
  std::sort(copies.begin(), copies.end());
  std::vector<std::string> expected = {fs::path(copy_name(outside() / "pic.png", "png")).filename(),
                                       fs::path(copy_name(outside() / "noext", "bin")).filename()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(copies, expected);
  // The draft names the final folder, but the bytes must be in staging, here spelled out as the
  // sibling of the final folder.
  EXPECT_EQ(kanvo::testing::read_file(final_dir().parent_path() / ".import-t" / copy_name(outside() / "pic.png", "png")),
            "outside picture");
}

TEST_F(CoverReconnectTest, MissingMediaWithoutAnIdentifierFails) {
  Json draft{{"materials", {{"videos", Json::array({Json{{"type", "video"}, {"path", "clips/gone.mp4"}}})}}}};
  std::set<std::string> warnings;
  const auto done = reconnect_resources(draft, source(), staging(), final_dir(), warnings);
  ASSERT_FALSE(done);
  // A relative path is resolved against the template folder, and the message shows that full path.
  // Unlike gone.png above, this video has no resource_id or effect_id to fall back on, so the
  // whole import fails.
  EXPECT_EQ(done.error(), "封面模板缺少资源文件：" + display_path(source() / "clips/gone.mp4"));
  // An outside folder named by a media path counts as missing.
  Json folder{{"type", "photo"}, {"path", outside().string()}};
  const auto outside_folder = reconnect_resources(folder, source(), staging(), final_dir(), warnings);
  ASSERT_FALSE(outside_folder);
  EXPECT_EQ(outside_folder.error(), "封面模板缺少资源文件：" + display_path(outside()));
}

TEST_F(CoverReconnectTest, AnArchiveCannotPickLocalFiles) {
  Json draft{{"type", "photo"}, {"path", (outside() / "pic.png").string()}};
  const Json before = draft;
  std::set<std::string> warnings;
  // The same photo is copied under the default mode. With LeaveAsIs the call still succeeds, but
  // the path stays untouched, no warning is added and not even an empty Resources folder appears.
  ASSERT_TRUE(reconnect_resources(draft, source(), staging(), final_dir(), warnings, OutsideMedia::LeaveAsIs));
  EXPECT_EQ(draft, before);
  EXPECT_FALSE(fs::exists(staging() / "Resources"));
  EXPECT_TRUE(warnings.empty());
}

TEST_F(CoverReconnectTest, TextStylesNestedWithoutEndAreRefused) {
  // Each layer is a document within the parser's depth whose `content` string holds the next;
  // together they pass any depth one document may have, and the walk stops at its bound.
  Json inner{{"text", "x"}};
  // One layer is 480 arrays between two objects, so 482 levels. Six layers and the innermost
  // object make 6 × 482 + 1 = 2893 levels for a walk that follows content strings, though no
  // single document is deeper than 482.
  for (int layer = 0; layer < 6; ++layer) {
    Json nest{{"content", to_compact(inner)}};
    // Moving the value avoids copying the growing tree on every turn.
    for (int level = 0; level < 480; ++level) nest = Json::array({std::move(nest)});
    inner = Json{{"a", std::move(nest)}};
  }
  std::set<std::string> warnings;
  const auto done = reconnect_resources(inner, source(), staging(), final_dir(), warnings);
  // The walk has to count depth across the strings, not per document, and give up with an error;
  // recursion without a shared bound could exhaust the stack.
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("保存封面文字样式失败：")) << done.error();
}

}  // namespace
}  // namespace kanvo::cover_layout_templates
