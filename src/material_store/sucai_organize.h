// Organise plans: JSON files, written by agents, that say how to sort material files into a
// classified output folder. Previewing one touches nothing on disk.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::material_store {

// The member when it is a JSON string, trimmed; else the empty text.
std::string organize_value_string(const Json& value, std::string_view key);

// A plan file read and checked for its purpose. Messages: "整理计划文件不存在。",
// "读取整理计划失败：{}", "解析整理计划失败：{}", "不是有效的素材整理计划。".
Result<Json> read_sucai_organize_plan(std::string_view plan_path);

// {clip_count, copy_count, item_count, ok, output_dir, plan_path, requires_client_confirmation,
// sample_items, skip_count}; actions are counted by their exact text.
Result<Json> preview_sucai_organize_plan(std::string_view plan_path);

}  // namespace kanvo::material_store
