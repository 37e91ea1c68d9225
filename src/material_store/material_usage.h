// Which library materials each generated draft used: the generators record them after every
// generation, and the material screen reads and clears the history.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::material_store {

// One library material placed into one slot of a plan; both texts trimmed and non-empty.
struct MaterialUsageSelection {
  std::string material_id;
  std::string slot_id;
};

// The selections of a material plan's `items`, in item order; items that are not objects,
// come from another source or name no material are passed over.
std::vector<MaterialUsageSelection> material_usage_selections(const Json& items);

// Records the materials of a generation and adds exactly one of `material_usage_recorded` (the
// count of rows written) or `material_usage_warning` to an object result; a result of another
// type is left untouched. It never fails: every problem becomes the warning and leaves the
// database as it was.
//
// For the generators: call it only after the engine succeeded. An engine answer whose `ok` is
// false is a failed generation, returned to the user as a failure, and records nothing.
void attach_material_usage_result(Json& result, const Json& plan, std::string_view task_id,
                                  const std::filesystem::path& draft_output_dir);

// {items, library_id, total_usage_count, used_material_count}; "读取素材使用统计失败：{}".
Result<Json> get_sucai_usage_stats(const std::optional<std::string>& library_id);

// {deleted_count, library_id, ok}; a blank id clears every library. "清空素材使用记录失败：{}".
Result<Json> clear_sucai_usage_history(const std::optional<std::string>& library_id);

}  // namespace kanvo::material_store
