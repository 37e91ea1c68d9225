// Times here were computed by this save in seconds, so they are read as they are: putting
// them through the outside-input millisecond rule again would turn a line at 1200.5 s into
// one at 1.2005 s.
#include "workbench_edit/line_timeline.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/hashing.h"

namespace kanvo::workbench_edit {
namespace {

constexpr double kMinSpeed = 0.1;

double number(const Json& object, std::string_view key) { return json_f64(object, key).value_or(0.0); }

}  // namespace

namespace {

std::string revision_of_text(std::string_view label, std::string message) {
  message.push_back(static_cast<char>(0xFF));
  return fmt::format("{}-{:016x}", label, siphash_1_3(message));
}

// Appends the compact text of an object with these members (null for a missing one) without
// building it: the stamps cover large values that are not copied for them. Keys in the order
// the compact text has them.
void append_compact_object(std::string& out, std::initializer_list<std::pair<std::string_view, const Json*>> members) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, key);
    out.push_back(':');
    if (value != nullptr) {
      append_compact(out, *value);
    } else {
      out += "null";
    }
  }
  out.push_back('}');
}

}  // namespace

std::string value_revision(std::string_view label, const Json& value) { return revision_of_text(label, to_compact(value)); }

Json line_timeline_entries(const Json& final_copy, const Json& final_timeline) {
  static const Json kEmpty = Json::array();
  const Json* lines_value = json_arr(final_copy, "lines");
  const Json* clips_value = json_arr(final_timeline, "clips");
  const Json& lines = lines_value != nullptr ? *lines_value : kEmpty;
  const Json& clips = clips_value != nullptr ? *clips_value : kEmpty;

  // The clip members are read once.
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

  // Clips ordered by source start, with the largest source end up to each: a line looks only
  // at the clips that start before it ends, back to the last that may still reach it. Its
  // segments keep the clips' own order. A clip with a time that is not a number is tried by
  // every line, as comparisons with it decide.
  std::vector<std::size_t> by_start;
  std::vector<std::size_t> always;
  for (std::size_t i = 0; i < clip_times.size(); ++i) {
    const Clip& c = clip_times[i];
    (std::isnan(c.cs) || std::isnan(c.ce) ? always : by_start).push_back(i);
  }
  std::stable_sort(by_start.begin(), by_start.end(),
                   [&](std::size_t a, std::size_t b) { return clip_times[a].cs < clip_times[b].cs; });
  std::vector<double> reach(by_start.size());
  for (std::size_t j = 0; j < by_start.size(); ++j) {
    const double end = clip_times[by_start[j]].ce;
    reach[j] = j > 0 ? std::max(reach[j - 1], end) : end;
  }

  Json entries = Json::array();
  std::int64_t k = 0;
  std::vector<std::size_t> overlapping;
  for (const Json& line : lines) {
    const double ls = number(line, "source_start");
    const double le = number(line, "source_end");
    overlapping.assign(always.begin(), always.end());
    if (ls < le) {
      std::size_t j = static_cast<std::size_t>(
          std::partition_point(by_start.begin(), by_start.end(), [&](std::size_t i) { return clip_times[i].cs < le; }) -
          by_start.begin());
      while (j > 0 && reach[j - 1] > ls) {
        --j;
        if (clip_times[by_start[j]].ce > ls) overlapping.push_back(by_start[j]);
      }
      std::sort(overlapping.begin(), overlapping.end());
    }
    Json segments = Json::array();
    for (const std::size_t i : overlapping) {
      const auto& [cs, ce, ct, v] = clip_times[i];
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
  Json entries = line_timeline_entries(final_copy, final_timeline);
  out.line_count = entries.size();

  // The structure stamp covers [{line_id, text, word_indices}] of every entry.
  std::string structure;
  structure.push_back('[');
  for (const Json& entry : entries) {
    if (structure.size() > 1) structure.push_back(',');
    append_compact_object(structure, {{"line_id", json_get(entry, "line_id")},
                                      {"text", json_get(entry, "text")},
                                      {"word_indices", json_get(entry, "word_indices")}});
  }
  structure.push_back(']');
  out.line_structure_revision = revision_of_text("structure", std::move(structure));
  // The timing stamp covers {lines, delete_ranges, keep_ranges, total_keep_duration}.
  std::string timing;
  append_compact_object(timing, {{"delete_ranges", json_get(cut_plan, "delete_ranges")},
                                 {"keep_ranges", json_get(cut_plan, "keep_ranges")},
                                 {"lines", &entries},
                                 {"total_keep_duration", json_get(cut_plan, "total_keep_duration")}});
  out.timeline_revision = revision_of_text("timeline", std::move(timing));
  for (Json* target : {&review_state, &cut_plan}) {
    if (!target->is_object()) continue;
    (*target)["timeline_revision"] = out.timeline_revision;
    (*target)["line_structure_revision"] = out.line_structure_revision;
  }
  out.object = Json{{"schema_version", 1},
                    {"updated_at", updated_at},
                    {"timeline_revision", out.timeline_revision},
                    {"line_structure_revision", out.line_structure_revision},
                    {"lines", std::move(entries)}};
  return out;
}

}  // namespace kanvo::workbench_edit
