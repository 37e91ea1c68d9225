/*
 * Reduces layout metadata, typed as English keywords or Chinese labels, to a fixed set of words.
 * The public normalisers are thin wrappers that hand their own table and fallback to one shared
 * lookup, which trims the text and looks for an exact match. The position-list functions build on
 * the single-position normaliser, then sort and de-duplicate what it returns. The slot-count
 * function stands apart and needs no table. Nothing here keeps state between calls.
 */
#include "cover_layout_templates/layout_values.h"

#include <algorithm>
#include <span>

#include "base/text.h"

namespace kanvo::cover_layout_templates {

namespace {

// One accepted input and the word it stands for.
struct Entry {
  std::string_view input;
  std::string_view word;
};

// Reads the value's text (the default text when it is not JSON text), trims it and looks it
// up; an unknown word gives `fallback`.
std::string normalise(const Json* value, std::string_view default_text, std::span<const Entry> table,
                      std::string_view fallback) {
  // This view may point into the caller's default text or into the JSON string, so both must stay
  // alive until a word has been copied out.
  std::string_view text = default_text;
  if (value != nullptr && value->is_string()) text = value->get_ref<const std::string&>();
  text = trim_unicode(text);
  // The comparison is exact, so " TOP " is trimmed to "TOP", misses "top" and ends at the
  // fallback.
  for (const Entry& entry : table) {
    if (entry.input == text) return std::string(entry.word);
  }
  return std::string(fallback);
}

// The canonical words are listed as inputs of themselves, which keeps an already normalised value
// unchanged when it is read again. The other tables follow the same pattern.
constexpr Entry kPositions[] = {
    {"top", "top"},
    {"上方", "top"},
    {"middle", "middle"},
    {"中间", "middle"},
    {"bottom", "bottom"},
    {"下方", "bottom"},
    {"unspecified", "unspecified"},
};

// Trimming touches the ends only, so labels with an inner space need a row for each spelling.
constexpr Entry kSceneTypes[] = {
    {"with_aroll", "with_aroll"},
    {"有口播人物", "with_aroll"},
    {"有 A-roll", "with_aroll"},
    {"有A-roll", "with_aroll"},
    {"broll_only", "broll_only"},
    {"无口播人物", "broll_only"},
    {"无 A-roll", "broll_only"},
    {"无A-roll", "broll_only"},
    {"纯素材", "broll_only"},
};

constexpr Entry kOrientations[] = {
    {"portrait", "portrait"},
    {"竖屏", "portrait"},
    {"landscape", "landscape"},
    {"横屏", "landscape"},
    {"any", "any"},
    {"通用", "any"},
};

// The last two rows differ only in the plus sign, one ASCII and one full-width.
constexpr Entry kTemplateModes[] = {
    {"visual_only", "visual_only"},
    {"仅画面", "visual_only"},
    {"不带字幕", "visual_only"},
    {"visual_with_text", "visual_with_text"},
    {"自带字幕", "visual_with_text"},
    {"画面+字幕", "visual_with_text"},
    {"画面＋字幕", "visual_with_text"},
};

constexpr Entry kSubtitleModes[] = {
    {"keep", "keep"},
    {"保留", "keep"},
    {"保留普通字幕", "keep"},
    {"hide", "hide"},
    {"隐藏", "hide"},
    {"隐藏普通字幕", "hide"},
    {"替代普通字幕", "hide"},
};

constexpr Entry kPriorities[] = {
    {"common", "common"},
    {"常用", "common"},
    {"occasional", "occasional"},
    {"偶尔用", "occasional"},
    {"rare", "rare"},
    {"少用", "rare"},
};

constexpr Entry kMaterialOrientations[] = {
    {"any", "any"},
    {"不限制", "any"},
    {"require_portrait", "require_portrait"},
    {"必须竖屏", "require_portrait"},
    {"强制竖屏", "require_portrait"},
    {"require_landscape", "require_landscape"},
    {"必须横屏", "require_landscape"},
    {"强制横屏", "require_landscape"},
    {"require_square", "require_square"},
    {"必须方图", "require_square"},
    {"强制方图", "require_square"},
    {"必须方形", "require_square"},
    {"prefer_portrait", "prefer_portrait"},
    {"建议竖屏", "prefer_portrait"},
    {"prefer_landscape", "prefer_landscape"},
    {"建议横屏", "prefer_landscape"},
};

int position_rank(std::string_view word) {
  if (word == "top") return 0;
  if (word == "middle") return 1;
  if (word == "bottom") return 2;
  return 3;
}

}  // namespace

// The fallback doubles as the default text, so a missing value still goes through the table before
// the fallback is returned.
std::string layout_position_value(const Json* value, std::string_view fallback) {
  return normalise(value, fallback, kPositions, fallback);
}

std::string layout_scene_type_value(const Json* value, std::string_view fallback) {
  return normalise(value, fallback, kSceneTypes, fallback);
}

std::string layout_orientation_value(const Json* value) {
  return normalise(value, "portrait", kOrientations, "portrait");
}

std::string layout_template_mode_value(const Json* value) {
  return normalise(value, "visual_only", kTemplateModes, "visual_only");
}

std::string standard_subtitle_mode_value(const Json* value) {
  return normalise(value, "hide", kSubtitleModes, "hide");
}

std::string layout_ai_usage_priority_value(const Json* value) {
  return normalise(value, "occasional", kPriorities, "occasional");
}

std::string material_orientation_requirement_value(const Json* value) {
  return normalise(value, "any", kMaterialOrientations, "any");
}

std::string layout_kind_for_slot_count(std::uint64_t count) {
  if (count == 0) return "no_broll";
  if (count == 1) return "single_broll";
  return "multi_broll";
}

std::vector<std::string> normalized_layout_positions(const Json& items) {
  std::vector<std::string> words;
  if (!items.is_array()) return words;
  for (const Json& item : items) {
    // "unspecified" is both the fallback and an accepted word, so one test drops unknown items,
    // non-text items and an explicit "unspecified".
    std::string word = layout_position_value(&item, "unspecified");
    if (word != "unspecified") words.push_back(std::move(word));
  }
  // Sorting has to come first because std::unique removes only neighbouring duplicates. For
  // example, ["下方", "top", "bottom"] becomes bottom, top, bottom, is sorted to top, bottom, bottom
  // and ends as top, bottom.
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string& a, const std::string& b) { return position_rank(a) < position_rank(b); });
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

std::vector<std::string> configured_layout_positions(const Json* override_value,
                                                     const std::vector<std::string>& detected) {
  // An empty array counts as an override and clears the detected positions; only a missing or
  // non-array value keeps them.
  if (override_value != nullptr && override_value->is_array()) return normalized_layout_positions(*override_value);
  return detected;
}

}  // namespace kanvo::cover_layout_templates
