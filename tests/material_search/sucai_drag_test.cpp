/*
 * Drives the start_sucai_material_drag command through a bridge dispatcher, with a database and
 * media files in a temporary folder and a scripted window in place of a real one. A call looks the
 * material up, starts a drag on the window and is answered when the window runs the drag-end
 * callback. Tests therefore script the window first, then call drag(), then compare the JSON or
 * message with the recorded starts. The last test runs the command-line tool instead, where there
 * is no window to script.
 */
#include "material_search/sucai_drag.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bridge/bridge.h"
#include "material_search/sucai_thumbnails.h"
#include "material_store/sucai_db.h"
#include "support/run_tool.h"
#include "support/sucai_fixture.h"
#include "support/temp_app_dir.h"

namespace kanvo::material_search {
namespace sucai_drag_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Just the opening bytes are those of an image; the body is plain text. A still with this content
// is therefore accepted by its signature, not by decoding it.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg body";
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "png body";

// A window whose drag facility is scripted per test and records every start.
class FakeDragWindow final : public CallingWindow {
 public:
  // Dropped and Cancelled answer at once with end_x and end_y, DropCallback lets the callback die
  // unanswered, and Hold parks it until finish_held.
  enum class Ending { Dropped, Cancelled, DropCallback, Hold };
  struct Start {
    std::vector<std::string> files;
    FileDragPicture picture;
  };

  // Runs the step on the calling thread. With gui_failure set the step does not run, so no start
  // is recorded.
  Status run_on_gui(std::function<void()> step) override {
    if (gui_failure) return fail(*gui_failure);
    // Held until the end callback has returned, so steps from several threads run one at a time.
    // The callback must not call run_on_gui on this window, because the mutex is not recursive.
    std::lock_guard gui(gui_mutex_);
    step();
    // The system answers after the start step has returned, as a real drag does.
    if (pending_) {
      // Taken out and cleared before it is used, so a later step that starts nothing cannot answer
      // the same drag twice.
      FileDragEnd on_end = std::move(pending_);
      pending_ = nullptr;
      switch (ending) {
        case Ending::Dropped: on_end(FileDragOutcome::Dropped, drag_end_coordinate(end_x), drag_end_coordinate(end_y)); break;
        case Ending::Cancelled:
          on_end(FileDragOutcome::Cancelled, drag_end_coordinate(end_x), drag_end_coordinate(end_y));
          break;
        // on_end goes out of scope here without being called; the command must still answer, which
        // the CallbackDropped case checks.
        case Ending::DropCallback: break;
        case Ending::Hold: {
          // held_ is shared with the test thread, which waits on mutex_. The lock order is
          // gui_mutex_ first, then mutex_.
          std::lock_guard lock(mutex_);
          held_ = std::move(on_end);
          held_ready_.notify_all();
          break;
        }
      }
    }
    return ok();
  }

  Status start_file_drag(std::vector<std::string> files, FileDragPicture picture, FileDragEnd on_end) override {
    {
      std::lock_guard lock(mutex_);
      // Recorded before the scripted failures below, so a refused start counts too: a thumbnail
      // attempt and its retry give two entries.
      starts.push_back({std::move(files), picture});
    }
    const bool file_picture = std::holds_alternative<std::string>(picture);
    // The two pictures fail with different texts, so a test can tell which attempt the command
    // reports.
    if (fail_every_start) return fail(file_picture ? "drag image not found" : *fail_every_start);
    if (fail_file_picture && file_picture) return fail(*fail_file_picture);
    // Reached by accepted starts alone; a refused one lets on_end go uncalled, and run_on_gui then
    // has nothing to answer.
    pending_ = std::move(on_end);
    return ok();
  }

  // Waits for a held drag and ends it.
  void finish_held(FileDragOutcome outcome, std::int32_t x, std::int32_t y) {
    std::unique_lock lock(mutex_);
    // The time limit turns a drag that never starts into a test failure instead of a hang. A
    // failed ASSERT leaves this helper only, not the test that called it.
    ASSERT_TRUE(held_ready_.wait_for(lock, 30s, [&] { return held_ != nullptr; }));
    FileDragEnd on_end = std::move(held_);
    held_ = nullptr;
    // Released before the callback runs, so whatever it triggers may call recorded() or start
    // another drag without blocking on mutex_.
    lock.unlock();
    on_end(outcome, x, y);
  }
  // Leaves the callback in place for finish_held. Once this returns true, the first drag has
  // started and has no answer yet.
  bool wait_held() {
    std::unique_lock lock(mutex_);
    return held_ready_.wait_for(lock, 30s, [&] { return held_ != nullptr; });
  }

  std::vector<Start> recorded() {
    std::lock_guard lock(mutex_);
    return starts;
  }

  // Tests write these script fields without a lock, so change them only while no drag call is
  // running on another thread.
  std::optional<std::string> gui_failure;
  std::optional<std::string> fail_every_start;
  std::optional<std::string> fail_file_picture;
  Ending ending = Ending::Dropped;
  double end_x = 12;
  double end_y = 34;

 private:
  std::mutex gui_mutex_;
  std::mutex mutex_;
  std::condition_variable held_ready_;
  std::vector<Start> starts;
  // pending_ lives from an accepted start to the end of the same GUI step; held_ lives on after
  // that step, until finish_held takes it.
  FileDragEnd pending_;
  FileDragEnd held_;
};

// Compares address and size, not content, so it relies on builtin_drag_icon_png() returning the
// same storage each time.
bool is_builtin(const FileDragPicture& picture) {
  const auto* bytes = std::get_if<std::span<const unsigned char>>(&picture);
  return bytes != nullptr && bytes->data() == builtin_drag_icon_png().data() &&
         bytes->size() == builtin_drag_icon_png().size();
}

std::optional<std::string> picture_file(const FileDragPicture& picture) {
  if (const auto* path = std::get_if<std::string>(&picture)) return *path;
  return std::nullopt;
}

class SucaiDragTest : public testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    // The look-up is wrapped so that a test can make it throw. The flag is read on each call, so
    // it can be switched after registration.
    register_sucai_drag_command(registry_, [this](const std::string& id) -> Result<MaterialDrag> {
      if (throw_on_look_up_) throw std::runtime_error("look-up broke");
      return look_up_material_drag(id);
    });
    dispatcher_.emplace(registry_, runtime_, bridge::InjectedState{});
    ASSERT_TRUE(material_store::open_sucai_db().has_value());
    fixture_.emplace(material_store::sucai_db_path());
    library_root_ = root() / "library";
    fixture_->library("lib", display_path(library_root_));
    ASSERT_TRUE(fixture_->skill().db().exec(kMaterialThumbnailsTable).has_value());
  }

  // A material whose file lies in the library folder (relative path) unless told otherwise.
  void material(const std::string& id, const std::string& type, std::string relative, std::string path = "") {
    fixture_->skill().add_material({.id = id, .library_id = "lib", .path = std::move(path),
                                    .relative_path = std::move(relative), .file_name = id, .type = type});
  }
  fs::path library_file(const std::string& relative, std::string_view bytes = "media") {
    const fs::path path = library_root_ / relative;
    testing::write_file(path, bytes);
    return path;
  }
  // A thumbnail row for the material's current file; the still holds `bytes`.
  fs::path thumbnail(const std::string& id, const fs::path& source, std::string_view bytes) {
    // The name ends in .jpg whatever the bytes are, so the Png and Gif cases show that content
    // decides, not the extension.
    const fs::path still = root() / "thumbs" / (id + ".jpg");
    testing::write_file(still, bytes);
    // Taken from the file as it is now, so the source must be written first. Rewriting it
    // afterwards makes this row stale.
    const auto fingerprint = source_fingerprint(source);
    EXPECT_TRUE(fingerprint.has_value());
    auto insert = fixture_->skill().db().prepare(
        "INSERT INTO material_thumbnails (material_id, source_fingerprint, path, updated_at) VALUES (?1, ?2, ?3, 1)");
    EXPECT_TRUE(insert.has_value());
    EXPECT_TRUE(insert->bind_all(id, *fingerprint, display_path(still)).has_value());
    EXPECT_TRUE(insert->step().has_value());
    return still;
  }

  // Returns once the command has answered, so a test that holds a drag open must call this from
  // another thread.
  bridge::Answer drag(const std::string& id) {
    return dispatcher_->call("start_sucai_material_drag", Json{{"materialId", id}}, window_);
  }
  // A material that drags cleanly: tells whether the flag is free again.
  void expect_drag_accepted(const std::string& why) {
    // The probe's row and file are added once per test, since the failure test comes here after
    // every case.
    if (!accepted_ready_) {
      material("ready", "video", "ready.mp4");
      library_file("ready.mp4");
      accepted_ready_ = true;
    }
    // Only the ending is saved and restored. The caller must clear the other scripted failures
    // first, or the probe itself fails. Each probe also adds an entry to recorded().
    const auto scripted = window_->ending;
    window_->ending = FakeDragWindow::Ending::Dropped;
    const auto answer = drag("ready");
    window_->ending = scripted;
    EXPECT_TRUE(answer.resolved) << why << ": " << answer.message;
  }

  std::shared_ptr<FakeDragWindow> window_ = std::make_shared<FakeDragWindow>();
  fs::path library_root_;
  std::optional<testing::SucaiFixture> fixture_;
  bool throw_on_look_up_ = false;
  bool accepted_ready_ = false;
  bridge::CommandRegistry registry_;
  bridge::TaskRuntime runtime_;
  // Declared last so that it is destroyed before the registry and runtime it was built from.
  std::optional<bridge::Dispatcher> dispatcher_;
};

TEST_F(SucaiDragTest, DroppedAndCancelledResolveWithTheirPosition) {
  material("v", "video", "clips/v.mp4");
  const fs::path file = library_file("clips/v.mp4");
  struct Case {
    const char* name;
    FakeDragWindow::Ending ending;
    double x, y;
    std::string payload;
  };
  // Coordinates are cut towards zero, so 640.9 gives 640 and -15.7 gives -15, not -16. Values
  // outside 32 bits stop at the limits: 1e12 becomes 2147483647 and -1e12 becomes -2147483648.
  const std::vector<Case> cases = {
      {"Dropped", FakeDragWindow::Ending::Dropped, 640.9, 480.2, R"({"cursor_x":640,"cursor_y":480,"result":"dropped"})"},
      {"CancelledLeftOfTheScreen", FakeDragWindow::Ending::Cancelled, -15.7, -3.0,
       R"({"cursor_x":-15,"cursor_y":-3,"result":"cancelled"})"},
      {"BeyondThirtyTwoBits", FakeDragWindow::Ending::Dropped, 1e12, -1e12,
       R"({"cursor_x":2147483647,"cursor_y":-2147483648,"result":"dropped"})"},
  };
  for (const auto& c : cases) {
    window_->ending = c.ending;
    window_->end_x = c.x;
    window_->end_y = c.y;
    const auto answer = drag("v");
    ASSERT_TRUE(answer.resolved) << c.name << ": " << answer.message;
    EXPECT_EQ(answer.json, c.payload) << c.name;
  }
  const auto starts = window_->recorded();
  ASSERT_EQ(starts.size(), cases.size());
  // The expected path is made canonical because the temporary folder may itself be reached through
  // a link.
  EXPECT_EQ(starts[0].files, std::vector<std::string>{display_path(fs::canonical(file))});
}

TEST_F(SucaiDragTest, ASecondDragIsRefusedWhileTheFirstIsActive) {
  material("v", "video", "v.mp4");
  library_file("v.mp4");
  window_->ending = FakeDragWindow::Ending::Hold;
  auto first = std::async(std::launch::async, [this] { return drag("v"); });
  // Without this wait the second call could run before the first has started, and the refusal
  // would depend on timing.
  ASSERT_TRUE(window_->wait_held());

  const auto second = drag("v");
  EXPECT_FALSE(second.resolved);
  EXPECT_EQ(second.message, kDragBusyMessage);
  // Still one start: the refused call never reached the window.
  EXPECT_EQ(window_->recorded().size(), 1u);

  window_->finish_held(FileDragOutcome::Dropped, 5, 6);
  const auto answer = first.get();
  ASSERT_TRUE(answer.resolved) << answer.message;
  EXPECT_EQ(answer.json, R"({"cursor_x":5,"cursor_y":6,"result":"dropped"})");
  expect_drag_accepted("after the first drag answered");
}

TEST_F(SucaiDragTest, EveryFailureLeavesTheNextDragFree) {
  material("photo", "photo", "p.jpg");
  material("audio", "audio", "a.mp3");
  material("capital", "Image", "c.png");
  material("missing", "video", "gone.mp4");
  material("folder", "image", "a-folder");
  material("v", "video", "v.mp4");
  // The unsupported types get real files, so their refusal comes from the type and not from a
  // missing file.
  library_file("p.jpg");
  library_file("a.mp3");
  library_file("c.png");
  library_file("v.mp4");
  fs::create_directories(library_root_ / "a-folder");
  struct Case {
    const char* name;
    std::string id;
    std::string message;
    std::function<void()> script;
  };
  // An empty script leaves the window willing to drag, so those cases fail before any start. The
  // later ones use the valid material "v", which leaves the scripted fault as the only cause.
  const std::vector<Case> cases = {
      {"UnknownId", "nope", "素材不存在，请刷新素材库。", {}},
      {"IdIsNotTrimmed", " v", "素材不存在，请刷新素材库。", {}},
      {"Photo", "photo", "只能拖动素材库中的图片或视频。", {}},
      {"Audio", "audio", "只能拖动素材库中的图片或视频。", {}},
      {"TypeCase", "capital", "只能拖动素材库中的图片或视频。", {}},
      {"MissingFile", "missing", "素材文件不存在或已移动，无法拖动。", {}},
      {"AFolder", "folder", "素材文件不存在或已移动，无法拖动。", {}},
      {"LookUpThrows", "v", "读取拖动素材任务失败：look-up broke", [this] { throw_on_look_up_ = true; }},
      {"NoGuiLoop", "v", "启动素材拖动失败：no window is available",
       [this] { window_->gui_failure = "no window is available"; }},
      {"BothStartsFail", "v", "启动素材拖动失败：failed to start drag",
       [this] { window_->fail_every_start = "failed to start drag"; }},
      {"CallbackDropped", "v", std::string(kDragNoResultMessage),
       [this] { window_->ending = FakeDragWindow::Ending::DropCallback; }},
  };
  for (const auto& c : cases) {
    if (c.script) c.script();
    const auto answer = drag(c.id);
    EXPECT_FALSE(answer.resolved) << c.name;
    EXPECT_EQ(answer.message, c.message) << c.name;
    // Every fault is cleared before the probe, so a refusal there can only mean that the failed
    // drag left its busy flag set.
    throw_on_look_up_ = false;
    window_->gui_failure.reset();
    window_->fail_every_start.reset();
    window_->ending = FakeDragWindow::Ending::Dropped;
    expect_drag_accepted(c.name);
  }
}

TEST_F(SucaiDragTest, TheFileIsTheMaterialsOwnResolvedPath) {
  // A blank relative path drags the stored path.
  const fs::path outside = root() / "elsewhere" / "stored.mp4";
  testing::write_file(outside, "media");
  material("stored", "video", "  ", display_path(outside));
  // A link drags its target.
  const fs::path target = library_file("real/target.png");
  fs::create_directories(library_root_ / "links");
  fs::create_symlink(target, library_root_ / "links" / "alias.png");
  material("link", "image", "links/alias.png");
  // A relative path inside the library wins over the stored path.
  library_file("inside.mp4");
  // The stored path exists as well, so the library file is chosen by preference. The blanks around
  // the name must be trimmed for it to be found.
  material("inside", "video", " inside.mp4 ", display_path(outside));

  for (const auto& [id, expected] : std::vector<std::pair<std::string, fs::path>>{
           {"stored", outside}, {"link", target}, {"inside", library_root_ / "inside.mp4"}}) {
    const auto answer = drag(id);
    ASSERT_TRUE(answer.resolved) << id << ": " << answer.message;
    EXPECT_EQ(window_->recorded().back().files, std::vector<std::string>{display_path(fs::canonical(expected))}) << id;
  }
}

TEST_F(SucaiDragTest, ThePictureIsAUsableThumbnailElseTheBuiltInIcon) {
  struct Case {
    const char* name;
    std::string still;  // bytes of the stored thumbnail; empty for none
    bool change_source;
    bool as_file;
  };
  // as_file may be true only where still has bytes, because the check below dereferences the
  // thumbnail path. The cut-short PNG has 7 of the 8 signature bytes.
  const std::vector<Case> cases = {
      {"Jpeg", kJpeg, false, true},
      {"Png", kPng, false, true},
      {"Gif", "GIF89a....", false, false},
      {"Text", "just some text", false, false},
      {"TwoBytes", std::string("\xFF\xD8", 2), false, false},
      {"PngSignatureCutShort", std::string("\x89PNG\r\n\x1A", 7), false, false},
      {"SourceChangedSince", kJpeg, true, false},
      {"NoThumbnail", "", false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = fmt::format("m{}", n++);
    material(id, "image", id + ".png");
    const fs::path source = library_file(id + ".png", "picture");
    std::optional<fs::path> still;
    if (!c.still.empty()) still = thumbnail(id, source, c.still);
    // The new content is 28 bytes against 7, so the file differs in size even if both writes get
    // the same modification time.
    if (c.change_source) testing::write_file(source, "a longer picture than before");
    const auto answer = drag(id);
    ASSERT_TRUE(answer.resolved) << c.name << ": " << answer.message;
    // Copied, because recorded() returns a temporary vector that is gone after this statement.
    const auto start = window_->recorded().back();
    if (c.as_file) {
      EXPECT_EQ(picture_file(start.picture), display_path(*still)) << c.name;
    } else {
      EXPECT_TRUE(is_builtin(start.picture)) << c.name;
    }
  }
}

TEST_F(SucaiDragTest, AFailedStartWithTheThumbnailIsRetriedWithTheBuiltInIcon) {
  material("v", "video", "v.mp4");
  const fs::path source = library_file("v.mp4");
  const fs::path still = thumbnail("v", source, kJpeg);
  // Refuses a picture given as a path but accepts one given as bytes, so the first attempt fails
  // and the retry succeeds.
  window_->fail_file_picture = "drag image not found";
  const auto answer = drag("v");
  ASSERT_TRUE(answer.resolved) << answer.message;
  auto starts = window_->recorded();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(picture_file(starts[0].picture), display_path(still));
  EXPECT_TRUE(is_builtin(starts[1].picture));

  // Both failing: the second text is the one reported.
  window_->fail_every_start = "failed to start drag";
  const auto failed = drag("v");
  EXPECT_FALSE(failed.resolved);
  EXPECT_EQ(failed.message, "启动素材拖动失败：failed to start drag");

  // A thumbnail removed after the look-up is not tried at all.
  window_->fail_every_start.reset();
  // With both failures cleared, a start using the missing still would be accepted and recorded, so
  // the check below would notice it.
  window_->fail_file_picture.reset();
  MaterialDrag gone{display_path(source), display_path(root() / "no-such-still.jpg")};
  auto sent = std::make_shared<std::optional<Result<Json>>>();
  start_native_drag(*window_, gone,
                    std::make_shared<std::function<void(Result<Json>)>>([sent](Result<Json> m) { *sent = m; }));
  EXPECT_TRUE(is_builtin(window_->recorded().back().picture));
}

TEST_F(SucaiDragTest, TheBuiltInIconIsA32PixelRgbaPng) {
  const auto png = builtin_drag_icon_png();
  // 33 bytes cover the 8-byte signature and the whole IHDR chunk: 4 for length, 4 for type, 13 of
  // data and 4 of checksum. This keeps the fixed offsets below in range.
  ASSERT_GE(png.size(), 33u);
  const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(png.begin(), png.begin() + 8, std::begin(signature)));
  // PNG stores integers with the highest byte first, so 00 00 00 20 reads as 32. Each byte is
  // widened before the shift to keep a high first byte out of the sign bit of an int.
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           std::uint32_t{png[at + 3]};
  };
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.data()) + 12, 4), "IHDR");
  EXPECT_EQ(be32(16), 32u);
  EXPECT_EQ(be32(20), 32u);
  EXPECT_EQ(png[24], 8);  // bits per channel
  EXPECT_EQ(png[25], 6);  // colour type: RGBA
}

TEST_F(SucaiDragTest, WithoutAWindowTheToolRejects) {
  material("v", "video", "v.mp4");
  library_file("v.mp4");
  // Material and file are both valid, so the look-up passes and the error comes from the start
  // step, with the same text as the NoGuiLoop case.
  const auto run = testing::run_tool(KANVO_INVOKE_PATH, {"start_sucai_material_drag", R"({"materialId":"v"})"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, "启动素材拖动失败：no window is available\n");
}

}  // namespace
}  // namespace sucai_drag_test
}  // namespace kanvo::material_search
