// Cut planning of a workbench save: which stretches of the source media are deleted (merged
// across small gaps, with protected stretches taken out), the stretches kept up to the end of
// the media, and the cut plan object that edit/cut_plan.json holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "workbench_edit/save_request.h"

namespace kanvo::workbench_edit {

// A stretch in seconds. Ranges built here hold seconds the save computed and are never read
// through the time rule again.
struct TimeRange {
  double start = 0.0;
  double end = 0.0;
  std::string reason;
  Json to_json() const;  // {start, end, duration, reason}
};

// A delete candidate before merging; `reason` is absent when the candidate had no text reason.
struct CutCandidate {
  double start = 0.0;
  double end = 0.0;
  std::optional<std::string> reason;
};

struct KeepRange {
  double source_start = 0.0;
  double source_end = 0.0;
  Json to_json() const;  // {source_start, source_end, duration}
};

// The cut options the review state stores: the request's own value, or the defaults when the
// request has no `cut_options` key.
Json cut_options_or_default(const Json& request);

// `merge_gap` (else `mergeGap` when absent) when a number, else 0.15; never negative.
double merge_gap(const Json& request);

// A request list of ranges (`start` else `source_start`, `end` else `source_end`, by the time
// rule), dropping entries without a positive length; reason "手动时间段" unless a text is given.
std::vector<TimeRange> value_ranges(const Json& value);

// Sorted by start (stably), candidates without a positive length skipped, neighbours closer
// than `gap` joined with their distinct reasons in order ("手动删除" for none), joined by "；".
std::vector<TimeRange> merge_ranges_with_gap(std::vector<CutCandidate> candidates, double gap);

// Each protected stretch cut out of every delete range it overlaps.
std::vector<TimeRange> subtract_protected_ranges(std::vector<TimeRange> deletes, const std::vector<TimeRange>& protect);

// The largest `end` (else `end_ms`, in milliseconds) of any object anywhere in a document, by
// the time rule; 0 when there is none.
double max_word_end(const Json& document);

struct CutPlan {
  std::vector<TimeRange> manual_time_ranges;
  std::vector<TimeRange> protected_ranges;
  std::vector<TimeRange> delete_ranges;
  std::vector<KeepRange> keep_ranges;
  double media_duration = 0.0;
  double total_keep_duration = -0.0;
};

// Plans the cut from the working values of the save.
CutPlan plan_cut(const SaveInput& in);

// The cut plan object without its revision stamps, which the line timeline adds.
Json cut_plan_object(const SaveInput& in, const CutPlan& plan, const std::string& source_path, std::uint64_t updated_at);

}  // namespace kanvo::workbench_edit
