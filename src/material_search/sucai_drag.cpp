/*
 * Runs one material drag from the command to its answer. The command takes the process-wide flag,
 * turns the id into a file path and an optional picture, then hands the start to the GUI loop and
 * blocks on a future until the end callback sends a payload. The sending end is shared by
 * reference count between the posted task and the callback, so losing them all wakes the command
 * as surely as a message does. The flag is freed only after that wait, which keeps a second drag
 * out for the whole time.
 */
#include "material_search/sucai_drag.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/posix_io.h"
#include "material_search/sucai_thumbnails.h"
#include "material_store/sucai_db.h"

namespace kanvo::material_search {
namespace {

namespace fs = std::filesystem;

// Compared against all eight bytes read. A shorter file cannot match, because the unread tail of
// the buffer stays zero and the last byte here is not.
constexpr std::array<unsigned char, 8> kDragPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Set by the command that owns the one drag of the process.
std::atomic<bool> g_sucai_drag_active{false};

// Frees the flag on every way out of the command once it was taken, exceptions included.
struct SucaiDragActiveRelease {
  ~SucaiDragActiveRelease() { g_sucai_drag_active.store(false); }
};

// The channel of one drag: room for one message. Every holder of the sending end shares one
// promise; when the last lets go without a message, the waiting command hears of it.
class SucaiDragChannel {
 public:
  // Only the first message counts. A second set_value on the same promise would throw, so the flag
  // is tested and set under the lock and later calls do nothing.
  void send(Result<Json> message) {
    std::lock_guard lock(mutex_);
    if (sent_) return;
    sent_ = true;
    promise_.set_value(std::move(message));
  }
  // Good for one call per channel; std::promise throws when its future is taken twice.
  std::future<Result<Json>> receiver() { return promise_.get_future(); }

 private:
  std::mutex mutex_;
  bool sent_ = false;
  std::promise<Result<Json>> promise_;
};

}  // namespace

Result<MaterialDrag> registered_material(sqlite::Database& db, std::string_view material_id) {
  auto select = db.prepare(
      "SELECT l.root_path, m.relative_path, m.path, m.type FROM materials m "
      "JOIN libraries l ON l.id=m.library_id WHERE m.id=?1");
  if (!select) return fail_fmt("读取拖动素材失败：{}", select.error());
  if (auto bound = select->bind_all(std::string(material_id)); !bound) {
    return fail_fmt("读取拖动素材失败：{}", bound.error());
  }
  // The join leaves no row when the material's library is gone, so that case also reads as a
  // missing material.
  auto row = select->step();
  if (!row) return fail_fmt("读取拖动素材失败：{}", row.error());
  if (!*row) return fail("素材不存在，请刷新素材库。");
  const std::string root_path = select->column_text(0);
  const std::string relative_path = select->column_text(1);
  const std::string stored_path = select->column_text(2);
  const std::string type = select->column_text(3);
  if (type != "image" && type != "video") return fail("只能拖动素材库中的图片或视频。");

  const fs::path full(material_store::sucai_material_full_path(root_path, relative_path, stored_path));
  std::error_code ec;
  // The error_code form returns false instead of throwing, so a path that cannot be examined is
  // reported like a missing file.
  if (!fs::is_regular_file(full, ec)) return fail("素材文件不存在或已移动，无法拖动。");
  const fs::path resolved = fs::canonical(full, ec);
  if (ec) return fail_fmt("解析拖动素材路径失败：{}", ec.message());

  MaterialDrag drag;
  drag.file_path = display_path(resolved);
  // Having no usable thumbnail is not an error: image_path stays empty and the start falls back to
  // the built-in picture.
  if (auto thumbnail = cached_thumbnail(db, material_id, drag.file_path)) drag.image_path = drag_thumbnail(*thumbnail);
  return drag;
}

std::optional<std::string> drag_thumbnail(const std::string& path) {
  posix_io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::array<unsigned char, 8> head{};
  ssize_t n = -1;
  // A signal may interrupt the read before any byte arrives; only that case is tried again.
  do {
    n = ::read(fd.get(), head.data(), head.size());
  } while (n < 0 && errno == EINTR);
  // Covers a failed read (-1), an empty file (0) and one too short for the three JPEG bytes tested
  // next.
  if (n < 3) return std::nullopt;
  if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return path;
  if (head == kDragPngSignature) return path;
  return std::nullopt;
}

// Every outcome other than Dropped is reported as cancelled.
Json completion_payload(FileDragOutcome result, std::int32_t cursor_x, std::int32_t cursor_y) {
  return Json{{"cursor_x", cursor_x},
              {"cursor_y", cursor_y},
              {"result", result == FileDragOutcome::Dropped ? "dropped" : "cancelled"}};
}

void start_native_drag(CallingWindow& window, const MaterialDrag& drag, DragSender sender) {
  // The callback holds its own share of the sender, so the waiting command stays answerable for as
  // long as the window keeps the callback.
  const auto on_end = [sender](FileDragOutcome outcome, std::int32_t x, std::int32_t y) {
    (*sender)(completion_payload(outcome, x, y));
  };
  Status started = fail("");
  bool with_thumbnail = false;
  std::error_code ec;
  // Checked again because the file may have gone between the look-up and this run on the GUI loop.
  if (drag.image_path && fs::is_regular_file(*drag.image_path, ec)) {
    with_thumbnail = true;
    started = window.start_file_drag({drag.file_path}, *drag.image_path, on_end);
  }
  // A thumbnail that cannot be used gives way to the built-in picture; its error is dropped.
  if (!with_thumbnail || !started) {
    started = window.start_file_drag({drag.file_path}, builtin_drag_icon_png(), on_end);
  }
  if (!started) (*sender)(fail_fmt("启动素材拖动失败：{}", started.error()));
}

Result<MaterialDrag> look_up_material_drag(const std::string& material_id) {
  // The connection is local to the look-up and closes on return, so none stays open while the user
  // drags.
  auto db = material_store::open_sucai_db();
  if (!db) return fail(db.error());
  return registered_material(*db, material_id);
}

// Blocks until the drag ends, so it must not run on the GUI loop that has to start the drag.
Result<Json> start_sucai_material_drag(CallingWindow& window, const std::string& material_id,
                                       const MaterialDragLookup& look_up) {
  bool idle = false;
  // Test and set are one atomic step: of two commands arriving together, one turns false into true
  // and the other gets the busy message.
  if (!g_sucai_drag_active.compare_exchange_strong(idle, true)) return fail(std::string(kDragBusyMessage));
  // Must come after the exchange has succeeded; created earlier, a refused command would clear the
  // flag of the running drag.
  const SucaiDragActiveRelease release;

  auto drag = look_up(material_id);
  if (!drag) return fail(std::move(drag.error()));

  auto channel = std::make_shared<SucaiDragChannel>();
  // Taken before the sender is handed out, since the local channel pointer is given up below.
  auto answer = channel->receiver();
  // The sending end: the channel lives while a sender does, and its promise breaks with the last.
  DragSender sender = std::make_shared<std::function<void(Result<Json>)>>(
      [channel](Result<Json> message) { channel->send(std::move(message)); });
  // Without this the command itself would keep the promise alive, and the wait below would never
  // end if the callback were dropped unused.
  channel.reset();
  // The sender is moved out of the task when it runs, hence mutable. A task object that outlives
  // its run then holds no share that could keep the promise open.
  auto scheduled = window.run_on_gui(
      [&window, drag = std::move(*drag), sender = std::move(sender)]() mutable {
        start_native_drag(window, drag, std::move(sender));
      });
  if (!scheduled) return fail_fmt("启动素材拖动失败：{}", scheduled.error());
  try {
    // Throws future_error when the last sender went away without a message, which becomes the
    // no-result text.
    return answer.get();
  } catch (const std::future_error&) {
    return fail(std::string(kDragNoResultMessage));
  }
}

void register_sucai_drag_command(bridge::CommandRegistry& registry, MaterialDragLookup look_up) {
  static constexpr std::string_view kKeys[] = {"materialId"};
  // The handler owns its copy of the look-up, so the argument need not outlive registration.
  registry.add_async("start_sucai_material_drag", "读取拖动素材任务失败：{}", kKeys,
                     [look_up = std::move(look_up)](CallingWindow& window, std::string material_id) {
                       return start_sucai_material_drag(window, material_id, look_up);
                     });
}

}  // namespace kanvo::material_search
