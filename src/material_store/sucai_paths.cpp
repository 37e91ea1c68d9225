/*
 * Cleans typed path text and compares paths by what they name on disk, falling back to their text
 * when the file system gives no answer. canonical_or_self supplies that fallback to
 * path_is_inside, paths_are_same and folder_identity. Answers hold for the moment of the call,
 * since a folder created or relinked later can compare differently.
 */
#include "material_store/sucai_paths.h"

#include <sys/stat.h>

#include <iterator>
#include <system_error>
#include <vector>

#include "base/text.h"

namespace kanvo::material_store {

std::string clean_user_path_text(std::string_view text) {
  std::string_view rest = trim_unicode(text);
  while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
  return std::string(rest);
}

FolderIdentity folder_identity(const std::filesystem::path& folder) {
  struct stat st {};
  // The text stays empty here, so two names of one folder compare equal; on failure the zeros
  // leave the text alone to tell folders apart.
  if (::stat(folder.c_str(), &st) == 0) return {st.st_dev, st.st_ino, {}};
  return {0, 0, canonical_or_self(folder).string()};
}

Result<std::filesystem::path> canonicalize_allow_missing(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::vector<fs::path> set_aside;
  fs::path current = path;
  for (;;) {
    std::error_code ec;
    fs::path canonical = fs::canonical(current, ec);
    if (!ec) {
      // Names were set aside deepest first, hence the reverse walk: for /a/b/c with only /a
      // present the list is c, b and the result /a/b/c.
      for (auto it = set_aside.rbegin(); it != set_aside.rend(); ++it) canonical /= *it;
      return canonical;
    }
    // Only a missing name sends the search upward; a refused permission or a loop of links ends
    // it.
    if (ec != std::errc::no_such_file_or_directory) return fail(ec.message());
    const fs::path name = current.filename();
    // A trailing separator or "." names nothing of its own: go on with the folder it ends.
    if ((name.empty() || name == ".") && current.has_relative_path()) {
      current = current.parent_path();
      continue;
    }
    if (name.empty() || name == "..") return fail(ec.message());
    // A missing bare name such as "foo" has an empty parent, so the climb ends here.
    if (!current.has_relative_path() || current.parent_path().empty()) return fail("没有可验证的父目录");
    set_aside.push_back(name);
    current = current.parent_path();
  }
}

bool components_start_with(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    // A trailing separator adds an empty last element; it constrains nothing.
    if (q->empty() && std::next(q) == prefix.end()) return true;
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

std::filesystem::path canonical_or_self(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  return components_start_with(canonical_or_self(path), canonical_or_self(folder));
}

bool paths_are_same(const std::filesystem::path& first, const std::filesystem::path& second) {
  struct stat a {};
  struct stat b {};
  if (::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }
  return canonical_or_self(first).native() == canonical_or_self(second).native();
}

}  // namespace kanvo::material_store
