/*
 * One function-local mutex serves the whole process; the returned guard owns its lock until
 * destroyed, and contention fails without waiting.
 */
#include "commands/install_guard_stand_in.h"

namespace kanvo::stand_in {

Result<ResourceInstallGuard> ResourceInstallGuard::try_acquire() {
  static std::mutex lock;
  std::unique_lock<std::mutex> held(lock, std::try_to_lock);
  if (!held.owns_lock()) return fail("另一个资源包正在下载或安装，请等待完成后重试。");
  return ResourceInstallGuard(std::move(held));
}

}  // namespace kanvo::stand_in
