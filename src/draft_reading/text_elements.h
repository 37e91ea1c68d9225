// Text-level rules shared by the analysis builders: the plain text of a text material, the
// layout length of a subtitle line, the standard-subtitle test, the role of a free-standing
// text element and how much text a text asset can take. Pure functions over the parsed draft
// and its material index; none fails. The readers of the draft take either kind of parsed value
// (Json or LeanValue); the names without "Basic" are the Json forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "draft_reading/material_index.h"
#include "draft_reading/tracks.h"
#include "base/json.h"

namespace kanvo::draft_reading {

// The plain text of a text material or text template: the first member text (through
// `text_info_resources`) that has one, else `content`, `base_content` or `text` (a text
// starting with "{" is read as JSON holding `text`; any other text, as older editors wrote
// it, loses its markup through strip_markup); empty when none. Each material is visited
// once, so a member cycle ends.
template <class J>
std::string material_text(const J& material, const BasicMaterialIndex<J>& index);

// Text without its markup: everything from a "<" through the next ">" goes (an unclosed "<"
// takes the rest), a stray ">" goes too, one pair of brackets wrapping a whole run between two
// tags goes, a backslash followed by "n" becomes a line break, and white space is trimmed at
// both ends.
std::string strip_markup(std::string_view source);

// Layout length: white space 0, ASCII 0.5, any other character 1.
double subtitle_char_count(std::string_view text);

// subtitle_char_count of each line ("\n" or "\r\n" breaks; a final break adds no line).
std::vector<double> subtitle_line_char_counts(std::string_view text);

// A "text" track with at least three segments placing `texts` materials.
template <class J>
bool is_standard_subtitle_track(const J& track, const BasicMaterialIndex<J>& index);

// Some segment placing `id` starts within 0.1 s of the start and ends within 0.1 s of
// `draft_duration`.
template <class J>
bool material_covers_timeline(const J& root, std::string_view id, std::uint64_t draft_duration);

struct TextClassification {
  std::string text_role;
  std::string duration_policy;
  std::string classification_confidence;
  std::string classification_reason;
  bool operator==(const TextClassification&) const = default;
};

template <class J>
TextClassification classify_text_element(const J& root, const BasicMaterialIndex<J>& index, std::string_view id);

// classify_text_element for many elements of one draft: the subtitle ranges and the
// placements of each material are gathered once. `root` and `index` must outlive it.
template <class J>
class BasicTextElementClassifier {
 public:
  BasicTextElementClassifier(const J& root, const BasicMaterialIndex<J>& index);
  TextClassification classify(std::string_view id) const;
  // material_placements(root), gathered once for the classifier and its callers.
  const BasicMaterialPlacements<J>& placements() const { return placements_; }

 private:
  std::uint64_t duration_ = 0;  // 0 when the draft's duration is not an unsigned integer
  std::vector<SegmentRange> subtitle_ranges_;
  BasicMaterialPlacements<J> placements_;
};
using TextElementClassifier = BasicTextElementClassifier<Json>;

// How much text the asset of material `id` can take, from the material's own text.
struct TextUsage {
  std::string example_text;
  bool text_is_display_name = false;  // the asset's name is missing or a machine identifier
  std::string_view text_capacity;
  std::uint64_t recommended_min_chars = 0;
  std::uint64_t recommended_max_chars = 0;
  double max_chars = 0;
  std::string_view usage_note;
  bool operator==(const TextUsage&) const = default;
};
template <class J>
TextUsage text_usage(std::string_view id, std::optional<std::string_view> name, const BasicMaterialIndex<J>& index);

// Writes the text-capacity members (and `display_name` when the text names the asset).
void write_text_usage(Json& asset, const TextUsage& usage);

// text_usage of an asset object's `material_id` and `name`, written into it; a non-object is
// left untouched.
template <class J>
void annotate_text_usage(Json& asset, const BasicMaterialIndex<J>& index);

}  // namespace kanvo::draft_reading
