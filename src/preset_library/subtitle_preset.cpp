/*
 * Boils a preset's draft down to one JSON record. analyze_subtitle_preset first builds a record
 * from the manifest and returns it as it stands when the draft cannot be read. Otherwise StatsWalk
 * goes through the draft and its nested drafts, appending to lists owned by the caller and only
 * ever switching flags on, so results of several drafts add up. Lengths, tags, duration and
 * position are then worked out from those lists and written over the fallback values.
 */
#include "preset_library/subtitle_preset.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "base/helpers.h"
#include "base/text.h"
#include "draft_reading/preset_folder.h"
#include "video_template_analysis/template_slots.h"

namespace kanvo::preset_library {

namespace fs = std::filesystem;
namespace vta = video_template_analysis;

namespace {

constexpr std::size_t kMaxFonts = 8;
constexpr std::string_view kBaseTag = "字幕预设";

// Microseconds to milliseconds, halves upwards, without overflowing near the 64-bit limit.
std::uint64_t micros_to_millis(std::uint64_t micros) { return micros / 1000 + (micros % 1000 >= 500 ? 1 : 0); }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares with the room left above a, because a + b itself would already have wrapped.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool non_empty_array(const Json& materials, std::string_view key) {
  const Json* value = json_arr(materials, key);
  return value != nullptr && !value->empty();
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// One text segment of one draft, pointing into the parsed draft.
struct TextEntry {
  std::uint64_t start_ms = 0;
  std::size_t track_index = 0;
  std::size_t segment_index = 0;
  std::string text;
  // Not null in a stored entry: visit_segment adds one only after finding its material, and visit
  // relies on that. It is valid as long as the parsed draft is neither changed nor destroyed.
  const Json* material = nullptr;
};

// Null when a level is missing or y is not a number; such a segment then gives no position at all,
// rather than a 0 that would pull the mean to the middle.
const Json* segment_y(const Json& segment) {
  const Json* clip = json_obj(segment, "clip");
  const Json* transform = clip ? json_obj(*clip, "transform") : nullptr;
  const Json* y = transform ? json_get(*transform, "y") : nullptr;
  return (y != nullptr && y->is_number()) ? y : nullptr;
}

// Keeps references to the caller's lists and must not outlive them. The set of seen fonts starts
// from those already in the list, so a further walk over the same list does not repeat them.
class StatsWalk {
 public:
  StatsWalk(std::vector<std::string>& texts, std::vector<std::uint64_t>& segment_ends, std::vector<std::string>& fonts,
            SubtitlePresetStats& stats)
      : texts_(texts), segment_ends_(segment_ends), fonts_(fonts), stats_(stats), seen_fonts_(fonts.begin(), fonts.end()) {}

  // Nested drafts come from an explicit work list: a chain of compound clips is as deep as the
  // document allows, and the walk must not follow it on the call stack.
  void run(const Json& root) {
    std::vector<const Json*> pending{&root};
    while (!pending.empty()) {
      const Json* draft = pending.back();
      pending.pop_back();
      const Json* materials = json_get(*draft, "materials");
      // Nested drafts hang under materials, so without it there is nothing to descend into, and
      // the draft's own tracks are passed over too.
      if (materials == nullptr) continue;
      visit(*draft, *materials);
      const Json* nested = json_arr(*materials, "drafts");
      if (nested == nullptr) continue;
      // Reversed onto the stack, so the nested drafts are visited in their order, each one's
      // own nested drafts before the next sibling.
      for (auto it = nested->rbegin(); it != nested->rend(); ++it) {
        // With nested drafts A and B, and A1 inside A, B is pushed before A; A is popped and
        // pushes A1, so the visits run A, A1, B.
        if (const Json* inner = json_get(*it, "draft")) pending.push_back(inner);
      }
    }
  }

 private:
  void visit(const Json& draft, const Json& materials) {
    // Built anew for each draft, so a segment finds only the texts of its own draft.
    const vta::MaterialMap texts = vta::material_map(json_get(materials, "texts"));
    std::vector<TextEntry> entries;
    if (const Json* tracks = json_arr(draft, "tracks")) {
      std::size_t track_index = 0;
      for (const Json& track : *tracks) {
        const auto type = json_str(track, "type");
        const bool text_track = type && ascii_lower(*type) == "text";
        if (const Json* segments = json_arr(track, "segments")) {
          std::size_t segment_index = 0;
          for (const Json& segment : *segments) {
            visit_segment(segment, text_track, texts, track_index, segment_index, entries);
            ++segment_index;
          }
        }
        ++track_index;
      }
    }
    // Starts are compared in rounded milliseconds: segments at 1000100 and 1000400 microseconds
    // both start at 1000, and the lower track comes first, then the earlier segment.
    std::stable_sort(entries.begin(), entries.end(), [](const TextEntry& a, const TextEntry& b) {
      if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
      if (a.track_index != b.track_index) return a.track_index < b.track_index;
      return a.segment_index < b.segment_index;
    });
    // Runs after the sort, so within a draft the fonts too are first seen in screen-time order.
    // One material can add two fonts, its title and its name.
    for (TextEntry& entry : entries) {
      texts_.push_back(std::move(entry.text));
      for (const std::string_view key : {"font_title", "font_name"}) {
        const auto font = json_str(*entry.material, key);
        if (!font) continue;
        const std::string_view trimmed = trim_unicode(*font);
        if (trimmed.empty()) continue;
        if (seen_fonts_.emplace(trimmed).second) fonts_.emplace_back(trimmed);
      }
    }
    stats_.has_animation = stats_.has_animation || non_empty_array(materials, "material_animations");
    stats_.has_sticker = stats_.has_sticker || non_empty_array(materials, "stickers");
    stats_.has_effect =
        stats_.has_effect || non_empty_array(materials, "effects") || non_empty_array(materials, "video_effects");
    stats_.has_audio = stats_.has_audio || non_empty_array(materials, "audios");
  }

  void visit_segment(const Json& segment, bool text_track, const vta::MaterialMap& texts, std::size_t track_index,
                     std::size_t segment_index, std::vector<TextEntry>& entries) {
    std::uint64_t start_ms = 0;
    // Done before the track check, so segments of other tracks count towards the duration as well.
    // Start and length are rounded separately: 1500500 and 2000000 microseconds give 1501 and
    // 2000, an end of 3501. A length that rounds to 0 adds no end.
    if (const Json* range = json_get(segment, "target_timerange")) {
      start_ms = micros_to_millis(value_as_u64(json_get(*range, "start")));
      const std::uint64_t length_ms = micros_to_millis(value_as_u64(json_get(*range, "duration")));
      if (length_ms != 0) segment_ends_.push_back(saturating_add(start_ms, length_ms));
    }
    if (!text_track) return;
    // Recorded before the text is looked up, so a segment whose text is blank or missing still
    // weighs in the mean position.
    if (const Json* y = segment_y(segment)) stats_.positions.push_back(y->get<double>());
    const auto material_id = json_str(segment, "material_id").value_or(std::string_view());
    const auto found = texts.find(material_id);
    if (found == texts.end()) return;
    std::string text = vta::text_material_value(*found->second);
    if (is_blank(text)) return;
    entries.push_back(TextEntry{start_ms, track_index, segment_index, std::move(text), found->second});
  }

  std::vector<std::string>& texts_;
  std::vector<std::uint64_t>& segment_ends_;
  std::vector<std::string>& fonts_;
  SubtitlePresetStats& stats_;
  std::unordered_set<std::string> seen_fonts_;
};

Json fallback_record(std::string_view slug, const Json& manifest) {
  // Used unchanged as milliseconds; the draft's segment ends can only raise it later.
  const std::uint64_t duration = value_as_u64(json_get(manifest, "rough_cut_duration"));
  Json record = Json::object();
  record["schema_version"] = 1;
  record["preset_type"] = "subtitle";
  record["slug"] = slug;
  record["name"] = json_str(manifest, "name").value_or(slug);
  record["slot_count"] = 0;
  record["sample_texts"] = Json::array();
  record["sample_lengths"] = Json::array();
  record["slot_max_chars"] = Json::array();
  record["duration_ms"] = duration;
  record["suggest_duration_ms"] = duration;
  record["orientation"] = draft_reading::detect_orientation_from_manifest(manifest);
  record["has_animation"] = false;
  record["has_effect"] = false;
  record["has_sticker"] = false;
  record["has_audio"] = false;
  record["fonts"] = Json::array();
  record["style_tags"] = Json::array({kBaseTag});
  return record;
}

std::string_view subtitle_position(const std::vector<double>& positions) {
  if (positions.empty()) return "unspecified";
  double sum = 0;
  for (const double y : positions) sum += y;
  // Offsets of 0.5 and 0.1 have the mean 0.3 and give "top"; -0.8 and 0.6 have the mean -0.1 and
  // give "middle", though neither segment sits there.
  const double mean = sum / static_cast<double>(positions.size());
  if (mean >= 0.15) return "top";
  if (mean <= -0.15) return "bottom";
  return "middle";  // not-a-number too
}

void sort_unique(std::vector<std::string>& list) {
  // std::unique removes only equal neighbours, so the sort has to come first.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace

void collect_subtitle_preset_stats(const Json& draft, std::vector<std::string>& texts,
                                   std::vector<std::uint64_t>& segment_ends, std::vector<std::string>& fonts,
                                   SubtitlePresetStats& stats) {
  StatsWalk(texts, segment_ends, fonts, stats).run(draft);
}

Json analyze_subtitle_preset(const fs::path& preset_dir, std::string_view slug, const Json& manifest) {
  Json record = fallback_record(slug, manifest);
  const std::optional<Json> draft = json_file_value(preset_dir / "preset_draft" / "draft_content.json");
  // This record lacks subtitle_position, which is set only after a draft was read.
  if (!draft) return record;

  std::vector<std::string> texts;
  std::vector<std::uint64_t> segment_ends;
  std::vector<std::string> fonts;
  SubtitlePresetStats stats;
  collect_subtitle_preset_stats(*draft, texts, segment_ends, fonts, stats);

  Json lengths = Json::array();
  Json max_chars = Json::array();
  bool short_text = false;
  bool long_text = false;
  for (const std::string& text : texts) {
    const std::uint64_t length = vta::visible_char_count(text);
    lengths.push_back(length);
    // A slot offers room for at least one character, even where the visible count is 0.
    max_chars.push_back(std::max<std::uint64_t>(length, 1));
    // Lengths up to 6 are short, 7 to 11 neither, 12 and more long. One text is enough for a tag,
    // so a preset with lengths 5 and 14 gets both.
    short_text = short_text || length < 7;
    long_text = long_text || length > 11;
  }

  // The manifest's duration is the lower bound: 5000 with ends at 3200 and 6100 gives 6100, while
  // ends up to 4000 leave it at 5000.
  std::uint64_t duration = record["duration_ms"].get<std::uint64_t>();
  for (const std::uint64_t end : segment_ends) duration = std::max(duration, end);

  std::vector<std::string> tags{std::string(kBaseTag)};
  if (stats.has_animation) tags.emplace_back("有动画");
  if (stats.has_effect) tags.emplace_back("有效果");
  if (stats.has_sticker) tags.emplace_back("有贴纸");
  if (short_text) tags.emplace_back("短字幕");
  if (long_text) tags.emplace_back("长字幕");
  sort_unique(tags);

  // Sorted before the cut, so the fonts kept are the first eight in byte order, not the first
  // eight on screen.
  sort_unique(fonts);
  if (fonts.size() > kMaxFonts) fonts.resize(kMaxFonts);

  // The count must be taken before the next line moves the texts away. Sample texts, lengths and
  // maximum lengths share one order, so the same index means the same slot in all three.
  record["slot_count"] = texts.size();
  record["sample_texts"] = std::move(texts);
  record["sample_lengths"] = std::move(lengths);
  record["slot_max_chars"] = std::move(max_chars);
  record["duration_ms"] = duration;
  record["suggest_duration_ms"] = duration;
  record["has_animation"] = stats.has_animation;
  record["has_effect"] = stats.has_effect;
  record["has_sticker"] = stats.has_sticker;
  record["has_audio"] = stats.has_audio;
  record["fonts"] = std::move(fonts);
  record["style_tags"] = std::move(tags);
  record["subtitle_position"] = subtitle_position(stats.positions);
  return record;
}

}  // namespace kanvo::preset_library
