/*
 * Stores one template's form values in its layout.json and answers with a fresh scan of the
 * library. A save finds the folder by identifier, lays the values over the configuration already
 * there, writes the file and rescans, all under one layout lock. Words from the fixed vocabularies
 * pass through the shared normalisers first, so the raw form text for them is not what gets
 * stored.
 */
#include "cover_layout_templates/layout_metadata.h"

#include <algorithm>
#include <array>
#include <functional>

#include "base/paths.h"
#include "base/text.h"
#include "cover_layout_templates/layout_analysis.h"
#include "cover_layout_templates/layout_values.h"

namespace kanvo::cover_layout_templates {

namespace fs = std::filesystem;

namespace {


std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

// Reads and parses a file for each folder it is asked about, which is why it serves the last rule.
// The stored identifier is trimmed here; `layout_id` must come in trimmed. A missing file, a
// non-object or an absent identifier is simply no match.
bool names_layout(const fs::path& folder, const std::string& layout_id) {
  const auto config = read_json_value_if_exists(folder / "layout.json");
  if (!config || !config->is_object()) return false;
  const auto id = json_str(*config, "layout_id");
  return id && trim_unicode(*id) == layout_id;
}

// The normaliser takes JSON, hence the detour through `raw`. The result is an array even when no
// word is left.
Json positions_json(const std::vector<std::string>& items) {
  Json raw = Json::array();
  for (const auto& item : items) raw.push_back(item);
  Json out = Json::array();
  for (const auto& word : normalized_layout_positions(raw)) out.push_back(word);
  return out;
}

// A given but empty list is stored as an array and so stays distinct from an absent one, which
// removes the key.
void set_override(Json& config, const char* key, const std::optional<std::vector<std::string>>& items) {
  if (items) {
    config[key] = positions_json(*items);
  } else {
    config.erase(key);
  }
}

}  // namespace

std::optional<fs::path> find_layout_template_folder(const fs::path& library, const std::string& layout_id) {
  std::optional<LayoutListingError> error;
  std::vector<fs::path> folders;
  for (auto& entry : list_layout_library(library, error)) {
    if (is_dir_following_links(entry)) folders.push_back(std::move(entry));
  }
  // A failed listing has left `folders` empty, and the caller gets the same answer as for an
  // unknown identifier.
  if (error) return std::nullopt;
  // find_if below takes the first match, so this order decides between several matches of one
  // rule.
  std::sort(folders.begin(), folders.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });

  const std::array<std::function<bool(const fs::path&)>, 3> rules = {
      [&](const fs::path& folder) { return path_text(folder.filename()) == layout_id; },
      [&](const fs::path& folder) {
        // Only the folder name is rewritten: folder "layout-01" answers to "layout_01", but the
        // identifier "layout-01" can never match by this rule, because no "-" is left in the name.
        std::string name = path_text(folder.filename());
        std::replace(name.begin(), name.end(), '-', '_');
        return name == layout_id;
      },
      [&](const fs::path& folder) { return names_layout(folder, layout_id); },
  };
  // With folders "a-b" and "a_b" and the identifier "a_b", "a-b" sorts first, yet "a_b" is
  // returned because the exact-name rule covers all folders before the next rule starts.
  for (const auto& rule : rules) {
    const auto found = std::find_if(folders.begin(), folders.end(), rule);
    if (found != folders.end()) return *found;
  }
  return std::nullopt;
}

Result<LayoutTemplateListResult> save_layout_template_metadata(const LayoutTemplateMetadata& m) {
  const std::string layout_id = trimmed(m.layout_id);
  if (layout_id.empty()) return fail("布局模板 ID 不能为空。");

  const LayoutLibraryLock lock;
  const auto folder = find_layout_template_folder(user_layout_template_dir(), layout_id);
  if (!folder) return fail_fmt("没有找到布局模板：{}", layout_id);

  const fs::path config_file = *folder / "layout.json";
  // Starting from the stored object keeps members this function does not set. If the file is
  // missing, unreadable or not an object, the configuration starts empty.
  Json config = Json::object();
  if (auto present = read_json_value_if_exists(config_file); present && present->is_object()) {
    config = std::move(*present);
  }

  // The normalisers take a pointer to a JSON value, so each word is wrapped in a named local that
  // outlives the call.
  const auto word = [](const std::string& text) { return Json(text); };
  const Json template_mode_arg = word(m.template_mode);
  const std::string template_mode = layout_template_mode_value(&template_mode_arg);
  const Json subtitle_mode_arg = word(m.standard_subtitle_mode);
  const Json scene_arg = word(m.scene_type);
  const Json orientation_arg = word(m.orientation);
  const Json priority_arg = word(m.ai_usage_priority);
  const Json requirement_arg = word(m.material_orientation_requirement);
  const Json recommended_arg = word(m.recommended_subtitle_position);
  const Json fallback_arg = word(m.fallback_subtitle_position);
  // Clamped before use so that the stored count and the kind derived from it agree: 7 is saved as
  // 4 together with the kind for 4.
  const std::uint64_t slot_count = std::min(m.slot_count, kMaxSlotCount);

  config["schema_version"] = 2;
  config["layout_id"] = layout_id;
  config["name"] = trimmed(m.name);
  config["enabled"] = m.enabled;
  config["ai_auto_use"] = m.ai_auto_use;
  config["ai_usage_priority"] = layout_ai_usage_priority_value(&priority_arg);
  config["material_fit_note"] = trimmed(m.material_fit_note);
  config["material_orientation_requirement"] = material_orientation_requirement_value(&requirement_arg);
  config["template_mode"] = template_mode;
  // The subtitle choice counts only for "visual_with_text"; with any other template mode "keep" is
  // stored, whatever the form sent.
  config["standard_subtitle_mode"] =
      template_mode == "visual_with_text" ? standard_subtitle_mode_value(&subtitle_mode_arg) : std::string("keep");
  config["scene_type"] = layout_scene_type_value(&scene_arg, "with_aroll");
  config["orientation"] = layout_orientation_value(&orientation_arg);
  config["slot_count"] = slot_count;
  config["layout_kind"] = layout_kind_for_slot_count(slot_count);
  config["is_default"] = m.is_default;
  config["ai_description"] = trimmed(m.ai_description);
  config["recommended_subtitle_position"] = layout_position_value(&recommended_arg, "top");
  config["fallback_subtitle_position"] = layout_position_value(&fallback_arg, "middle");
  set_override(config, "aroll_occupied_positions_override", m.aroll_occupied_positions_override);
  set_override(config, "layout_text_occupied_positions_override", m.layout_text_occupied_positions_override);
  config["updated_at"] = current_unix_time().seconds;

  // A failed write returns before the rescan, so the indexes are not rewritten.
  if (auto written = write_pretty_json(config_file, config); !written) return fail(std::move(written.error()));
  // Passes on the lock already held; taking it again here would block this thread on itself.
  return scan_layout_templates_locked(true, lock);
}

}  // namespace kanvo::cover_layout_templates
