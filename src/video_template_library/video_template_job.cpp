// The draft lookup of the video-template job; see video_template_job.h.
#include "video_template_library/video_template_job.h"

#include <sys/stat.h>

#include <cstdint>
#include <system_error>

#include "base/text.h"

namespace kanvo::video_template_library {

namespace fs = std::filesystem;

namespace {

// Whole seconds since the epoch; 0 when unreadable or before the epoch.
std::uint64_t modified_seconds(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

bool names_the_draft(std::string_view name, std::string_view draft_name) {
  if (!name.starts_with(draft_name)) return false;
  return name.size() == draft_name.size() || name[draft_name.size()] == '_';
}

}  // namespace

std::optional<DetectedDraft> detect_latest_draft_dir(const fs::path& output_dir, std::string_view draft_name) {
  if (draft_name.empty()) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(output_dir, ec);
  if (ec) return std::nullopt;
  std::optional<DetectedDraft> newest;
  std::uint64_t newest_time = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec) || entry_ec) continue;
    const std::string name = it->path().filename().native();
    if (!is_valid_utf8(name) || !names_the_draft(name, draft_name)) continue;
    const std::uint64_t time = modified_seconds(it->path());
    // ">=": of equal times the one listed last wins.
    if (!newest || time >= newest_time) {
      newest = DetectedDraft{name, it->path()};
      newest_time = time;
    }
  }
  return newest;
}

}  // namespace kanvo::video_template_library
