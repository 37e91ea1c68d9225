// Preset-folder helpers; see preset_folder.h.
#include "draft_reading/preset_folder.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "draft_reading/draft_format.h"
#include "base/helpers.h"
#include "base/text.h"

namespace kanvo::draft_reading {

namespace fs = std::filesystem;

namespace {

// Finds a preset's folder and its manifest, and draws facts from the parsed JSON: the resource
// references in its texts, its orientation and the material ids its tracks use. Both folder
// searches take the first match in listing order, an order the file system decides, and report a
// listing that breaks off differently from one without a match. read_manifest_value builds on
// find_manifest_path but turns a failure into an empty object. For references,
// collect_resource_refs visits the texts and refs_in_text cuts them up, sharing one set so that
// the caller's list gains no duplicates.
bool ends_reference(std::string_view text, std::size_t pos) {
  const char c = text[pos];
  if (c == '"' || c == '\'' || c == '?' || c == '#') return true;
  std::size_t next = pos;
  return is_unicode_white_space(next_scalar(text, next));
}

// Held without its separator so that one search finds both "Resources/" and "Resources\".
constexpr std::string_view kStem = "Resources";

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Reads `text` as if every backslash were a slash, without copying it: the marker's stem holds no
// separator, so its matches fall where they would in the rewritten text, and a reference ends
// at the same byte either way. `first` is where the stem first occurs in `text`.
void refs_in_text(std::string_view text, std::size_t first, std::vector<std::string>& refs,
                  std::unordered_set<std::string>& seen) {
  // Resuming one byte after the last match, not after the reference, also finds nested stems:
  // "Resources/a/Resources/b.png" gives "a/Resources/b.png" and then "b.png".
  for (std::size_t at = first; at != std::string_view::npos; at = text.find(kStem, at + 1)) {
    std::size_t begin = at + kStem.size();
    // The length test must come first, as the stem may end the text. "ResourcesOld/x" is passed
    // over here.
    if (begin == text.size() || !is_separator(text[begin])) continue;
    ++begin;
    std::size_t end = begin;
    // ends_reference reads text[end] unchecked, so the bound is tested before it. Stepping by
    // whole scalars keeps `end` off the middle of a multi-byte character.
    while (end < text.size() && !ends_reference(text, end)) {
      std::size_t next = end;
      next_scalar(text, next);
      end = next;
    }
    while (begin < end && is_separator(text[begin])) ++begin;
    if (begin == end) continue;
    std::string ref(text.substr(begin, end - begin));
    // Done before the duplicate test, so "a\b" and "a/b" count as one reference.
    std::replace(ref.begin(), ref.end(), '\\', '/');
    if (seen.insert(ref).second) refs.push_back(std::move(ref));
  }
}

// The fallback is used only when `key` is absent: a value there that json_value_u64 rejects gives
// 0, even if the fallback holds a number.
std::uint64_t size_member(const Json& manifest, std::string_view key, std::string_view fallback) {
  const Json* v = json_get(manifest, key);
  if (v == nullptr) v = json_get(manifest, fallback);
  if (v == nullptr) return 0;
  return json_value_u64(*v).value_or(0);
}

}  // namespace

Result<fs::path> find_manifest_path(const fs::path& preset_dir, std::string_view name) {
  const fs::path named = preset_dir / fs::path(fmt::format("{}.json", name));
  std::error_code ec;
  if (fs::exists(named, ec)) return named;
  fs::directory_iterator it(preset_dir, ec);
  if (ec) return fail_fmt("读取预设目录失败：{}", ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    std::error_code file_ec;
    if (!fs::is_regular_file(entry, file_ec)) continue;
    const std::string ext = entry.extension().native();
    if (is_valid_utf8(ext) && ascii_lower(ext) == ".json") return entry;
  }
  // A failed increment also turns the iterator into the end iterator, so only `ec` tells an
  // aborted listing from a finished one.
  if (ec) return fail_fmt("读取预设文件失败：{}", ec.message());
  return fail("预设目录缺少 manifest JSON。");
}

Json read_manifest_value(const fs::path& preset_dir, std::string_view name) {
  const auto path = find_manifest_path(preset_dir, name);
  if (!path) return Json::object();
  auto value = json_file_value(*path);
  return value ? std::move(*value) : Json::object();
}

void collect_resource_refs(const Json& value, std::vector<std::string>& refs) {
  // Seeded with what the list already holds, so calls for several values can share one list
  // without repeats.
  std::unordered_set<std::string> seen(refs.begin(), refs.end());
  for_each_string(value, [&](const std::string& text) {
    // Most texts of a draft name no resource: one search, without a call, settles those.
    const std::size_t first = std::string_view(text).find(kStem);
    if (first != std::string_view::npos) refs_in_text(text, first, refs, seen);
  });
}

std::string_view detect_orientation_from_manifest(const Json& manifest) {
  const std::uint64_t width = size_member(manifest, "width", "cover_width");
  const std::uint64_t height = size_member(manifest, "height", "cover_height");
  // 1920 by 1080 is landscape; 1080 by 1080, or a missing height, is portrait.
  return height != 0 && width > height ? "landscape" : "portrait";
}

MaterialIdSet collect_direct_draft_reference_ids(const Json& draft,
                                                 const MaterialIdSet& candidates) {
  MaterialIdSet found;
  if (candidates.empty()) return found;
  for (const Json& track : draft_tracks(draft)) {
    for (const Json& segment : track_segments(track)) {
      for (std::string_view ref : segment_extra_refs(segment)) {
        // Only the reference is trimmed: " m1 " finds the candidate "m1", but a candidate with
        // outer white space can't match.
        const auto it = candidates.find(trim_unicode(ref));
        if (it != candidates.end()) found.insert(*it);
      }
    }
  }
  return found;
}

bool is_preset_folder(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir / "preset_draft", ec);
}

Result<fs::path> find_single_installable_dir(const fs::path& root) {
  if (is_preset_folder(root)) return root;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return fail_fmt("读取解压目录失败：{}", ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    std::error_code type_ec;
    if (fs::is_directory(entry, type_ec) && is_preset_folder(entry)) return entry;
  }
  if (ec) return fail_fmt("读取解压目录失败：{}", ec.message());
  return fail("未找到可安装的预设目录，需包含 preset_draft。");
}

}  // namespace kanvo::draft_reading
