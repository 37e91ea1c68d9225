// The cover library: listing, the default and delete rules, the index file and its state,
// publishing, and the one library lock.
#include "cover_layout_templates/cover_library.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/all_commands.h"
#include "base/atomic_file.h"
#include "base/paths.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"
#include "support/run_tool.h"
#include "support/temp_app_dir.h"

namespace kanvo::cover_layout_templates {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::write_file;
using Ids = std::vector<std::string>;

// The content member is JSON inside a JSON string, which is why its quotes are escaped even in a
// raw literal. The four letters give the max_chars of 3.0 checked against the golden file; the
// space adds nothing.
constexpr std::string_view kCoverDraft = R"({
  "materials": {"texts": [{"id": "title", "content": "{\"text\":\"ab 中文\"}"}]},
  "tracks": [{"segments": [{"material_id": "title", "target_timerange": {"start": 0, "duration": 3000000}}]}]
})";

class CoverLibraryTest : public kanvo::testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    // An agent kit without covers, so nothing is seeded.
    fs::create_directories(root() / "resources" / "kanvo-agent-kit");
    app_.resource_dir = root() / "resources";
  }
  // The hook, the write fault and the library lock outlive the fixture object, so each is put back
  // here. Without the lock reset, a test that breaks the lock would leave later tests in the same
  // process with a busy library.
  void TearDown() override {
    set_cover_refresh_hook_for_testing({});
    set_atomic_write_fault_for_testing({});
    reset_cover_library_lock_for_testing();
    TempAppDirTest::TearDown();
  }

  fs::path library() const { return app_data() / "cover-templates"; }
  fs::path index() const { return library() / "cover-template-index.json"; }

  // The folder name becomes the template_id. Passing a malformed draft makes a cover that the
  // listing has to reject.
  void make_cover(const std::string& id, std::string_view draft = kCoverDraft) const {
    write_file(library() / id / "preset_draft" / "draft_content.json", draft);
  }

  // Keeps the order of the library, so comparisons against it check the sorting as well as the
  // members.
  static Ids ids(const Json& library) {
    Ids out;
    for (const auto& t : library["templates"]) out.push_back(t["template_id"]);
    return out;
  }

  AppHandle app_;

  // Runs a full refresh, which also rewrites the index file, so calling it can change the stored
  // state. A failure is recorded without ending the test, and the caller then gets a null Json.
  Json get() {
    auto library = ensure_cover_template_library(&app_);
    EXPECT_TRUE(library) << library.error();
    return library ? *library : Json();
  }
};

TEST_F(CoverLibraryTest, AnEmptyLibraryWritesItsIndex) {
  const Json library = get();
  // The local variable hides the fixture method of the same name, hence this->library() for the
  // path.
  EXPECT_EQ(library, (Json{{"default_template_id", ""},
                           {"hidden_template_ids", Json::array()},
                           {"index_file", display_path(index())},
                           {"library_dir", display_path(this->library())},
                           {"schema_version", 1},
                           {"templates", Json::array()},
                           {"warnings", Json::array()}}));
  EXPECT_EQ(read_file(index()), to_pretty(library));
}

TEST_F(CoverLibraryTest, TheLibraryObjectMatchesItsGoldenFile) {
  make_cover("封面B");
  make_cover("a-cover");
  const Json library = get();
  std::string golden = read_file(fs::path(KANVO_LAYOUT_FIXTURES) / "cover" / "library.golden.json");
  // The golden file names the data folder "{library}".
  for (std::size_t at; (at = golden.find("{library}")) != std::string::npos;) {
    // The marker is 9 characters long. The search restarts from the beginning each time, so the
    // loop ends only because the inserted path does not contain the marker itself.
    golden.replace(at, 9, display_path(this->library()));
  }
  EXPECT_EQ(read_file(index()), golden);
  EXPECT_EQ(library, *parse_json(golden));
  // Checked in the text because a parsed comparison would treat 3 and 3.0 as equal numbers.
  EXPECT_NE(golden.find("\"max_chars\": 3.0"), std::string::npos);  // 2 × 0.5 + 2 × 1.0, as a float
  EXPECT_FALSE(golden.ends_with("\n"));
}

TEST_F(CoverLibraryTest, ListingRules) {
  make_cover("good");
  make_cover(".staging");
  make_cover("broken", "{");
  write_file(library() / "loose.txt", "x");
  // A link to a cover folder is listed as a cover of its own, under the name of the link.
  fs::create_directory_symlink(library() / "good", library() / "linked");
  const Json library = get();
  EXPECT_EQ(ids(library), (Ids{"good", "linked"}));
  // Exactly one warning means that the dot folder and the loose file are passed over silently,
  // while a cover that cannot be parsed is reported under its folder name.
  ASSERT_EQ(library["warnings"].size(), 1u);
  EXPECT_TRUE(library["warnings"][0].get<std::string>().starts_with("broken：封面模板 JSON 无效：")) << library["warnings"];
}

TEST_F(CoverLibraryTest, DefaultAndDeleteRules) {
  // An empty id clears the default and is accepted even when the library has no covers.
  auto cleared = set_default_cover_template(&app_, "");
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ((*cleared)["default_template_id"], "");

  make_cover("one");
  make_cover("two");
  auto set = set_default_cover_template(&app_, "two");
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ((*set)["default_template_id"], "two");
  // Reads the library again to show that the choice was stored in the index and not just returned.
  EXPECT_EQ(get()["default_template_id"], "two");

  auto unknown = set_default_cover_template(&app_, "three");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "要设为默认的封面模板不存在。");

  // Deleting hides the cover: its id joins hidden_template_ids and its folder stays on disk. As it
  // was also the default, the default is cleared in the same step.
  auto deleted = delete_cover_template(&app_, "two");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ((*deleted)["default_template_id"], "");
  EXPECT_EQ((*deleted)["hidden_template_ids"], Json::array({"two"}));
  EXPECT_EQ(ids(*deleted), Ids{"one"});
  EXPECT_TRUE(fs::exists(library() / "two"));

  auto hidden = set_default_cover_template(&app_, "two");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "要设为默认的封面模板不存在。");
  // An empty id, one already hidden and one that never existed get the same answer, so deleting
  // twice is an error and not a silent success.
  for (const char* id : {"", "two", "missing"}) {
    auto refused = delete_cover_template(&app_, id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error(), "封面模板不存在。");
  }
  // A default whose folder goes is lost for good.
  ASSERT_TRUE(set_default_cover_template(&app_, "one"));
  // The refresh that follows finds no folder for the default and writes an empty one to the index.
  // Moving the folder back therefore cannot restore the choice.
  fs::rename(library() / "one", root() / "one");
  EXPECT_EQ(get()["default_template_id"], "");
  fs::rename(root() / "one", library() / "one");
  EXPECT_EQ(get()["default_template_id"], "");
}

TEST_F(CoverLibraryTest, TheStoredState) {
  make_cover("one");
  // The byte order mark needs an ordinary literal of its own, since a raw one would keep its
  // escapes as plain text. The mark and the unknown member must both be tolerated.
  write_file(index(), "\xEF\xBB\xBF" R"({"default_template_id": "one", "hidden_template_ids": [], "other": 1})");
  EXPECT_EQ(get()["default_template_id"], "one");

  struct Case {
    const char* name;
    const char* index;
  };
  const Case invalid[] = {
      {"null default", R"({"default_template_id": null})"},
      {"number default", R"({"default_template_id": 3})"},
      {"hidden not a list", R"({"hidden_template_ids": "one"})"},
      {"hidden holding a number", R"({"hidden_template_ids": ["one", 2]})"},
  };
  for (const auto& c : invalid) {
    SCOPED_TRACE(c.name);
    write_file(index(), c.index);
    // All three operations run before the first outcome is checked, so the comparison after the
    // loop covers each of them. Even clearing the default must not replace a record that cannot be
    // read, or the user's hidden ids would be lost.
    for (auto& outcome : {ensure_cover_template_library(&app_), set_default_cover_template(&app_, ""),
                          delete_cover_template(&app_, "one")}) {
      ASSERT_FALSE(outcome);
      EXPECT_TRUE(outcome.error().starts_with("封面模板库记录无效：")) << outcome.error();
    }
    EXPECT_EQ(read_file(index()), c.index);
  }
}

TEST_F(CoverLibraryTest, PublishingTheIndex) {
  make_cover("one");
  // Stale files under these two names must neither block a refresh nor survive it.
  write_file(library() / "cover-template-index.writing.json", "left over");
  write_file(library() / "cover-template-index.previous.json", "left over");
  get();
  EXPECT_FALSE(fs::exists(library() / "cover-template-index.writing.json"));
  EXPECT_FALSE(fs::exists(library() / "cover-template-index.previous.json"));

  const std::string before = read_file(index());
  make_cover("two");
  // An empty error code lets a step go ahead, so the write runs normally up to the commit and
  // fails there, when the new content has been prepared but not yet put in place.
  set_atomic_write_fault_for_testing([](AtomicWriteStep step) -> std::error_code {
    return step == AtomicWriteStep::Commit ? std::make_error_code(std::errc::io_error) : std::error_code();
  });
  auto failed = ensure_cover_template_library(&app_);
  set_atomic_write_fault_for_testing({});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("发布封面索引失败：")) << failed.error();
  EXPECT_EQ(read_file(index()), before);
  // The folder must hold no temporary file after the failure. The names are sorted because
  // directory iteration has no fixed order.
  Ids left;
  for (const auto& entry : fs::directory_iterator(library())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (Ids{"cover-template-index.json", "one", "two"}));
}

TEST_F(CoverLibraryTest, AnUncreatableLibrary) {
  write_file(library(), "a file where the library belongs");
  auto failed = ensure_cover_template_library(&app_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("创建封面模板库失败：")) << failed.error();
}

TEST_F(CoverLibraryTest, OperationsWaitForTheLockHolder) {
  make_cover("one");
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> refreshes{0};
  // The hook runs for B's refresh as well, so the counter lets only the first caller block. A
  // second set_value on the same promise would throw.
  set_cover_refresh_hook_for_testing([&, released] {
    if (refreshes++ == 0) {
      entered.set_value();
      released.wait();
    }
  });
  auto a = std::async(std::launch::async, [this] { return ensure_cover_template_library(&app_); });
  entered.get_future().wait();
  std::atomic<bool> b_done{false};
  auto b = std::async(std::launch::async, [&] {
    auto answer = ensure_cover_template_library(&app_);
    b_done = true;
    return answer;
  });
  // Gives B time to finish if the lock did not hold it back. As long as the lock works, the length
  // of the pause cannot make this check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(b_done);
  make_cover("two");  // B must see the library as A leaves it
  // Has to come before a.get(), which would otherwise wait forever for a thread that is itself
  // waiting here.
  release.set_value();
  const auto first = a.get();
  const auto second = b.get();
  ASSERT_TRUE(first && second);
  // Equality also needs A to list the folders after the hook returns: had it listed them earlier,
  // cover two would appear only in B's answer.
  EXPECT_EQ(*second, *first);
}

TEST_F(CoverLibraryTest, AThrowWhileHoldingTheLockBreaksIt) {
  make_cover("one");
  set_cover_refresh_hook_for_testing([] { throw std::runtime_error("refresh broke"); });
  // The exception reaches the caller as it is and is not turned into an error outcome.
  EXPECT_THROW((void)ensure_cover_template_library(&app_), std::runtime_error);
  // With the hook gone the next refreshes have no reason to throw, so the busy answers below can
  // come only from the lock left broken.
  set_cover_refresh_hook_for_testing({});
  for (auto& outcome : {ensure_cover_template_library(&app_), set_default_cover_template(&app_, "one"),
                        delete_cover_template(&app_, "one")}) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "封面模板库正忙。");
  }
}

TEST_F(CoverLibraryTest, CommandsThroughTheDispatcherAndForANewUser) {
  AppHandle app = app_;
  bridge::CommandRegistry registry;
  register_all_commands(registry);
  bridge::TaskRuntime runtime;
  bridge::Dispatcher dispatcher(registry, runtime, bridge::InjectedState{&app, {}});
  make_cover("one");
  auto set = dispatcher.call("set_default_cover_template", Json{{"templateId", "one"}});
  ASSERT_TRUE(set.resolved) << set.message;
  EXPECT_EQ(Json::parse(set.json)["default_template_id"], "one");
  // The missing argument must be refused with a message that names it in the spelling used by the
  // caller, templateId.
  auto refused = dispatcher.call("delete_cover_template", Json::object());
  EXPECT_FALSE(refused.resolved);
  EXPECT_NE(refused.message.find("templateId"), std::string::npos) << refused.message;
  auto deleted = dispatcher.call("delete_cover_template", Json{{"templateId", "one"}});
  ASSERT_TRUE(deleted.resolved) << deleted.message;
  EXPECT_EQ(Json::parse(deleted.json)["templates"], Json::array());

  // With the folder gone, the separate process has to create the library and its index. It is
  // passed no path, so the matching library_dir shows that it finds the same data folder by
  // itself.
  fs::remove_all(library());
  const auto run = kanvo::testing::run_tool(KANVO_INVOKE_PATH, {"get_cover_template_library", "{}"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(Json::parse(run.output)["library_dir"], display_path(library()));
  EXPECT_TRUE(fs::is_regular_file(index()));
}

}  // namespace
}  // namespace kanvo::cover_layout_templates
