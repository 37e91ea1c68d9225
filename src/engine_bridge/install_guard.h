// One resource download, installation or removal at a time across the whole process. A second
// operation never waits: it fails at once and may be retried by the user.
#pragma once

#include "base/result.h"

namespace kanvo::engine_bridge {

inline constexpr const char* kResourceInstallBusy = "另一个资源包正在下载或安装，请等待完成后重试。";

// Proof that the caller holds the guard; released when it goes out of scope, including on
// every way out by an exception, so an abnormal end never leaves the guard taken.
class ResourceInstallGuard {
 public:
  ResourceInstallGuard(ResourceInstallGuard&& other) noexcept;
  ResourceInstallGuard& operator=(ResourceInstallGuard&&) = delete;
  ResourceInstallGuard(const ResourceInstallGuard&) = delete;
  ResourceInstallGuard& operator=(const ResourceInstallGuard&) = delete;
  ~ResourceInstallGuard();

  static Result<ResourceInstallGuard> try_acquire();

 private:
  ResourceInstallGuard() = default;
  bool held_ = true;
};

inline Result<ResourceInstallGuard> resource_install_guard() { return ResourceInstallGuard::try_acquire(); }

}  // namespace kanvo::engine_bridge
