// Points the resource paths of an imported cover draft at the template's final folder: files
// inside the template through the copy the import made, media outside it through a copy in
// the staging folder's Resources, and JianyingPro's own resources left to the editor.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::cover_layout_templates {

inline constexpr const char* kBuiltInResourceWarning = "模板使用剪映内置资源；原缓存不存在时由剪映按资源标识解析。";

enum class OutsideMedia {
  Copy,       // the user's own folder: media it names elsewhere on this machine come along
  LeaveAsIs,  // an archive from elsewhere: it must not choose local files to copy in
};

// Rewrites `value` in place and may copy files into `staging_dir`/Resources; the warnings of
// all drafts of one import go into one set. The first failure ends the walk.
Status reconnect_resources(Json& value, const std::filesystem::path& source_dir, const std::filesystem::path& staging_dir,
                           const std::filesystem::path& final_dir, std::set<std::string>& warnings,
                           OutsideMedia outside_media = OutsideMedia::Copy);

}  // namespace kanvo::cover_layout_templates
