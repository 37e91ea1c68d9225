/*
 * Turns the working values of a save into the ranges of the source media to delete and to keep, in
 * seconds. plan_cut takes its candidates from the first source that has some: the request's
 * computed or manual delete ranges, then its manual time ranges, then the deleted lines and words
 * of the review. The candidates are sorted and merged across small gaps, protected ranges are cut
 * out, and a walk over the ordered result yields the kept stretches. Merging has to come before
 * protection, or it could bridge a protected stretch again. cut_plan_object then puts the result
 * into JSON beside the request's own lists.
 */
#include "workbench_edit/cut_plan.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "workbench_edit/review_lines.h"
#include "workbench_edit/value_rules.h"

namespace kanvo::workbench_edit {

namespace {

constexpr double kDefaultMergeGap = 0.15;
constexpr std::string_view kManualRangeReason = "手动时间段";
constexpr std::string_view kUnnamedDeleteReason = "手动删除";
constexpr std::string_view kSilenceReason = "静音自动删除";
constexpr std::string_view kReasonSeparator = "；";

std::optional<std::string> text_reason(const Json& object) {
  const auto reason = json_str(object, "reason");
  return reason ? std::optional<std::string>(*reason) : std::nullopt;
}

// Light-IP tasks cut their silences elsewhere, so the page's silence ranges are not applied.
bool light_ip_mode(const Json& plan) {
  const Json* generation = json_get(plan, "generation_plan");
  // Accepts both a plan wrapped in generation_plan and a bare one.
  const Json& p = generation != nullptr ? *generation : plan;
  if (const auto mode = json_str(p, "source_mode"); mode && ascii_lower(*mode) == "light_ip") return true;
  if (const Json* light = json_obj(p, "light_ip_plan")) {
    if (const Json* segments = json_arr(*light, "segments"); segments != nullptr && !segments->empty()) return true;
  }
  return false;
}

// Deleted lines span their words (or their own times when no word has a length); deleted
// words give their own times.
std::vector<CutCandidate> review_candidates(const SaveInput& in) {
  std::vector<CutCandidate> out;
  for (std::size_t i = 0; i < in.review_lines.size(); ++i) {
    const ReviewLine& line = in.review_lines[i];
    const std::string id = line_id(line.value, i);
    const Json* words = json_arr(line.value, "words");
    if (in.deleted_line_id_set.contains(id)) {
      // The infinities let the first counted word set both ends. Words at 1.2–1.5 and 1.5–1.9 give
      // 1.2–1.9; a word without times reads as 0–0 and is skipped, so it cannot pull the start
      // back to 0.
      double first = std::numeric_limits<double>::infinity();
      double last = -std::numeric_limits<double>::infinity();
      bool counted = false;
      if (words != nullptr) {
        for (const Json& word : *words) {
          const double start = read_time(word, "start", "start_ms").value_or(0.0);
          const double end = read_time(word, "end", "end_ms").value_or(0.0);
          if (!(start < end)) continue;
          counted = true;
          first = std::min(first, start);
          last = std::max(last, end);
        }
      }
      if (!counted) {
        first = line_start(line);
        last = line_end(line);
      }
      out.push_back({first, last, std::string("整句删除")});
      // The words of a deleted line are already covered by its range and are not added one by one.
      continue;
    }
    if (words == nullptr) continue;
    for (const Json& word : *words) {
      const Json* idx = json_get(word, "idx");
      // A word without an integer idx gets -1 and stays in, unless the set itself holds -1.
      const std::int64_t index = idx != nullptr ? json_integer(*idx).value_or(-1) : -1;
      if (!in.deleted_word_indices.contains(index)) continue;
      // Words may carry only their millisecond keys.
      out.push_back({read_time(word, "start", "start_ms").value_or(0.0), read_time(word, "end", "end_ms").value_or(0.0),
                     std::string("词级删除")});
    }
  }
  return out;
}

// The request's own candidates are outside numbers: their times follow the time rule.
std::vector<CutCandidate> request_candidates(const Json& request) {
  const Json* value = json_get(request, "computed_delete_ranges");
  // The second key is read only when the first is not found; an empty computed list gives no
  // candidates here, and plan_cut moves on to its next source.
  if (value == nullptr) value = json_get(request, "manual_delete_ranges");
  std::vector<CutCandidate> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const Json& entry : *value) {
    const Json* start = json_get(entry, "start");
    const Json* end = json_get(entry, "end");
    out.push_back({start != nullptr ? time_rule(json_value_f64(*start).value_or(0.0)) : 0.0,
                   end != nullptr ? time_rule(json_value_f64(*end).value_or(0.0)) : 0.0, text_reason(entry)});
  }
  return out;
}

double plan_duration(const Json& plan) {
  double d = 0.0;
  // Keeps the largest duration named anywhere in the plan: a video of 60.0 seconds with a timeline
  // of 61500 ms gives 61.5. Negative values have no effect because d starts at 0.
  const auto raise = [&d](std::optional<double> value) {
    if (value) d = std::max(d, *value);
  };
  for (const char* key : {"source_video", "source_audio"}) {
    if (const Json* source = json_obj(plan, key)) {
      raise(json_f64(*source, "duration"));
      if (const auto ms = json_f64(*source, "duration_ms")) raise(*ms / 1000.0);
    }
  }
  if (const auto ms = json_f64(plan, "timeline_duration_ms")) raise(*ms / 1000.0);
  return d;
}

}  // namespace

Json TimeRange::to_json() const {
  return Json{{"start", start}, {"end", end}, {"duration", end - start}, {"reason", reason}};
}

Json KeepRange::to_json() const {
  return Json{{"source_start", source_start}, {"source_end", source_end}, {"duration", source_end - source_start}};
}

Json cut_options_or_default(const Json& request) {
  if (const Json* options = json_get(request, "cut_options")) return *options;
  return Json{{"merge_gap", kDefaultMergeGap}, {"snap_to_silence", true}, {"look_back", 0.14},
              {"pause_threshold", 0.5},      {"pad_start", 0.08},        {"pad_end", 0.0}};
}

double merge_gap(const Json& request) {
  const Json* options = json_get(request, "cut_options");
  if (options == nullptr) return kDefaultMergeGap;
  const Json* gap = json_get(*options, "merge_gap");
  if (gap == nullptr) gap = json_get(*options, "mergeGap");
  const auto value = gap != nullptr ? json_value_f64(*gap) : std::nullopt;
  // A merge_gap that is present but not a number leads here; mergeGap is not tried in that case.
  if (!value) return kDefaultMergeGap;
  // A negative gap becomes 0, which still joins ranges that touch or overlap.
  return std::max(*value, 0.0);
}

std::vector<TimeRange> value_ranges(const Json& value) {
  std::vector<TimeRange> out;
  if (!value.is_array()) return out;
  for (const Json& entry : value) {
    const double start = read_seconds(entry, "start", "source_start").value_or(0.0);
    const double end = read_seconds(entry, "end", "source_end").value_or(0.0);
    // Written as a negation so that a NaN on either side is dropped as well.
    if (!(start < end)) continue;
    out.push_back({start, end, text_reason(entry).value_or(std::string(kManualRangeReason))});
  }
  return out;
}

std::vector<TimeRange> merge_ranges_with_gap(std::vector<CutCandidate> candidates, double gap) {
  // The loop below compares a candidate with the last merged range only, so it relies on this
  // order. Stability keeps candidates with equal starts, and thus their reasons, in the order they
  // came in.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const CutCandidate& a, const CutCandidate& b) { return a.start < b.start; });
  struct Merged {
    double start, end;
    std::vector<std::string> reasons;
  };
  std::vector<Merged> merged;
  for (auto& c : candidates) {
    if (!(c.start < c.end)) continue;
    std::string reason = c.reason.value_or(std::string(kUnnamedDeleteReason));
    // With a gap of 0.15, 1.0–2.0 and 2.1–3.0 join into 1.0–3.0 because 2.1 is below 2.15; a
    // candidate starting at 3.2 is beyond 3.15 and opens a new range.
    if (!merged.empty() && c.start <= merged.back().end + gap) {
      Merged& last = merged.back();
      // A later start may still have an earlier end, so the range must not shrink to it.
      last.end = std::max(last.end, c.end);
      if (std::find(last.reasons.begin(), last.reasons.end(), reason) == last.reasons.end()) {
        last.reasons.push_back(std::move(reason));
      }
    } else {
      merged.push_back({c.start, c.end, {std::move(reason)}});
    }
  }
  std::vector<TimeRange> out;
  for (const auto& m : merged) {
    std::string reason;
    for (std::size_t i = 0; i < m.reasons.size(); ++i) {
      if (i > 0) reason += kReasonSeparator;
      reason += m.reasons[i];
    }
    out.push_back({m.start, m.end, std::move(reason)});
  }
  return out;
}

std::vector<TimeRange> subtract_protected_ranges(std::vector<TimeRange> deletes, const std::vector<TimeRange>& protect) {
  // Each protected range works on what the earlier ones left over. Deleting 1–5 with 2–3 protected
  // leaves 1–2 and 3–5, both with the original reason and still in order of start, as plan_cut
  // needs.
  for (const TimeRange& p : protect) {
    if (!(p.start < p.end)) continue;
    std::vector<TimeRange> next;
    for (TimeRange& d : deletes) {
      // Ranges that only touch do not overlap and pass through whole.
      if (!(d.start < p.end) || !(d.start < d.end) || !(p.start < d.end)) {
        next.push_back(std::move(d));
        continue;
      }
      // If the protected range covers the delete range, neither push runs and the deletion
      // disappears.
      if (p.start > d.start) next.push_back({d.start, p.start, d.reason});
      if (d.end > p.end) next.push_back({p.end, d.end, d.reason});
    }
    deletes = std::move(next);
  }
  std::erase_if(deletes, [](const TimeRange& d) { return !(d.end > d.start); });
  return deletes;
}

double max_word_end(const Json& document) {
  double best = 0.0;
  if (document.is_array()) {
    for (const Json& item : document) best = std::max(best, max_word_end(item));
    return best;
  }
  if (!document.is_object()) return 0.0;
  double own = 0.0;
  if (const Json* end = json_get(document, "end")) {
    // When end is present it decides alone: if it is not a number it counts as 0 and end_ms is not
    // read.
    own = time_rule(json_value_f64(*end).value_or(0.0));
  } else if (const Json* ms = json_get(document, "end_ms")) {
    own = json_value_f64(*ms).value_or(0.0) / 1000.0;
  }
  best = own;
  // Descends into the members as well, so words nested in lines or segments are found at whatever
  // depth they sit.
  for (const Json& member : document) best = std::max(best, max_word_end(member));
  return best;
}

CutPlan plan_cut(const SaveInput& in) {
  CutPlan plan;
  plan.manual_time_ranges = value_ranges(json_member_or<Json>(in.request, "manual_time_ranges", Json::array()));
  plan.protected_ranges = value_ranges(json_member_or<Json>(in.request, "protected_ranges", Json::array()));

  std::vector<CutCandidate> candidates = request_candidates(in.request);
  if (light_ip_mode(in.plan)) {
    // This runs before the checks for empty candidates, so a light-IP request that held only
    // silence ranges falls back to the manual ranges or the review. Candidates without a reason do
    // not match and stay.
    std::erase_if(candidates, [](const CutCandidate& c) { return c.reason == kSilenceReason; });
  }
  if (candidates.empty()) {
    for (const TimeRange& r : plan.manual_time_ranges) candidates.push_back({r.start, r.end, r.reason});
  }
  if (candidates.empty()) candidates = review_candidates(in);

  plan.delete_ranges =
      subtract_protected_ranges(merge_ranges_with_gap(std::move(candidates), merge_gap(in.request)), plan.protected_ranges);

  // The longest of the declared durations, the word ends and the line ends is used, so material
  // after a missing or too short declared duration is not lost from the last keep range.
  double d = plan_duration(in.plan);
  d = std::max(d, max_word_end(in.segments));
  for (const ReviewLine& line : in.review_lines) d = std::max(d, line_end(line));
  plan.media_duration = d;

  // The cursor marks the end of what has been handled. With 1.0–2.0 deleted from 5.0 seconds, the
  // keeps are 0–1.0 and 2.0–5.0; a deletion that starts at 0 adds no empty keep before it.
  double cursor = 0.0;
  for (const TimeRange& r : plan.delete_ranges) {
    if (r.start > cursor) plan.keep_ranges.push_back({cursor, r.start});
    cursor = std::max(cursor, r.end);
  }
  if (d > cursor) plan.keep_ranges.push_back({cursor, d});

  // Adding a number to -0.0 gives exactly that number, and with nothing kept the total stays -0.0,
  // the same as the default in CutPlan.
  double total = -0.0;
  for (const KeepRange& k : plan.keep_ranges) total = total + (k.source_end - k.source_start);
  plan.total_keep_duration = total;
  return plan;
}

Json cut_plan_object(const SaveInput& in, const CutPlan& plan, const std::string& source_path, std::uint64_t updated_at) {
  Json deletes = Json::array();
  for (const TimeRange& r : plan.delete_ranges) deletes.push_back(r.to_json());
  Json keeps = Json::array();
  for (const KeepRange& k : plan.keep_ranges) keeps.push_back(k.to_json());
  // The options and the manual and protected lists are written as the request sent them, not as
  // parsed; only the delete and keep ranges are computed. Missing options become an empty object
  // here, without the defaults of cut_options_or_default.
  return Json{{"cut_options", json_member_or<Json>(in.request, "cut_options", Json::object())},
              {"delete_ranges", std::move(deletes)},
              {"keep_ranges", std::move(keeps)},
              {"manual_time_ranges", json_member_or<Json>(in.request, "manual_time_ranges", Json::array())},
              {"protected_ranges", json_member_or<Json>(in.request, "protected_ranges", Json::array())},
              {"schema_version", 1},
              {"source_path", source_path},
              {"total_keep_duration", plan.total_keep_duration},
              {"updated_at", updated_at}};
}

}  // namespace kanvo::workbench_edit
