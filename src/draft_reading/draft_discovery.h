// Finding the draft file of a local template, choosing the main draft inside it, and the
// folder listings that resource digests share.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/lean_json.h"
#include "base/result.h"

namespace kanvo::draft_reading {

// Appends every `preset_draft/draft_content.json` below `folder`, in listing order. Folders
// are entered (links followed) down to depth 3; `depth` is the depth of `folder` itself.
Status collect_draft_files(const std::filesystem::path& folder, int depth,
                           std::vector<std::filesystem::path>& list);

// Orders paths component by component, each component by its bytes, so "a/b" < "a-b".
bool path_components_less(const std::filesystem::path& a, const std::filesystem::path& b);

// The draft file of a template folder: `preset_draft/draft_content.json`, then
// `<slug>/preset_draft/draft_content.json`, then the first found by a search.
Result<std::filesystem::path> find_template_draft_file(const std::filesystem::path& template_dir,
                                                       std::string_view slug);

// Text count, audio count, visual count, track count, duration; compared lexicographically.
// These read the draft as either kind of parsed value (Json or LeanValue).
using MainDraftKey = std::array<std::uint64_t, 5>;
template <class J>
MainDraftKey main_draft_key(const J& draft);

template <class J>
struct BasicMainDraft {
  const J* draft = nullptr;  // points into the root value
  std::string json_path;     // "root" or "root.materials.drafts[N].draft"
};
using MainDraft = BasicMainDraft<Json>;

// The nested draft with the largest key (the last of equal maxima), or the root when the
// root has no nested drafts. Never fails.
template <class J>
BasicMainDraft<J> select_main_draft(const J& root);

// (path relative to root with '/' separators, full path)
using FileEntry = std::pair<std::string, std::filesystem::path>;

// Appends one entry for every regular file below `folder` (links followed, any depth,
// unsorted). A folder reached twice through links (same device and inode on the current
// descent) is refused with a message instead of being walked forever.
Status collect_files(const std::filesystem::path& root, const std::filesystem::path& folder,
                     std::vector<FileEntry>& list);

// `path` relative to `base` as text with '/' separators; nothing when `path` is not under
// `base`; the empty text for `base` itself.
std::optional<std::string> relative_slash(const std::filesystem::path& base,
                                          const std::filesystem::path& path);

}  // namespace kanvo::draft_reading
