/*
 * Works out the per-user data folder from environment variables, the first usable one winning; it
 * creates nothing.
 */
#include "shell/paths.h"

#include <cstdlib>

namespace kanvo {

std::filesystem::path app_data_dir() {
  const char* local = std::getenv("LOCALAPPDATA");
  // A variable that is set but empty counts as unset.
  if (local && *local) return std::filesystem::path(local) / "com.molan.tevani";
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::filesystem::path(xdg) / "com.molan.tevani";
  const char* home = std::getenv("HOME");
  // Without HOME the result is relative to the working directory.
  return std::filesystem::path(home ? home : ".") / ".local/share/com.molan.tevani";
}

}  // namespace kanvo
