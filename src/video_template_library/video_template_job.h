// The video-template generation job's lookup of the draft the engine wrote when its answer
// does not name it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kanvo::video_template_library {

struct DetectedDraft {
  std::string name;
  std::filesystem::path path;
};

// The newest folder of `output_dir` named `draft_name` or `draft_name` + "_" + anything
// (byte-exact), by modification time in whole seconds; on a tie the one listed last. Nothing
// for an empty name, an unlistable folder or no match.
std::optional<DetectedDraft> detect_latest_draft_dir(const std::filesystem::path& output_dir,
                                                     std::string_view draft_name);

}  // namespace kanvo::video_template_library
