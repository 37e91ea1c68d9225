// Linux answers from /proc and from the ELF header of the file itself.
#include "platform/executable.h"

#include <system_error>

namespace kanvo::platform {

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
#error "unsupported processor architecture"
#endif
}

}  // namespace kanvo::platform
