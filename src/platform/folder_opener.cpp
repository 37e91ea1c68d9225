#include "platform/folder_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace kanvo::platform {

namespace {

class XdgFolderOpener : public FolderOpener {
 public:
  Status open_folder(const std::string& folder_uri) override {
    std::string program = "xdg-open";
    std::string argument = folder_uri;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return fail(std::strerror(rc));
    // Not waited for by the caller; a detached reaper keeps it from lingering as a zombie.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return ok();
  }
};

}  // namespace

std::shared_ptr<FolderOpener> make_system_folder_opener() { return std::make_shared<XdgFolderOpener>(); }

}  // namespace kanvo::platform
