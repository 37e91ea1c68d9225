#include "base/entries.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kanvo {

bool entry_present(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // RENAME_NOREPLACE makes the check and the rename one step, where plain rename() would
  // silently replace a file or an empty folder made meanwhile.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag. A second link fails on an existing name too; a folder,
  // which cannot be linked, is checked and then renamed.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM) return errno;
  if (entry_present(to)) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace kanvo
