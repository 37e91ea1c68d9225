// The guard is a flag rather than a mutex, so releasing it never depends on which thread or
// unwinding path ends the holder.
#include "engine_bridge/install_guard.h"

#include <atomic>

namespace kanvo::engine_bridge {
namespace {

std::atomic<bool> RESOURCE_INSTALL_LOCK{false};

}  // namespace

ResourceInstallGuard::ResourceInstallGuard(ResourceInstallGuard&& other) noexcept : held_(other.held_) {
  other.held_ = false;
}

ResourceInstallGuard::~ResourceInstallGuard() {
  if (held_) RESOURCE_INSTALL_LOCK.store(false, std::memory_order_release);
}

Result<ResourceInstallGuard> ResourceInstallGuard::try_acquire() {
  bool expected = false;
  if (!RESOURCE_INSTALL_LOCK.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
    return fail(kResourceInstallBusy);
  }
  return ResourceInstallGuard();
}

}  // namespace kanvo::engine_bridge
