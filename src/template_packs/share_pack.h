// Light share packages: a preset folder zipped with only the resources its draft names, each
// picture and video replaced by one small JPEG still made with ffmpeg and every reference to
// it rewritten. The share upload is the only caller.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "template_packs/pack_refs.h"

namespace kanvo::template_packs {

// One rewrite: texts naming "Resources/" + reference come to name "Resources/" + still.
struct StillReplacement {
  std::string reference;
  std::string still_name;  // 32 lowercase hexadecimal digits and ".jpg"
};

// The package path for a preset folder, or the path itself for a ZIP file (nothing written).
Result<std::filesystem::path> prepare_share_upload_zip(const std::filesystem::path& path);

// The filtered copy of a preset: also leaves out every folder or file named "resources" (any
// case), at every depth. `pass_over` as in PackCopyRules.
Status copy_preset_tree(const std::filesystem::path& source, const std::filesystem::path& target,
                        std::vector<std::filesystem::path> pass_over = {});

// The first free still name in the light resource folder: the first 32 hexadecimal digits of
// the SHA-256 of the reference followed by the clock's microseconds and an attempt number
// (0 to 31), then ".jpg". "生成轻量资源文件名失败。" when all 32 are taken.
Result<std::string> choose_still_name(const std::filesystem::path& light_resources, std::string_view reference);

bool is_video_file(const std::filesystem::path& path);
bool is_picture_file(const std::filesystem::path& path);

// Finds each reference (under its first spelling, then the others) in the preset's own
// Resources, else in the shared root's; carries sounds and other files to the light copy's
// Resources at the reference's path and turns pictures and videos into stills there. A
// reference found nowhere is passed over. Answers the replacement pairs, one per spelling of
// each still's reference, in the order the spellings were met.
Result<std::vector<StillReplacement>> rewrite_light_resources(const std::filesystem::path& preset_dir,
                                                              const std::filesystem::path& light_copy,
                                                              const ResourceRefs& references);

// Rewrites the json, txt, xml and plist files below `folder` (any "resources" folder passed
// over): parsed JSON through rewrite_json_resource_refs, written back pretty only when it
// changed; other text by plain replacement in both slash forms. Files that are not UTF-8 stay.
Status rewrite_resource_refs_in_dir(const std::filesystem::path& folder, const std::vector<StillReplacement>& replacements);

// Replaces each string that (backslashes read as "/") holds "Resources/" + a reference by
// "Resources/" + the still of the first such pair in list order. True when anything changed.
bool rewrite_json_resource_refs(Json& value, const std::vector<StillReplacement>& replacements);

}  // namespace kanvo::template_packs
