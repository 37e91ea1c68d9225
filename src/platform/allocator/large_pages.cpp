// Linked into every program that uses mimalloc (kanvo_link_allocator). A parsed draft touches
// tens of megabytes of fresh memory at once; backed by 2 MiB pages it takes a fraction of the
// page faults, which on the machines measured were most of a parse's time. MIMALLOC_LARGE_OS_PAGES
// in the environment still decides when set.
#include <cstdlib>

#include <mimalloc.h>

namespace {

const bool kLargePages = [] {
  if (std::getenv("MIMALLOC_LARGE_OS_PAGES") == nullptr) mi_option_enable(mi_option_large_os_pages);
  return true;
}();

}  // namespace
