// Dragging a material's file out of the window into another application: the look-up of the
// material and its drag picture, the start on the GUI loop through the calling window, and the
// command that answers once the drag has ended. One material drag at a time in the process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "bridge/bridge.h"
#include "bridge/calling_window.h"

namespace kanvo::material_search {

inline constexpr std::string_view kDragBusyMessage = "正在拖动素材，请先完成或取消当前拖动。";
inline constexpr std::string_view kDragNoResultMessage = "素材拖动已结束，未收到系统结果。";

// A material ready to be dragged.
struct MaterialDrag {
  std::string file_path;  // full path, links resolved
  std::optional<std::string> image_path;  // its thumbnail when that is a JPEG or PNG file
};

// The material's file and drag picture. Messages: "素材不存在，请刷新素材库。", "读取拖动素材失败：{}",
// "只能拖动素材库中的图片或视频。", "素材文件不存在或已移动，无法拖动。", "解析拖动素材路径失败：{}".
Result<MaterialDrag> registered_material(sqlite::Database& db, std::string_view material_id);

// The path again when the file begins like a JPEG or PNG image.
std::optional<std::string> drag_thumbnail(const std::string& path);

// The built-in drag picture: a 32 × 32 RGBA PNG carried in the executable.
std::span<const unsigned char> builtin_drag_icon_png();

// {cursor_x, cursor_y, result}
Json completion_payload(FileDragOutcome result, std::int32_t cursor_x, std::int32_t cursor_y);

// Where the one answer of a drag goes: the completion payload, or a message.
using DragSender = std::shared_ptr<std::function<void(Result<Json>)>>;

// On the GUI loop: starts the drag with the thumbnail while it is still a file, else (or when
// that start fails) with the built-in picture. A start that fails sends
// "启动素材拖动失败：{}"; a started drag sends its completion payload when it ends.
void start_native_drag(CallingWindow& window, const MaterialDrag& drag, DragSender sender);

// Finds the drag for a material id; open_sucai_db and registered_material unless a test hands
// in its own.
using MaterialDragLookup = std::function<Result<MaterialDrag>(const std::string& material_id)>;
Result<MaterialDrag> look_up_material_drag(const std::string& material_id);

// The command's work: refuses while another drag is active, looks the material up, starts the
// drag through the window and waits for its end.
Result<Json> start_sucai_material_drag(CallingWindow& window, const std::string& material_id,
                                       const MaterialDragLookup& look_up = look_up_material_drag);

// Binds start_sucai_material_drag (asynchronous, argument materialId, the window injected).
void register_sucai_drag_command(bridge::CommandRegistry& registry,
                                 MaterialDragLookup look_up = look_up_material_drag);

}  // namespace kanvo::material_search
