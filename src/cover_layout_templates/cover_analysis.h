// Turns one cover-template folder (a JianyingPro draft whose text segments are the editable
// words of a video cover) into a CoverTemplate: its text slots grouped by the time range they
// occupy, whether it has a background of its own, its preview picture and its import notes.
// Reads only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "cover_layout_templates/cover_json_filter.h"

namespace kanvo::cover_layout_templates {

struct CoverTextSlot {
  std::uint64_t slot_index = 0;
  std::string material_id;
  std::string sample_text;
  double max_chars = 0.0;
};

struct CoverGroup {
  std::uint64_t group_index = 0;
  std::int64_t source_start_us = 0;
  std::int64_t source_end_us = 0;
  std::string draft_path;
  std::vector<CoverTextSlot> text_slots;
};

struct CoverTemplate {
  std::string template_id;
  std::string name;
  std::string template_dir;
  std::string draft_content_file;
  std::optional<std::string> preview_path;
  std::vector<CoverGroup> groups;
  bool has_background = false;
  std::vector<std::string> warnings;
};

// Generic objects: keys in ascending byte order, `max_chars` always a floating-point number.
Json to_json(const CoverTemplate& cover);

// The weighted length of a sample: white space counts nothing, other characters below U+0080
// 0.5, every other character 1.0.
double cover_text_weight(std::string_view text);

Result<CoverTemplate> analyze_cover_template(const std::filesystem::path& template_dir,
                                             const std::string& template_id);

// Appends one draft's groups (and those of its nested compound clips) and may set
// `has_background`; never fails.
void analyze_draft(const Json& draft, const std::string& draft_path, std::vector<CoverGroup>& groups,
                   bool& has_background);

// A JSON file of the cover library, leading byte-order marks dropped. "读取封面模板失败：{}，{}",
// "封面模板 JSON 无效：{}，{}".
Result<Json> read_json(const std::filesystem::path& path);
// read_json keeping only the members `shape` names; the same messages for the same files.
Result<Json> read_json_kept(const std::filesystem::path& path, CoverJsonShape shape);
// Pretty JSON with no final line feed, written atomically. "生成封面模板记录失败：{}",
// "保存封面模板记录失败：{}".
Status write_json(const std::filesystem::path& path, const Json& value);

}  // namespace kanvo::cover_layout_templates
