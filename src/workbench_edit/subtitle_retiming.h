// The subtitles of a task's current subtitle plan, retimed from the recognised words: each is
// located in a timeline of single characters (by its word range, its lines, or its text near
// its old time) and takes its times and provenance from the words found there.
#pragma once

#include <filesystem>

#include "base/json.h"

namespace kanvo::workbench_edit {

// A new list; the arguments are not changed. Without recognised words, or when no entry can
// be placed, a copy of the input.
Json retime_sidecar_subtitles_by_asr_words(const Json& subtitles, const std::filesystem::path& task_dir,
                                           const Json& line_timeline);

}  // namespace kanvo::workbench_edit
