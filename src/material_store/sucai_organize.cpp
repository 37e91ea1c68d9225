#include "material_store/sucai_organize.h"

#include <filesystem>

#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"

namespace kanvo::material_store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPlanPurpose = "kanvo_sucai_organize_plan";
constexpr std::size_t kSampleItems = 20;

}  // namespace

std::string organize_value_string(const Json& value, std::string_view key) {
  if (!value.is_object()) return {};
  const auto text = json_str(value, key);
  return text ? std::string(trim_unicode(*text)) : std::string();
}

Result<Json> read_sucai_organize_plan(std::string_view plan_path) {
  const auto path = path_from_text(trim_unicode(plan_path));
  if (!path || !is_file_following_links(*path)) return fail("整理计划文件不存在。");
  auto text = read_regular_file(*path);
  if (!text) return fail_fmt("读取整理计划失败：{}", text.error());
  if (!is_valid_utf8(*text)) return fail("读取整理计划失败：文件不是有效的 UTF-8 文本");
  auto plan = parse_json(*text);
  if (!plan) return fail_fmt("解析整理计划失败：{}", plan.error());
  const auto purpose = plan->is_object() ? json_str(*plan, "purpose") : std::nullopt;
  if (purpose != kPlanPurpose) return fail("不是有效的素材整理计划。");
  return plan;
}

Result<Json> preview_sucai_organize_plan(std::string_view plan_path) {
  auto plan = read_sucai_organize_plan(plan_path);
  if (!plan) return fail(plan.error());
  const Json* items = json_arr(*plan, "items");
  const Json none = Json::array();
  const Json& list = items ? *items : none;
  std::size_t copies = 0;
  std::size_t clips = 0;
  std::size_t skips = 0;
  Json sample = Json::array();
  for (const auto& item : list) {
    const auto action = item.is_object() ? json_str(item, "action") : std::nullopt;
    if (action == "copy") ++copies;
    if (action == "clip") ++clips;
    if (action == "skip") ++skips;
    if (sample.size() < kSampleItems) sample.push_back(item);
  }
  return Json{{"clip_count", clips},
              {"copy_count", copies},
              {"item_count", list.size()},
              {"ok", true},
              {"output_dir", organize_value_string(*plan, "output_dir")},
              {"plan_path", display_path(fs::path(std::string(trim_unicode(plan_path))))},
              {"requires_client_confirmation", json_bool(*plan, "requires_client_confirmation").value_or(true)},
              {"sample_items", std::move(sample)},
              {"skip_count", skips}};
}

}  // namespace kanvo::material_store
