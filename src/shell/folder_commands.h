// The shell's small folder and editor commands: where the data lives, showing a folder in
// the file browser, and the notice that the editor must be restarted by hand.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform_ports.h"
#include "base/result.h"

namespace kanvo::shell {

Result<std::string> get_cache_dir();
// `path` as the front end sent it; trimmed here.
Status open_local_folder(std::string_view path, FolderOpener& opener);
std::string restart_jianying();

}  // namespace kanvo::shell
