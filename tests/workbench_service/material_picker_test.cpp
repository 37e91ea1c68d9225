// The material picker with a stand-in dialog: the four answers, file addresses, asset types
// and one dialog at a time.
#include "workbench_service/material_picker.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/text.h"
#include "support/temp_app_dir.h"
#include "support/inline_json.h"

namespace kanvo::workbench_service {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::write_file;

using testing::json;

// Answers from a list, recording what each dialog was asked to show.
class ScriptedPicker final : public FilePickerPort {
 public:
  // Give one entry for each dialog the test expects; an entry of nullopt stands for a cancelled
  // dialog.
  explicit ScriptedPicker(std::deque<std::optional<std::string>> answers) : answers_(std::move(answers)) {}
  // Takes the next answer from the front. The list must not be empty at this point, since front()
  // on an empty deque is undefined.
  std::optional<std::string> pick_file(std::string_view title, const std::vector<FileFilter>& filters) override {
    std::lock_guard lock(mutex_);
    titles.emplace_back(title);
    last_filters = filters;
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }
  // Public for the tests, which read both fields without the lock once the request has returned.
  std::vector<std::string> titles;
  std::vector<FileFilter> last_filters;

 private:
  std::mutex mutex_;
  std::deque<std::optional<std::string>> answers_;
};

class MaterialPickerTest : public kanvo::testing::TempAppDirTest {
 protected:
  // Runs one request with a fresh picker holding a single answer and checks the title and filters
  // on the way, so every caller also verifies what the dialog was asked to show.
  JsonAnswer pick(std::optional<std::string> answer) {
    AppHandle app;
    auto picker = std::make_shared<ScriptedPicker>(std::deque<std::optional<std::string>>{std::move(answer)});
    app.file_picker = picker;
    JsonAnswer got = pick_workbench_material_file(app);
    // Comparing with a list of one title also proves that the request opened exactly one dialog.
    EXPECT_EQ(picker->titles, std::vector<std::string>{"选择素材"});
    EXPECT_EQ(picker->last_filters.size(), 1u);
    // The size expectation above does not stop the test, so this guard keeps a failure from
    // indexing an empty list.
    if (!picker->last_filters.empty()) {
      EXPECT_EQ(picker->last_filters[0].name, "视频和图片素材");
      EXPECT_EQ(picker->last_filters[0].extensions,
                (std::vector<std::string>{"mp4", "mov", "webm", "m4v", "jpg", "jpeg", "png", "webp", "gif", "bmp"}));
    }
    return got;
  }
};

// A chosen file is reported with its path, a display name and a type taken from the extension. The
// files must exist, because a missing one is answered with 404.
TEST_F(MaterialPickerTest, Answers) {
  const fs::path dir = root() / "media dir";
  for (const char* name : {"Clip.MOV", "Photo.JPG", "cover.Webp", "noext", "a+b.mp4", "still.bmp"}) {
    write_file(dir / name, "x");
  }
  // A name that isn't valid UTF-8 can't be shown as it is: file_name becomes the fixed label 本地素材,
  // while the type still follows from .png.
  const std::string odd_name = std::string("odd\xff.png");
  write_file(dir / odd_name, "x");
  const std::string base = path_text(dir);
  struct Case {
    std::string chosen;
    std::string file_name;
    std::string asset_type;
    fs::path path;
  };
  // Extensions are compared without regard to case (Clip.MOV is a video, cover.Webp an image), and
  // a file without one counts as video. The last row's %FF decodes to the same raw byte as
  // odd_name, so both spellings reach the same file.
  const std::vector<Case> cases = {
      {base + "/Clip.MOV", "Clip.MOV", "video", dir / "Clip.MOV"},
      {base + "/Photo.JPG", "Photo.JPG", "image", dir / "Photo.JPG"},
      {base + "/cover.Webp", "cover.Webp", "image", dir / "cover.Webp"},
      {base + "/still.bmp", "still.bmp", "image", dir / "still.bmp"},
      {base + "/noext", "noext", "video", dir / "noext"},
      {base + "/" + odd_name, "本地素材", "image", dir / odd_name},
      // Addresses: percent escapes decoded byte for byte, a literal "+" kept.
      {"file://localhost" + path_text(root()) + "/media%20dir/a+b.mp4", "a+b.mp4", "video", dir / "a+b.mp4"},
      {"FILE://" + path_text(root()) + "/media%20dir/odd%FF.png", "本地素材", "image", dir / odd_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    const JsonAnswer answer = pick(c.chosen);
    ASSERT_EQ(answer.status, 200) << answer.value;
    EXPECT_EQ(answer.value, (Json{{"ok", true},
                                  {"cancelled", false},
                                  {"path", kanvo::display_path(c.path)},
                                  {"file_name", c.file_name},
                                  {"asset_type", c.asset_type}}));
  }
}

// Separates three outcomes: a cancelled dialog is a success without a path, a path with no regular
// file behind it is 404, and an address that can't be turned into a local path is 400.
TEST_F(MaterialPickerTest, CancelMissingAndForeignAddresses) {
  const JsonAnswer cancelled = pick(std::nullopt);
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(to_compact(cancelled.value), R"({"cancelled":true,"ok":true})");

  const std::string gone = path_text(root() / "deleted.mp4");
  const JsonAnswer missing = pick(gone);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.value, (Json{{"ok", false}, {"error", "file_not_found"}, {"path", gone}}));
  // The folder has a video extension and exists, so neither a look at the name nor a bare
  // existence test would be enough to refuse it.
  fs::create_directories(root() / "folder.mp4");
  EXPECT_EQ(pick(path_text(root() / "folder.mp4")).status, 404);

  const Json unsupported = json(R"({"ok": false, "error": "unsupported_file_path", "message": "无法读取所选文件路径。"})");
  // In turn: another host, a relative path, a host with no path at all, and an encoded zero byte,
  // which would cut the path short in system calls that take C strings.
  for (const std::string address : {"file://example.com/a.mp4", "file:relative.mp4", "file://localhost",
                                    "file:///a%00b.mp4"}) {
    const JsonAnswer answer = pick(address);
    EXPECT_EQ(answer.status, 400) << address;
    EXPECT_EQ(answer.value, unsupported) << address;
  }
}

// Tests the address conversion alone, without touching the disk, so the paths need not exist.
TEST(MaterialPicker, FileAddresses) {
  struct Case {
    std::string address;
    std::optional<fs::path> path;
  };
  // The host may be empty, absent or localhost in any case. Escapes are decoded into bytes, so
  // %E7%B4%A0%E6%9D%90 gives the six UTF-8 bytes of 素材; a query and fragment are cut off, leaving
  // /tmp/a.mp4 from a.mp4?x=1#f.
  const std::vector<Case> cases = {
      {"file:///tmp/a%20b.mp4", fs::path("/tmp/a b.mp4")},
      {"file://LOCALHOST/tmp/x", fs::path("/tmp/x")},
      {"file:/tmp/x+y", fs::path("/tmp/x+y")},
      {"file:///tmp/%E7%B4%A0%E6%9D%90.png", fs::path("/tmp/素材.png")},
      {"file:///tmp/a.mp4?x=1#f", fs::path("/tmp/a.mp4")},
      {"file://host/tmp/a", std::nullopt},
      {"http://localhost/tmp/a", std::nullopt},
      {"file:tmp/a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_path_from_file_address(c.address), c.path) << c.address;
}

// Holds the first dialog open until told, counting how many are open at once.
class GatedPicker final : public FilePickerPort {
 public:
  // The first call blocks until release(), later ones return at once. Waiting gives up mutex_, so
  // a second dialog opened too early could enter here and be counted instead of being hidden by
  // the lock.
  std::optional<std::string> pick_file(std::string_view, const std::vector<FileFilter>&) override {
    // Counted before the lock is taken, so an overlapping call shows up in max_open even while it
    // waits for mutex_: with the first still open, the second would see 2.
    const int now = ++open_;
    max_open = std::max(max_open.load(), now);
    std::unique_lock lock(mutex_);
    const int mine = ++shown;
    // Wakes wait_shown(). Both kinds of waiter share changed_, each with its own condition, which
    // is why notify_all is used and not notify_one.
    changed_.notify_all();
    // The condition covers stray wake-ups and also a release() that came before this wait began.
    if (mine == 1) changed_.wait(lock, [&] { return released_; });
    --open_;
    return mine == 1 ? answer_one : answer_two;
  }
  // Returns once at least this many dialogs have been opened, at once if that has already
  // happened.
  void wait_shown(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return shown >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Set these before starting the request threads, because the tests write them without the lock.
  std::string answer_one, answer_two;
  // Changed under mutex_; a test may read it directly after joining the threads that open dialogs.
  int shown = 0;
  std::atomic<int> max_open{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Never set back to false, so one picker serves one hold and release.
  bool released_ = false;
  std::atomic<int> open_{0};
};

// The requests must take turns, and the second must still get its own dialog and its own answer
// once the first has closed.
TEST_F(MaterialPickerTest, ASecondRequestWaitsForTheFirstDialog) {
  write_file(root() / "one.mp4", "1");
  write_file(root() / "two.png", "2");
  auto picker = std::make_shared<GatedPicker>();
  picker->answer_one = path_text(root() / "one.mp4");
  picker->answer_two = path_text(root() / "two.png");
  AppHandle app;
  app.file_picker = picker;
  JsonAnswer first, second;
  std::thread a([&] { first = pick_workbench_material_file(app); });
  // Without this wait the second thread could open its dialog first, and the two expected file
  // names would be swapped.
  picker->wait_shown(1);
  std::thread b([&] { second = pick_workbench_material_file(app); });
  // The second request is in flight but shows no dialog while the first is open.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(picker->max_open.load(), 1);
  // Has to come before the joins: the first thread can't finish while its dialog is held.
  picker->release();
  a.join();
  b.join();
  // Checked again because the second dialog opens after the release; together with the earlier
  // check this covers the whole run.
  EXPECT_EQ(picker->max_open.load(), 1);
  EXPECT_EQ(first.value["file_name"], "one.mp4");
  EXPECT_EQ(second.value["file_name"], "two.png");
}

// A queued request has to ask again whether its client is still there when its turn comes, or the
// user would face a dialog nobody is waiting for.
TEST_F(MaterialPickerTest, AWaitingRequestWhoseClientHasGoneShowsNoDialog) {
  write_file(root() / "one.mp4", "1");
  auto picker = std::make_shared<GatedPicker>();
  picker->answer_one = path_text(root() / "one.mp4");
  AppHandle app;
  app.file_picker = picker;
  JsonAnswer first, second;
  std::atomic<bool> gone{false};
  std::thread a([&] { first = pick_workbench_material_file(app); });
  picker->wait_shown(1);
  // The optional second argument reports whether the client has gone.
  std::thread b([&] { second = pick_workbench_material_file(app, [&] { return gone.load(); }); });
  // Set while the first dialog is still held, so whenever the second request gets its turn it sees
  // true, even if its thread starts late.
  gone = true;
  picker->release();
  a.join();
  b.join();
  EXPECT_EQ(picker->shown, 1);
  EXPECT_EQ(first.value["file_name"], "one.mp4");
  // The same answer as for a dialog the user cancelled, so no separate error is needed for a
  // departed client.
  EXPECT_EQ(second.value, (Json{{"cancelled", true}, {"ok", true}}));
}

// A default AppHandle has no file_picker, which must give an error answer instead of a call
// through an empty pointer.
TEST(MaterialPicker, WithoutADialogFacility) {
  const JsonAnswer answer = pick_workbench_material_file(AppHandle{});
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.value["error"], "dialog_unavailable");
}

}  // namespace
}  // namespace kanvo::workbench_service
