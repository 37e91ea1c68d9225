// Listing and removal of a local template library, written once over a description of the
// library so that the video and hot libraries share every step and differ only in data.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "bridge/app_handle.h"
#include "video_template_library/local_template_index.h"

namespace kanvo::video_template_library {

struct LocalTemplateLibrary {
  const CatalogueSpec* catalogue;
  // The skill folder whose display form the records' `skill_dir` should hold.
  std::filesystem::path (*skill_dir)(const AppHandle* app);
  // Listing works out "replica" or "standard" from the template's folders.
  bool recompute_kind;
  std::string_view name_label;             // for clean_folder_name
  std::string_view resolve_library_text;   // "{}": the system's text
  std::string_view resolve_target_text;
  std::string_view outside_library_text;   // a whole sentence
  std::string_view remove_text;
};

extern const LocalTemplateLibrary kLocalVideoTemplates;

// The catalogue brought in line with the disk: records without their preset dropped, kit
// and skill folders (and the kind, where the library asks) refreshed, sorted; rewritten only
// when something changed, a failed rewrite ignored. Configurations attached for the answer.
LocalTemplateListResult list_local_templates(const LocalTemplateLibrary& library, const AppHandle* app);

// Drops the slug's records, rewrites the catalogue, then removes the slug's folder when it
// lies strictly inside the library (links resolved). Answers the remaining records.
Result<LocalTemplateListResult> delete_local_template(const LocalTemplateLibrary& library, std::string_view slug);

LocalVideoTemplateListResult list_local_video_templates(const AppHandle* app);
Result<LocalVideoTemplateListResult> delete_local_video_template(std::string_view slug);

}  // namespace kanvo::video_template_library
