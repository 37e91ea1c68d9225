// Stand-in for the engine bridge's resource install guard (same interface) until it lands:
// one process-wide try-lock; a second holder fails at once.
#pragma once

#include <mutex>

#include "shell/result.h"

namespace kanvo::stand_in {

class ResourceInstallGuard {
 public:
  ResourceInstallGuard(ResourceInstallGuard&&) noexcept = default;
  ResourceInstallGuard& operator=(ResourceInstallGuard&&) = delete;
  ResourceInstallGuard(const ResourceInstallGuard&) = delete;
  ResourceInstallGuard& operator=(const ResourceInstallGuard&) = delete;
  ~ResourceInstallGuard() = default;

  static Result<ResourceInstallGuard> try_acquire();

 private:
  explicit ResourceInstallGuard(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
  std::unique_lock<std::mutex> lock_;
};

inline Result<ResourceInstallGuard> resource_install_guard() { return ResourceInstallGuard::try_acquire(); }

}  // namespace kanvo::stand_in
