// Normalising a video-template generation request that names an analysis file: the task
// folder the analysis belongs to.
#pragma once

#include <filesystem>
#include <optional>

namespace kanvo::video_template_library {

// The analysis file's folder, or its parent when that folder is named "output" in any ASCII
// case. Path arithmetic only: nothing when there is no such folder.
std::optional<std::filesystem::path> task_dir_from_video_template_analysis_path(const std::filesystem::path& path);

}  // namespace kanvo::video_template_library
