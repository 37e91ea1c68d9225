// The export of a reviewed workbench task into a video-template generation request: the task's
// edit files and current plan files folded into the request in place.
#pragma once

#include <filesystem>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::workbench_edit {

// Fills `request` from the task folder of the analysis file. Fails only with a message that
// must fail the generation (a file outside the task, an analysis made for another line
// structure, an audio-only task without material); every other missing or stale input is
// skipped.
Status apply_video_template_workbench_files(Json& request, const Json& agent_request,
                                            const std::filesystem::path& analysis_path);

// Sets the export into the video-template request normaliser; called once at start-up.
void install_video_template_workbench_export();

}  // namespace kanvo::workbench_edit
