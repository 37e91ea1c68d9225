// Turns one layout-template folder into a LayoutTemplateRecord: the A-roll and B-roll slots
// marked in its draft, the screen positions its A-roll and text occupy, and the user's
// metadata from layout.json merged with what the draft shows. Optionally writes the
// normalised metadata back to layout.json. The draft itself is never changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::cover_layout_templates {

// A layout places at most this many B-roll slots.
inline constexpr std::uint64_t kMaxSlotCount = 4;

struct LayoutTemplateSlot {
  std::string slot_id;        // aroll_001, broll_012, broll_1000
  std::string material_id;
  std::string material_name;
  std::string material_type;
  std::string draft_path;     // walk path of the draft holding the material, or "root"
  std::string material_path;  // walk path of the material object
};

struct LayoutTemplateSlots {
  std::vector<LayoutTemplateSlot> aroll;
  std::vector<LayoutTemplateSlot> broll;
};

struct LayoutTemplateRecord {
  std::string layout_id;
  std::string name;
  bool enabled = true;
  bool ai_auto_use = false;
  std::string ai_usage_priority;
  std::string material_fit_note;
  std::string material_orientation_requirement;
  std::string template_mode;
  std::string standard_subtitle_mode;
  std::string scene_type;
  std::string orientation;
  std::string layout_kind;
  std::uint64_t slot_count = 0;
  bool is_default = false;
  std::string ai_description;
  std::optional<std::string> cover_path;
  std::optional<std::string> preview_path;
  std::string template_dir;
  std::string layout_config_file;
  std::string recommended_subtitle_position;
  std::string fallback_subtitle_position;
  std::vector<std::string> detected_aroll_occupied_positions;
  std::vector<std::string> detected_layout_text_occupied_positions;
  std::vector<std::string> aroll_occupied_positions;
  std::vector<std::string> layout_text_occupied_positions;
  std::optional<std::vector<std::string>> aroll_occupied_positions_override;
  std::optional<std::vector<std::string>> layout_text_occupied_positions_override;
  LayoutTemplateSlots slots;
  std::uint64_t aroll_slot_count = 0;
  std::uint64_t broll_slot_count = 0;
  std::uint64_t updated_at = 0;
};

// The record for command results: fields in declaration order, absent values as null.
OrderedJson to_answer_json(const LayoutTemplateRecord& record);
// The record for files: the same members with keys in ascending byte order.
Json to_json(const LayoutTemplateRecord& record);
Json to_json(const LayoutTemplateSlot& slot);

// Analyses one template folder. No record means the folder is not a layout template; a reason
// is appended to `warnings` only for a draft that cannot be read, and for a failed write-back
// (the record is then still given). With `write_layout_configs` the folder's layout.json is
// replaced by the normalised configuration.
std::optional<LayoutTemplateRecord> analyze_layout_template_dir(const std::filesystem::path& folder,
                                                                std::vector<std::string>& warnings,
                                                                bool write_layout_configs);

// The slots marked in `value` (walked depth first, object members in key order), appended to
// the two lists and numbered by their position in them.
void collect_layout_template_slots(const Json& value, std::string walk_path, std::vector<LayoutTemplateSlot>& aroll,
                                   std::vector<LayoutTemplateSlot>& broll);

// The text ids of every `texts` array in `value`, nested drafts included.
void layout_material_ids(const Json& value, std::unordered_set<std::string>& ids);

// The positions occupied by the segments whose material is in `ids`, each word once, in the
// order first met. A-roll segments count only when scaled below full frame.
void layout_segment_positions(const Json& value, const std::unordered_set<std::string>& ids, bool aroll,
                              std::vector<std::string>& positions);

// The JSON value of a file (leading byte-order marks dropped), or nothing when it is missing,
// unreadable or not JSON.
std::optional<Json> read_json_value_if_exists(const std::filesystem::path& path);

// Writes a JSON file of the layout module: pretty text with one final line feed, replacing the
// file atomically and creating its folder first. Messages "创建目录失败：{}",
// "生成 JSON 失败：{}", "写入 JSON 失败：{path}，{}".
Status write_pretty_json(const std::filesystem::path& path, const Json& value);

}  // namespace kanvo::cover_layout_templates
