// The task folder of an analysis file; see video_template_request.h.
#include "video_template_library/video_template_request.h"

#include "base/text.h"

namespace kanvo::video_template_library {

namespace fs = std::filesystem;

std::optional<fs::path> task_dir_from_video_template_analysis_path(const fs::path& path) {
  const fs::path folder = path.parent_path();
  if (folder.empty()) return std::nullopt;
  if (ascii_lower(folder.filename().native()) != "output") return folder;
  const fs::path task = folder.parent_path();
  if (task.empty()) return std::nullopt;
  return task;
}

}  // namespace kanvo::video_template_library
