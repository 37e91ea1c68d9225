// Linked into every program that uses mimalloc (kanvo_link_allocator). A parsed draft touches
// tens of megabytes of fresh memory at once; backed by 2 MiB pages it takes a fraction of the
// page faults, which on the machines measured were most of a parse's time.
// MIMALLOC_LARGE_OS_PAGES in the environment decides instead when set.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include <mimalloc.h>

namespace {

// mimalloc's segments (version 2) are 32 MiB, aligned to their size. Only advice depends on it:
// were it wrong, page sizes would be all that changed.
constexpr std::uintptr_t kSegmentBytes = std::uintptr_t{32} << 20;

const bool kLargePages = [] {
  if (std::getenv("MIMALLOC_LARGE_OS_PAGES") != nullptr) return false;
  // Covers what mimalloc maps from now on. Its first segment was mapped by an allocation before
  // any constructor of ours ran: advised here, its untouched part faults in large pages too.
  mi_option_enable(mi_option_large_os_pages);
  void* probe = mi_malloc(16);
  if (probe != nullptr) {
    const std::uintptr_t segment = reinterpret_cast<std::uintptr_t>(probe) & ~(kSegmentBytes - 1);
    ::madvise(reinterpret_cast<void*>(segment), kSegmentBytes, MADV_HUGEPAGE);
  }
  mi_free(probe);
  return true;
}();

}  // namespace
