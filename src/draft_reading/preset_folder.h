// Helpers with which other subsystems read JianyingPro preset folders and their drafts.
// They keep no state and may run on any thread.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::draft_reading {

// The preset's manifest: "<name>.json" when anything exists at that path (a folder too),
// else the first file of the folder listing with a "json" extension in any ASCII case.
Result<std::filesystem::path> find_manifest_path(const std::filesystem::path& preset_dir,
                                                 std::string_view name);

// The manifest's JSON value of any type; an empty object when it cannot be found, read or
// parsed.
Json read_manifest_value(const std::filesystem::path& preset_dir, std::string_view name);

// Appends each reference into a `Resources/` folder named by any text inside `value` (the
// part after "Resources/" up to white space, a quote, '?' or '#', leading '/' removed),
// once each, in order of first appearance.
void collect_resource_refs(const Json& value, std::vector<std::string>& refs);

// "landscape" when the manifest's width is greater than a height other than 0, else
// "portrait".
std::string_view detect_orientation_from_manifest(const Json& manifest);

using MaterialIdSet = std::set<std::string, std::less<>>;

// The candidates that an `extra_material_refs` element (trimmed) of a segment of the draft's
// own tracks names. Nested drafts and `material_id` are not read.
MaterialIdSet collect_direct_draft_reference_ids(const Json& draft, const MaterialIdSet& candidates);

// Whether `dir` is a preset folder: it holds a folder `preset_draft` (links followed; a file
// of that name does not count).
bool is_preset_folder(const std::filesystem::path& dir);

// The preset folder of an unpacked package: `root` itself when it is a preset folder, else
// the first direct subfolder in listing order that is one. "读取解压目录失败：{}" when `root` or one of its
// entries cannot be read, "未找到可安装的预设目录，需包含 preset_draft。" when none qualifies.
Result<std::filesystem::path> find_single_installable_dir(const std::filesystem::path& root);

}  // namespace kanvo::draft_reading
