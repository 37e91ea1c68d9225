// The copy of a JianyingPro preset that a template keeps of its own, so that it no longer
// depends on the editor's preset folder or on the unpacked download: the preset folder and
// the shared resources its draft names. Every saver of a template or AI preset calls the
// one backup here. The only destructive step, removing an old backup, stays inside the
// folder the caller names.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace kanvo::video_template_library {

// Rebuilds `backup_parent`/`name` from `source` and answers it. A source that is not a
// folder holding a `preset_draft` folder gives nothing and touches nothing. A source that is
// the backup folder (an installed package saved in place) answers the backup folder; a source
// inside it answers the resolved source; in both cases nothing is copied. A backup folder
// inside the source is refused before anything is created.
Result<std::optional<std::filesystem::path>> copy_template_preset_backup(const std::filesystem::path& source,
                                                                         const std::filesystem::path& backup_parent,
                                                                         std::string_view name);

// Copies regular files (with their permission bits) and folders of `source` into `target`,
// recursively; links, devices and "beat" files are left out. The first failure ends the copy
// and what was copied stays.
Status copy_template_preset_dir(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies the files of the editor's shared `Resources` folder that the source's draft names
// into `backup`/Resources at the same relative paths. Missing files are skipped.
Status copy_template_referenced_resources(const std::filesystem::path& source, const std::filesystem::path& backup);

}  // namespace kanvo::video_template_library
