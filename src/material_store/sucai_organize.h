// Organise plans: JSON files, written by agents, that say how to sort material files into a
// classified output folder. Previewing one touches nothing on disk.
#pragma once

#include <filesystem>
#include <optional>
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

// The member when it is a JSON number (integers converted); nothing for anything else.
std::optional<double> organize_value_f64(const Json& value, std::string_view key);

// A path at which nothing exists yet (a dangling link counts as nothing): the path itself, else
// "<stem>-<i><.ext>" beside it for the first free i from 1 to 999; nothing when all are taken.
std::optional<std::filesystem::path> unique_output_path(const std::filesystem::path& path);

// Carries out a plan: copies and cuts into the output folder, in plan order, and answers
// {executed, executed_count, ok, output_dir, plan_path, skipped, skipped_count}. A stop answers only
// its message; files written before it stay. Targets are confined to the output folder and created
// exclusively, so a plan cannot write through a link or over an existing file.
Result<Json> apply_sucai_organize_plan(std::string_view plan_path);

}  // namespace kanvo::material_store
