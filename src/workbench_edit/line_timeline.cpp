// Times here were computed by this save in seconds, so they are read as they are: putting
// them through the outside-input millisecond rule again would turn a line at 1200.5 s into
// one at 1.2005 s.
#include "workbench_edit/line_timeline.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/hashing.h"

namespace kanvo::editing_workbench {
namespace {

constexpr double kMinSpeed = 0.1;

double number(const Json& object, std::string_view key) { return json_f64(object, key).value_or(0.0); }

}  // namespace

std::string value_revision(std::string_view label, const Json& value) {
  std::string message = to_compact(value);
  message.push_back(static_cast<char>(0xFF));
  return fmt::format("{}-{:016x}", label, siphash_1_3(message));
}

Json line_timeline_entries(const Json& final_copy, const Json& final_timeline) {
  static const Json kEmpty = Json::array();
  const Json* lines_value = json_arr(final_copy, "lines");
  const Json* clips_value = json_arr(final_timeline, "clips");
  const Json& lines = lines_value != nullptr ? *lines_value : kEmpty;
  const Json& clips = clips_value != nullptr ? *clips_value : kEmpty;

  // The clip members are read once; every line tries every clip.
  struct Clip {
    double cs, ce, ct, v;
  };
  std::vector<Clip> clip_times;
  clip_times.reserve(clips.size());
  for (const Json& clip : clips) {
    const double v = number(clip, "speed");
    clip_times.push_back(Clip{number(clip, "source_start"), number(clip, "source_end"), number(clip, "target_start"),
                              v < kMinSpeed ? kMinSpeed : v});
  }

  Json entries = Json::array();
  std::int64_t k = 0;
  for (const Json& line : lines) {
    const double ls = number(line, "source_start");
    const double le = number(line, "source_end");
    Json segments = Json::array();
    // Every clip is tried: clips need not be sorted by source time.
    for (const auto& [cs, ce, ct, v] : clip_times) {
      const double s = std::max(ls, cs);
      const double e = std::min(le, ce);
      if (!(s < e)) continue;
      const double kept = e - s;
      const double target_start = ct + (s - cs) / v;
      const double duration = kept / v;
      segments.push_back(Json{{"source_start", s},
                              {"source_end", e},
                              {"source_duration", kept},
                              {"target_start", target_start},
                              {"target_end", target_start + duration},
                              {"duration", duration},
                              {"speed", v}});
    }
    ++k;
    if (segments.empty()) continue;
    const double start = number(segments.front(), "target_start");
    const double end = number(segments.back(), "target_end");
    const Json* line_no = json_get(line, "line_no");
    const auto line_no_value = line_no != nullptr ? json_value_i64(*line_no) : std::nullopt;
    entries.push_back(Json{{"line_id", std::string(json_str(line, "line_id").value_or(""))},
                           {"line_no", line_no_value.value_or(k)},
                           {"index", k},
                           {"text", std::string(json_str(line, "text").value_or(""))},
                           {"source_start", ls},
                           {"source_end", le},
                           {"text_source_start", ls},
                           {"text_source_end", le},
                           {"target_start", start},
                           {"start", start},
                           {"target_end", end},
                           {"end", end},
                           {"duration", end - start},
                           {"talking_segments", std::move(segments)},
                           {"words", json_member_or<Json>(line, "words", Json::array())},
                           {"word_indices", json_member_or<Json>(line, "word_indices", Json::array())}});
  }
  return entries;
}

LineTimeline build_line_timeline(const Json& final_copy, const Json& final_timeline, Json& cut_plan,
                                 Json& review_state, std::uint64_t updated_at) {
  LineTimeline out;
  out.entries = line_timeline_entries(final_copy, final_timeline);

  Json structure = Json::array();
  for (const Json& entry : out.entries) {
    structure.push_back(Json{{"line_id", json_member_or<Json>(entry, "line_id", nullptr)},
                             {"text", json_member_or<Json>(entry, "text", nullptr)},
                             {"word_indices", json_member_or<Json>(entry, "word_indices", nullptr)}});
  }
  out.line_structure_revision = value_revision("structure", structure);
  out.timeline_revision = value_revision("timeline", Json{{"lines", out.entries},
                                                          {"delete_ranges", json_member_or<Json>(cut_plan, "delete_ranges", nullptr)},
                                                          {"keep_ranges", json_member_or<Json>(cut_plan, "keep_ranges", nullptr)},
                                                          {"total_keep_duration",
                                                           json_member_or<Json>(cut_plan, "total_keep_duration", nullptr)}});
  for (Json* target : {&review_state, &cut_plan}) {
    if (!target->is_object()) continue;
    (*target)["timeline_revision"] = out.timeline_revision;
    (*target)["line_structure_revision"] = out.line_structure_revision;
  }
  out.object = Json{{"schema_version", 1},
                    {"updated_at", updated_at},
                    {"timeline_revision", out.timeline_revision},
                    {"line_structure_revision", out.line_structure_revision},
                    {"lines", out.entries}};
  return out;
}

}  // namespace kanvo::editing_workbench
