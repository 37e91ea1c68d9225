// Screen bands and time spans occupied by title slots.
#include "video_template_analysis/title_occupancies.h"

#include <optional>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "video_template_analysis/analysis_document.h"
#include "video_template_analysis/reading_rules.h"

namespace kanvo::video_template_analysis {

namespace {

// Both edges belong to the outer bands: 0.18 is "top", -0.18 is "bottom", and 0.1 is "middle".
constexpr double kBandEdge = 0.18;

// Gives no position for a missing `y` or one that is neither number nor text; band_of then files
// the entry under "top".
std::optional<double> entry_position(const Json* y) {
  if (y == nullptr) return std::nullopt;
  if (y->is_number()) return y->get<double>();
  if (y->is_string()) return parse_position_text(y->get_ref<const std::string&>());
  return std::nullopt;
}

const char* band_of(const std::optional<double>& position) {
  if (!position || *position >= kBandEdge) return "top";
  if (*position <= -kBandEdge) return "bottom";
  return "middle";  // a NaN lands here too
}

}  // namespace

// Records follow the order of `entries`; disabled entries and those without a usable, non-zero
// duration give none.
std::vector<Json> video_template_title_occupancies(const std::vector<Json>& entries) {
  std::vector<Json> out;
  std::unordered_set<std::string> seen;
  for (const Json& entry : entries) {
    if (!analysis_entry_enabled(entry)) continue;
    const Json* duration_value = json_get(entry, "duration_ms");
    const auto duration = duration_value ? json_value_u64(*duration_value) : std::nullopt;
    if (!duration || *duration == 0) continue;
    const std::uint64_t start = read_integer_member(entry, "start_ms");
    // Saturates, so a huge start plus duration can't wrap round to an end before the start.
    const std::uint64_t end = saturating_add(start, *duration);
    const Json* y = json_get(entry, "y");
    const char* band = band_of(entry_position(y));
    // The first entry with a given band, start and end wins: y 0.3 and 0.5, both 0 to 3000 ms,
    // share "top:0:3000", so the second is dropped.
    if (!seen.insert(fmt::format("{}:{}:{}", band, start, end)).second) continue;

    const Json* sample = json_get(entry, "sample_text");
    if (sample == nullptr) sample = json_get(entry, "original_text");
    Json record = Json::object();
    record["end_ms"] = end;
    record["position"] = band;
    record["sample_text"] = sample ? *sample : Json();
    record["slot_index"] = read_integer_member(entry, "index");
    record["source"] = "title_slot";
    record["start_ms"] = start;
    // The raw value goes out, so a position given as text stays text.
    record["y"] = y ? *y : Json();
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace kanvo::video_template_analysis
