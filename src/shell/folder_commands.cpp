/*
 * Creates and reports the data folder, passes a checked folder to the opener, and answers the
 * restart command with a fixed notice without touching any process. Failures come back as messages
 * ready for display.
 */
#include "shell/folder_commands.h"

#include <system_error>

#include "base/paths.h"
#include "base/text.h"

namespace kanvo::shell {

namespace fs = std::filesystem;

Result<std::string> get_cache_dir() {
  const fs::path dir = app_data_dir();
  std::error_code ec;
  // Created before it is reported, so the returned path exists; a folder already there is no
  // error.
  fs::create_directories(dir, ec);
  if (ec) return fail_fmt("创建数据目录失败：{}", ec.message());
  return utf8_lossy(dir.native());
}


Status open_local_folder(std::string_view path, FolderOpener& opener) {
  constexpr const char* kNotFound = "未找到要打开的预设目录。";
  const std::string_view trimmed = trim_unicode(path);
  if (trimmed.empty()) return fail(kNotFound);
  const auto folder = path_from_text(trimmed);
  if (!folder) return fail(kNotFound);
  std::error_code ec;
  // With an error code this returns false instead of throwing, so a missing path, a plain file and
  // an unreadable one share one message.
  if (!fs::is_directory(*folder, ec)) return fail(kNotFound);
  // The opener gets a canonical absolute path as a URI: nothing in the name can read as an option.
  const fs::path canonical = fs::canonical(*folder, ec);
  if (ec) return fail(kNotFound);
  if (auto opened = opener.open_folder(file_uri(canonical)); !opened) {
    return fail_fmt("打开预设目录失败：{}", opened.error());
  }
  return ok();
}

std::string restart_jianying() { return "当前系统暂不支持自动重启剪映，请手动重启。"; }

}  // namespace kanvo::shell
