// Resolution of the combination preset folder; see preset_dir.h.
#include "preset_library/preset_dir.h"

#include <string>

#include "base/environment.h"
#include "base/path_name.h"
#include "base/paths.h"
#include "base/text.h"

namespace kanvo::preset_library {

namespace fs = std::filesystem;

namespace {

fs::path jianying_presets_below(fs::path base) {
  return std::move(base) / "JianyingPro" / "User Data" / "Presets" / "Combination" / "Presets";
}

fs::path default_preset_dir() {
  if (auto local = unicode_env("LOCALAPPDATA")) return jianying_presets_below(fs::path(*local));
  if (auto home = unicode_env("HOME")) return jianying_presets_below(fs::path(*home) / "Movies");
  return {};
}

std::string folded(const std::optional<std::string>& name) { return name ? ascii_lower(*name) : std::string(); }

fs::path custom_preset_dir(std::string_view text) {
  const auto chosen = path_from_text(text);
  // A NUL would cut the path short and name some other folder: this text names none.
  if (!chosen) return {};
  const fs::path& p = *chosen;
  const PathNames names = path_names(p);
  const std::string name = folded(names.name);
  const std::string parent_name = folded(path_final_name(names.parent));

  if (name == "presets" && parent_name == "combination") return p;
  if (name == "combination") return p / "Presets";
  if (name == "resources") return names.parent / "Presets";
  fs::path in_user_data = p / "Combination" / "Presets";
  // A folder named Presets anywhere is taken for JianyingPro's own, existing or not.
  if (name == "presets" || is_dir_following_links(in_user_data)) return in_user_data;
  fs::path in_jianying = p / "Presets" / "Combination" / "Presets";
  if (is_dir_following_links(in_jianying)) return in_jianying;
  return in_user_data;
}

}  // namespace

PresetDirChoice resolve_preset_dir(std::optional<std::string_view> custom_dir) {
  if (custom_dir) {
    const std::string_view trimmed = trim_unicode(*custom_dir);
    if (!trimmed.empty()) return {custom_preset_dir(trimmed), true};
  }
  return {default_preset_dir(), false};
}

}  // namespace kanvo::preset_library
