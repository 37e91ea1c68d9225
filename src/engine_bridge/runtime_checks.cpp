// Runtime package checks: the package manifest, name normalisation, the executable's
// architecture and the guard that keeps installations inside the runtime folder.
#include "engine_bridge/runtime_checks.h"


#include "engine_bridge/runtime_paths.h"
#include "platform/executable.h"
#include "platform/platform.h"
#include "base/text.h"
#include "base/posix_io.h"

namespace fs = std::filesystem;

namespace kanvo::engine_bridge {
namespace {

// Decides whether an unpacked runtime package fits this computer and whether an installation may
// touch a path. The manifest check reads the text, parses it, then compares runtime, platform and
// architecture in that order and stops at the first mismatch. Package names and the machine's own
// names pass through the same normalisers, so differing spellings of one system still agree. The
// path guard compares whole components, and refusals come back as results.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path) {
    // A trailing slash yields an empty last element; kept, it would stop "/a/b/" from being a
    // prefix of "/a/b".
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

Result<std::string> read_text_file(const fs::path& file) {
  std::string text;
  if (const int error = posix_io::read_file(file, text); error != 0) return fail(posix_io::errno_text(error));
  if (!is_valid_utf8(text)) return fail(std::string(kNotUtf8Text));
  return text;
}

}  // namespace

bool path_has_prefix(const fs::path& path, const fs::path& prefix) {
  auto p = components(path);
  auto q = components(prefix);
  // The size test comes first because std::equal would otherwise read past the end of p.
  // "/data/runtime2" is not below "/data/runtime", as the last components differ.
  return q.size() <= p.size() && std::equal(q.begin(), q.end(), p.begin());
}

std::string normalize_runtime_platform(std::string_view text) {
  std::string lower = ascii_lower(trim_unicode(text));
  if (lower == "win32" || lower == "windows") return "windows";
  if (lower == "macos" || lower == "darwin") return "macos";
  // An unlisted name is kept, trimmed and lower-cased: " Linux " gives "linux".
  return lower;
}

std::string normalize_runtime_arch(std::string_view text) {
  std::string lower = ascii_lower(trim_unicode(text));
  if (lower == "x64" || lower == "x86_64" || lower == "amd64") return "x86_64";
  if (lower == "arm64" || lower == "aarch64") return "aarch64";
  return lower;
}

std::string current_runtime_platform() { return normalize_runtime_platform(platform::platform_name()); }
std::string current_runtime_arch() { return normalize_runtime_arch(platform::system_arch()); }

Result<std::optional<Json>> validate_runtime_package_manifest(const fs::path& file, std::string_view expected_runtime) {
  std::error_code ec;
  // A folder at this path, or a failed lookup, also counts as having no manifest and is no error.
  if (!fs::is_regular_file(file, ec)) return std::optional<Json>();
  auto text = read_text_file(file);
  if (!text) return fail_fmt("读取运行组件清单失败：{}", text.error());
  auto manifest = parse_json(*text);
  if (!manifest) return fail_fmt("解析运行组件清单失败：{}", manifest.error());

  // A manifest without a runtime is compared as "" and so fails against any real expectation,
  // whereas a missing platform or arch below is simply not checked.
  const std::string runtime(json_str(*manifest, "runtime").value_or(""));
  if (runtime != expected_runtime) {
    return fail_fmt("运行组件类型不匹配：需要 {}，实际为 {}。", expected_runtime, runtime);
  }
  const std::string platform = current_runtime_platform();
  if (auto value = json_str(*manifest, "platform"); value && normalize_runtime_platform(*value) != platform) {
    return fail_fmt("运行组件系统不匹配：当前为 {}，安装包为 {}。", platform, *value);
  }
  const std::string arch = current_runtime_arch();
  if (auto value = json_str(*manifest, "arch"); value && normalize_runtime_arch(*value) != arch) {
    return fail_fmt("运行组件架构不匹配：当前为 {}，安装包为 {}。", arch, *value);
  }
  return std::optional<Json>(std::move(*manifest));
}

Status validate_macos_binary_arch(const fs::path& file, std::string_view label) {
  auto found = platform::read_executable_arch(file);
  if (!found) return fail_fmt("检查 {} 架构失败：{}", label, found.error());
  // Compares with the architecture of this build, not with system_arch() as the manifest check
  // does.
  const std::string_view wanted = platform::build_arch();
  if (found->machine == wanted) return ok();
  return fail_fmt("{} 架构与当前 Mac 不匹配：需要 {}，检测结果为 {}。", label, wanted,
                  trim_unicode(found->description));
}

Status ensure_runtime_path_is_safe(const fs::path& path) {
  // ".." could climb out after a prefix that looks right, so it is refused outright.
  for (const auto& part : path) {
    if (part == "..") return fail("运行环境路径不在客户端数据目录中，已停止操作。");
  }
  // Normalising works on the text alone, so a folder that does not exist yet can be checked too.
  if (!path_has_prefix(path.lexically_normal(), engine_bridge::runtime_base_dir().lexically_normal())) {
    return fail("运行环境路径不在客户端数据目录中，已停止操作。");
  }
  return ok();
}

}  // namespace kanvo::engine_bridge
