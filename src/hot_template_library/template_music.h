// The background music a hot template keeps: the music audios of a draft and of every
// compound draft nested in it, each id once.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace kanvo::hot_template_library {

// Appends an entry per audio of type "bgm", "music" or "extract_music" (after trimming and
// ASCII lower-casing) whose trimmed id is not yet listed, then walks the nested drafts depth
// first, labelled by their non-blank `id` or else their position.
void collect_hot_template_bgm_materials(const Json& draft, std::vector<Json>& entries,
                                        std::string_view draft_path, std::uint64_t nested_depth);

// The `template_bgm` object of a draft: `has_bgm`, `count` and the `materials` collected from
// the top draft down.
Json hot_template_bgm(const Json& draft);

}  // namespace kanvo::hot_template_library
