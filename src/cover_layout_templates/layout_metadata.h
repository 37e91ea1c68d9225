// What the user tells agents about one layout template, from the template management screen:
// stored in the template's layout.json in the fixed vocabularies, then the whole library is
// rescanned so the answer and both index files already show the change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "cover_layout_templates/layout_library.h"

namespace kanvo::cover_layout_templates {

// The form's values, one for each command argument.
struct LayoutTemplateMetadata {
  std::string layout_id;
  std::string name;
  std::string template_mode;
  std::string standard_subtitle_mode;
  std::string scene_type;
  std::string orientation;
  std::string layout_kind;  // accepted; the kind always follows slot_count
  std::uint64_t slot_count = 0;
  bool is_default = false;
  bool ai_auto_use = false;
  std::string ai_usage_priority;
  std::string material_fit_note;
  std::string material_orientation_requirement;
  std::string ai_description;
  std::string recommended_subtitle_position;
  std::string fallback_subtitle_position;
  // Absent: the member is removed and the detected positions apply again.
  std::optional<std::vector<std::string>> aroll_occupied_positions_override;
  std::optional<std::vector<std::string>> layout_text_occupied_positions_override;
  bool enabled = true;
};

// The template folder for a trimmed identifier: a folder named exactly so, else one whose
// name reads so with "-" as "_", else one whose layout.json names it. Each rule is tried over
// the whole library before the next, and several matches of one rule give the first name in
// byte order, so the answer never depends on the order the file system lists folders in.
std::optional<std::filesystem::path> find_layout_template_folder(const std::filesystem::path& library,
                                                                 const std::string& layout_id);

// Writes the metadata into the template's layout.json and rescans with write-back. Holds the
// layout lock for the write and the rescan together.
Result<LayoutTemplateListResult> save_layout_template_metadata(const LayoutTemplateMetadata& metadata);

}  // namespace kanvo::cover_layout_templates
