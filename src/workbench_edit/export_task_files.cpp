/*
 * Picks, checks and reads the files an export works from. workbench_file_from_request_or_task
 * chooses a path and marks whether the request named it, and read_workbench_task_file uses that
 * mark to choose between a read held inside the root and a plain one. Containment compares path
 * components, so the root is meant to come from workbench_containment_root: a canonical file path
 * would not begin with a root still written through a link. check_workbench_request_files looks at
 * paths alone and opens nothing.
 */
#include "workbench_edit/export_task_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/helpers.h"
#include "base/posix_io.h"
#include "base/text.h"

namespace kanvo::workbench_edit {
namespace {

namespace fs = std::filesystem;
using posix_io::read_all;
using posix_io::UniqueFd;

constexpr std::array<std::string_view, 4> kExportFileKeys = {"cut_plan_file", "line_timeline_file",
                                                             "subtitle_plan_file", "material_plan_file"};

// The bytes of a regular file whose canonical path, and then the open descriptor's own path,
// lie inside the root: a link or folder swapped in after the check is never followed out.
std::optional<std::string> export_files_contained_bytes(const fs::path& path, const fs::path& root, bool& regular) {
  // Turns true only once the open descriptor is a regular file inside the root, so a read that
  // fails later leaves it true with no bytes returned.
  regular = false;
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec || !workbench_path_is_within(canonical, root)) return std::nullopt;
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. O_NOFOLLOW refuses a link
  // in the last component only, which is why the descriptor's path is read back below.
  UniqueFd fd(::open(canonical.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const fs::path opened = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(fd.get()), ec);
  if (ec || !workbench_path_is_within(opened, root)) return std::nullopt;
  regular = true;
  std::string bytes;
  if (read_all(fd.get(), bytes) != 0) return std::nullopt;
  return bytes;
}

// Bad UTF-8 and bad JSON end alike as nothing; the caller then holds a regular file without a
// value.
std::optional<Json> export_files_parse(const std::string& bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  auto parsed = parse_json(bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::string workbench_line_id(const Json& line, std::size_t index) {
  const Json* value = json_get(line, "line_id");
  // Only absence leads on to `id`: {"line_id": "", "id": "a"} at index 4 gives "line_005", not
  // "a".
  if (value == nullptr) value = json_get(line, "id");
  if (value != nullptr && value->is_string()) {
    const std::string_view trimmed = trim_unicode(value->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return fmt::format("line_{:03}", index + 1);
}

std::optional<WorkbenchTaskFile> workbench_file_from_request_or_task(const Json& agent_request,
                                                                     std::string_view key,
                                                                     const std::optional<fs::path>& task_dir,
                                                                     const fs::path& default_relative) {
  if (task_dir) {
    std::error_code ec;
    const fs::path candidate = *task_dir / default_relative;
    // An existing default wins even when the request names another file, and counts as the task's
    // own from here on.
    if (fs::is_regular_file(candidate, ec)) return WorkbenchTaskFile{candidate, false};
  }
  const auto text = nonblank_json_string(agent_request, key);
  if (!text) return std::nullopt;
  fs::path path(*text);
  // Without a task folder a relative path stays relative to the process's working directory.
  if (path.is_relative() && task_dir) path = *task_dir / path;
  return WorkbenchTaskFile{std::move(path), true};
}

bool workbench_sidecar_is_current(const fs::path& sidecar, const fs::path& reference) {
  struct stat side {};
  struct stat ref {};
  if (::stat(sidecar.c_str(), &side) != 0 || ::stat(reference.c_str(), &ref) != 0) return true;
  // Nanoseconds decide only within the same second: 10 s 500 ns is current against 10 s 400 ns,
  // and equal times are current too.
  if (side.st_mtim.tv_sec != ref.st_mtim.tv_sec) return side.st_mtim.tv_sec > ref.st_mtim.tv_sec;
  return side.st_mtim.tv_nsec >= ref.st_mtim.tv_nsec;
}

fs::path workbench_containment_root(const fs::path& task_dir) {
  std::error_code ec;
  fs::path root = fs::canonical(task_dir, ec);
  return ec ? task_dir : root;
}

// Comparing whole components keeps /a/bc out of /a/b, which a text prefix test would let in.
// Components are taken as written, so links and ".." have to be resolved beforehand.
bool workbench_path_is_within(const fs::path& path, const fs::path& root) {
  auto it = path.begin();
  for (const fs::path& part : root) {
    if (part.empty()) continue;  // a trailing separator
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

Status check_workbench_request_files(const Json& agent_request, const fs::path& root) {
  for (const std::string_view key : kExportFileKeys) {
    const auto text = nonblank_json_string(agent_request, key);
    if (!text) continue;
    fs::path candidate(*text);
    if (candidate.is_relative()) candidate = root / candidate;
    std::error_code ec;
    const fs::path canonical = fs::canonical(candidate, ec);
    if (!ec) candidate = canonical;
    if (!workbench_path_is_within(candidate, root)) {
      return fail(fmt::format("生成请求中的 {} 不属于当前任务目录，请重新打开当前任务后生成草稿", key));
    }
  }
  return ok();
}

WorkbenchTaskFileRead read_workbench_task_file(const WorkbenchTaskFile& file, const std::optional<fs::path>& root) {
  WorkbenchTaskFileRead out;
  if (file.from_request && root) {
    const auto bytes = export_files_contained_bytes(file.path, *root, out.regular);
    if (bytes) out.value = export_files_parse(*bytes);
    return out;
  }
  std::error_code ec;
  out.regular = fs::is_regular_file(file.path, ec);
  // A file that exists but gives no JSON value keeps `regular` true, so the caller can tell it
  // from a missing one.
  if (out.regular) out.value = json_file_value(file.path);
  return out;
}

}  // namespace kanvo::workbench_edit
