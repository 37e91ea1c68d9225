// Runtime folders and tool discovery: plain file-system look-ups, nothing created or run.
#include "engine_bridge/runtime_paths.h"

#include <array>
#include <cstdlib>
#include <system_error>

#include "platform/executable.h"
#include "base/paths.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace kanvo::engine_bridge {
namespace {

// The start folder counts as depth 0 and depth 4 is still listed: a/b/c/d/python3 below it is
// found, a/b/c/d/e/python3 is not.
constexpr int kPythonSearchDepth = 4;
constexpr int kNamedFileSearchDepth = 5;

bool ascii_case_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Walks the folder's entries in listing order, skipping unreadable ones; `visit` returns a
// hit to stop the walk.
template <class Visit>
std::optional<fs::path> walk_entries(const fs::path& dir, Visit visit) {
  // The error_code overloads keep an unreadable folder from throwing; it simply yields no hit.
  // Listing order is unspecified, so among several matches the file system decides which comes
  // first.
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    if (auto hit = visit(it->path())) return hit;
  }
  return std::nullopt;
}

}  // namespace

fs::path runtime_base_dir() { return app_data_dir() / "runtime"; }
fs::path portable_runtime_dir() { return runtime_base_dir() / "python39"; }
fs::path ffmpeg_runtime_dir() { return runtime_base_dir() / "ffmpeg"; }

std::optional<fs::path> find_python_in_runtime_dir(const fs::path& dir) {
  // Tried before the walk, which might otherwise reach another file called python first.
  fs::path direct = dir / "bin" / "python3";
  if (is_file_following_links(direct)) return direct;
  return find_python_in_dir(dir, 0);
}

std::optional<fs::path> find_python_in_dir(const fs::path& dir, int depth) {
  // Also turns away entries that are not folders, which the recursion below passes in unchecked.
  // As links are followed, the depth limit is what ends a loop of linked folders.
  if (depth > kPythonSearchDepth || !is_dir_following_links(dir)) return std::nullopt;
  return walk_entries(dir, [&](const fs::path& entry) -> std::optional<fs::path> {
    if (is_file_following_links(entry)) {
      std::string name = entry.filename().string();
      // Names such as "python3.9" do not match.
      if (name == "python3" || name == "python") return entry;
      return std::nullopt;
    }
    return find_python_in_dir(entry, depth + 1);
  });
}

std::optional<fs::path> find_named_file_in_dir(const fs::path& dir, std::string_view name, int depth) {
  if (depth > kNamedFileSearchDepth || !is_dir_following_links(dir)) return std::nullopt;
  return walk_entries(dir, [&](const fs::path& entry) -> std::optional<fs::path> {
    std::string entry_name = entry.filename().string();
    if (is_file_following_links(entry)) {
      // A name that is not valid UTF-8 never matches. Only files are hits: a folder called
      // "ffmpeg" is searched, not returned.
      if (is_valid_utf8(entry_name) && ascii_case_equal(entry_name, name)) return entry;
      return std::nullopt;
    }
    if (is_dir_following_links(entry)) return find_named_file_in_dir(entry, name, depth + 1);
    return std::nullopt;
  });
}

std::optional<fs::path> find_portable_python() { return find_python_in_runtime_dir(portable_runtime_dir()); }

fs::path python_command() {
  if (auto portable = find_portable_python()) return *portable;
  return "python3";
}

// Returns the name unchanged; the installer and find_ffmpeg_tool both go through it, so they look
// for the same file name.
std::string executable_name(std::string_view name) { return std::string(name); }

// The installed runtime wins over PATH: first its top folder, then bin, then the deep search. A
// hit only means that the file exists, not that it runs.
std::optional<fs::path> find_ffmpeg_tool(std::string_view name) {
  const std::string file = executable_name(name);
  const fs::path runtime = ffmpeg_runtime_dir();
  if (is_file_following_links(runtime / file)) return runtime / file;
  if (is_file_following_links(runtime / "bin" / file)) return runtime / "bin" / file;
  if (auto found = find_named_file_in_dir(runtime, file, 0)) return found;

  // Empty and relative PATH entries would resolve against the working folder, so only
  // absolute folders count. The Windows install folders have no meaning here.
  if (const char* path_env = std::getenv("PATH")) {
    std::string_view rest(path_env);
    while (true) {
      auto sep = rest.find(':');
      // For "/usr/bin::tools:/opt/bin" this yields "/usr/bin", an empty piece, "tools" and
      // "/opt/bin"; only the first and last are tried.
      std::string_view folder = rest.substr(0, sep);
      if (!folder.empty() && folder.front() == '/') {
        fs::path candidate = fs::path(std::string(folder)) / file;
        if (is_file_following_links(candidate)) return candidate;
      }
      // Must leave before the prefix is removed: npos + 1 wraps to 0, and the last entry would
      // repeat forever.
      if (sep == std::string_view::npos) break;
      rest.remove_prefix(sep + 1);
    }
  }
  return std::nullopt;
}

fs::path dev_source_dir() { return fs::path(KANVO_DEV_AGENT_KIT_DIR) / "core-python-src"; }

std::optional<fs::path> executable_dir(const AppHandle* app) {
  // A null handle is allowed; the system is then asked for the path.
  std::optional<fs::path> exe = app != nullptr ? app->executable_path : std::nullopt;
  if (!exe) exe = platform::current_executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

std::optional<fs::path> bundled_core_dir(const AppHandle* app) {
  std::vector<fs::path> bases;
  if (app != nullptr && app->resource_dir) bases.push_back(*app->resource_dir);
  if (auto exe_dir = executable_dir(app)) bases.push_back(*exe_dir);
  for (const auto& base : bases) {
    // For each base the "resources" layout comes first, and within a root the x86_64 folder
    // precedes the root itself. The result is the folder containing kanvo_core, not kanvo_core
    // itself.
    for (const fs::path& root : {base / "resources" / "kanvo-python-core", base / "kanvo-python-core"}) {
      for (const fs::path& candidate : {root / "x86_64", root}) {
        if (is_dir_following_links(candidate / "kanvo_core")) return candidate;
      }
    }
  }
  return std::nullopt;
}

namespace {

// A development build runs from its build output folder `target/debug`.
bool runs_from_debug_build(const AppHandle* app) {
  auto dir = executable_dir(app);
  if (!dir) return false;
  // A trailing slash yields an empty last piece, which is dropped before the last two names are
  // compared.
  std::vector<fs::path> parts(dir->begin(), dir->end());
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts.size() >= 2 && parts[parts.size() - 2] == "target" && parts.back() == "debug";
}

}  // namespace

// A debug build prefers the source folder, so edits there beat a bundled copy. The last fallback
// is returned without an existence check, so callers must expect a path that may be missing.
fs::path resolve_core_dir(const AppHandle* app) {
  fs::path dev = dev_source_dir();
  if (runs_from_debug_build(app) && exists_following_links(dev)) return dev;
  if (auto bundled = bundled_core_dir(app)) return *bundled;
  return dev;
}

}  // namespace kanvo::engine_bridge
