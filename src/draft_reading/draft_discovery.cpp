// Draft discovery, main-draft selection and folder listings; see draft_discovery.h.
#include "draft_reading/draft_discovery.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "draft_reading/draft_format.h"
#include "draft_reading/folder_walk.h"
#include "base/text.h"
#include "base/paths.h"

namespace kanvo::draft_reading {

namespace fs = std::filesystem;

namespace {

// A trailing separator gives an empty last component; skipping it makes "a/b/" and "a/b" split
// alike.
std::vector<std::string> path_components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    if (!part.empty()) out.push_back(part.native());
  }
  return out;
}

std::string slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Recursive step of collect_files. `root` stays the same on the way down, so each entry is named
// relative to where the walk began, while `guard` is shared by all levels to notice a folder that
// links back to itself.
Status collect_files_in(const fs::path& root, const fs::path& folder, std::vector<FileEntry>& list,
                        DescentGuard& guard) {
  if (!guard.enter(folder)) return fail(detail::link_cycle_message(folder));
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail_fmt("读取资源目录失败：{}", ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    if (is_dir_following_links(entry)) {
      if (auto st = collect_files_in(root, entry, list, guard); !st) return st;
    } else if (is_file_following_links(entry)) {
      auto rel = relative_slash(root, entry);
      list.emplace_back(rel ? std::move(*rel) : slashes(path_text(entry)), entry);
    }
  }
  // A failed increment(ec) makes the iterator the end one, so the loop just stops; without this
  // test a partial list would pass as complete.
  if (ec) return fail_fmt("读取资源目录项失败：{}", ec.message());
  return ok();
}

}  // namespace

Status collect_draft_files(const fs::path& folder, int depth, std::vector<fs::path>& list) {
  // With template_dir at depth 0, folders at depths 0 to 3 are listed:
  // `a/b/preset_draft/draft_content.json` is found, `a/b/c/preset_draft/draft_content.json` is
  // not. The limit also ends a cycle of links, as this walk has no DescentGuard.
  if (depth >= 4) return ok();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail_fmt("读取模板目录失败：{}", ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    if (is_dir_following_links(entry)) {
      if (auto st = collect_draft_files(entry, depth + 1, list); !st) return st;
    } else if (entry.filename() == "draft_content.json" &&
               entry.parent_path().filename() == "preset_draft") {
      list.push_back(entry);
    }
  }
  if (ec) return fail_fmt("读取模板目录项失败：{}", ec.message());
  return ok();
}

// Comparing whole texts would differ, since '-' (0x2D) sorts before '/' (0x2F).
bool path_components_less(const fs::path& a, const fs::path& b) {
  const auto ca = path_components(a);
  const auto cb = path_components(b);
  // std::string compares through char_traits<char>, i.e. as unsigned bytes.
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

Result<fs::path> find_template_draft_file(const fs::path& template_dir, std::string_view slug) {
  const fs::path direct = template_dir / "preset_draft" / "draft_content.json";
  if (is_file_following_links(direct)) return direct;
  const fs::path nested = template_dir / fs::path(slug) / "preset_draft" / "draft_content.json";
  if (is_file_following_links(nested)) return nested;
  std::vector<fs::path> found;
  if (auto st = collect_draft_files(template_dir, 0, found); !st) return fail(st.error());
  if (found.empty()) {
    return fail_fmt("本地 AI 剪辑模板缺少 preset_draft/draft_content.json：{}",
                    path_text(template_dir));
  }
  // Directory iteration has no specified order, so the smallest path is taken to make the choice
  // repeatable.
  return *std::min_element(found.begin(), found.end(), path_components_less);
}

template <class J>
MainDraftKey main_draft_key(const J& draft) {
  // Earlier counts outweigh all later ones: {3, 0, 0, 1, 0} beats {2, 9, 9, 9, 9}.
  return {bucket_size(draft, "texts") + bucket_size(draft, "text_templates"),
          bucket_size(draft, "audios"),
          bucket_size(draft, "videos") + bucket_size(draft, "images"),
          draft_tracks(draft).size(), draft_duration(draft)};
}

template <class J>
BasicMainDraft<J> select_main_draft(const J& root) {
  const std::vector<BasicNestedDraft<J>> candidates = nested_drafts(root);
  if (candidates.empty()) return {&root, "root"};
  const BasicNestedDraft<J>* best = nullptr;
  MainDraftKey best_key{};
  for (const BasicNestedDraft<J>& candidate : candidates) {
    // A `draft` member that is not an object reads as all zeros but stays a candidate.
    const MainDraftKey key = main_draft_key(*candidate.draft);
    // `>=` lets a later candidate replace an equal one.
    if (best == nullptr || key >= best_key) {
      best = &candidate;
      best_key = key;
    }
  }
  // `position` counts bucket elements, not candidates: if drafts[1] has no `draft`, the second
  // candidate is still named drafts[2].
  return {best->draft, fmt::format("root.materials.drafts[{}].draft", best->position)};
}

Status collect_files(const fs::path& root, const fs::path& folder, std::vector<FileEntry>& list) {
  DescentGuard guard;
  return collect_files_in(root, folder, list, guard);
}

// Compares whole components as written, resolving neither ".." nor links: under base "/t/x/",
// "/t/x/a/b" gives "a/b", while "/t/xy" gives nothing.
std::optional<std::string> relative_slash(const fs::path& base, const fs::path& path) {
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b) {
    if (b->empty()) continue;  // trailing separator
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *b) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest /= *p;
  }
  return slashes(path_text(rest));
}

// The template bodies live in this source file, so other sources can link only against the value
// types instantiated here.
template MainDraftKey main_draft_key(const Json&);
template MainDraftKey main_draft_key(const LeanValue&);
template BasicMainDraft<Json> select_main_draft(const Json&);
template BasicMainDraft<LeanValue> select_main_draft(const LeanValue&);

}  // namespace kanvo::draft_reading
