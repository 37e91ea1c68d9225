// How the export of a workbench task into a video-template generation request finds its files:
// the task folder of the analysis, paths the agent names kept inside it, the default files
// that win over them, and the freshness of the plan files the agent kit leaves in output/.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::workbench_edit {

// The line's `line_id` (else, only when that key is absent, its `id`) trimmed when it is a
// non-blank text; else "line_" and the 1-based position, at least three digits.
std::string workbench_line_id(const Json& line, std::size_t index);

// One task file chosen for the export. A file the agent named is read only while its real
// location lies inside the task folder, however it was reached.
struct WorkbenchTaskFile {
  std::filesystem::path path;
  bool from_request = false;
};

// The default file below the task folder when it exists, else the agent's non-blank path
// (relative ones below the task folder), else nothing.
std::optional<WorkbenchTaskFile> workbench_file_from_request_or_task(
    const Json& agent_request, std::string_view key, const std::optional<std::filesystem::path>& task_dir,
    const std::filesystem::path& default_relative);

// True when the sidecar was modified at or after the reference, or when either time cannot
// be read.
bool workbench_sidecar_is_current(const std::filesystem::path& sidecar, const std::filesystem::path& reference);

// The task folder with links and ".." resolved, or as given when that fails.
std::filesystem::path workbench_containment_root(const std::filesystem::path& task_dir);

// True when `path` begins with every component of `root`.
bool workbench_path_is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// The four file keys of the agent request in their order; the first that names a place outside
// the root fails with the message that names it.
Status check_workbench_request_files(const Json& agent_request, const std::filesystem::path& root);

// A chosen task file as read: whether it is a regular file, and its JSON value when it is one
// that holds UTF-8 JSON.
struct WorkbenchTaskFileRead {
  bool regular = false;
  std::optional<Json> value;
};
WorkbenchTaskFileRead read_workbench_task_file(const WorkbenchTaskFile& file,
                                               const std::optional<std::filesystem::path>& root);

}  // namespace kanvo::workbench_edit
