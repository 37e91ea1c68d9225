// The review state, final timeline and final copy of a workbench save: which source media the
// cut refers to, the lines that survive the review, the kept stretches laid back to back as
// clips, and the kept text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "workbench_edit/cut_plan.h"
#include "workbench_edit/save_request.h"

namespace kanvo::workbench_edit {

// The plan's source_video (else source_audio) path, used as given; else the first existing
// regular file of input/source.mp4, input/source.mp3, source.mp4, source.mp3 in display form;
// else the empty text.
std::string source_media_path(const SaveInput& in);

// One object per review line that survives the review (not deleted whole, a positive span and
// a non-blank text).
std::vector<Json> final_copy_lines(const SaveInput& in);

// The review state without its revision stamps, which the line timeline adds.
Json review_state_object(const SaveInput& in, const CutPlan& plan, std::uint64_t updated_at);
// The same, moving the review lines out of `in` (left without them) instead of copying them:
// for a save that has done with them.
Json review_state_taking_lines(SaveInput& in, const CutPlan& plan, std::uint64_t updated_at);

// The playback speed of a cut plan object: `playback_speed` (else `playbackSpeed`) when a
// number, else 1.0; never below 0.1.
double playback_speed(const Json& cut_plan);

// Clips laid back to back on the target clock, from the cut plan object's keep ranges.
Json final_timeline_object(const Json& cut_plan);

Json final_copy_object(std::vector<Json> lines);

}  // namespace kanvo::workbench_edit
