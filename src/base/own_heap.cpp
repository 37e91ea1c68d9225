#include "base/own_heap.h"

// mimalloc's heap functions, referenced weakly: a program linked without it has them null.
extern "C" {
struct mi_heap_s;
__attribute__((weak)) mi_heap_s* mi_heap_new(void);
__attribute__((weak)) mi_heap_s* mi_heap_set_default(mi_heap_s* heap);
__attribute__((weak)) void mi_heap_delete(mi_heap_s* heap);
__attribute__((weak)) void mi_collect(bool force);
}

namespace kanvo {

namespace {

bool have_heaps() {
  return mi_heap_new != nullptr && mi_heap_set_default != nullptr && mi_heap_delete != nullptr &&
         mi_collect != nullptr;
}

}  // namespace

OwnHeap::OwnHeap() {
  if (have_heaps()) heap_ = mi_heap_new();
}

OwnHeap::~OwnHeap() {
  if (heap_ == nullptr) return;
  mi_heap_delete(static_cast<mi_heap_s*>(heap_));
  // The pages the deleted heap left empty are freed now, not at some later allocation.
  mi_collect(true);
}

OwnHeap::Active::Active(void* heap) {
  if (heap != nullptr) previous_ = mi_heap_set_default(static_cast<mi_heap_s*>(heap));
}

OwnHeap::Active::~Active() {
  if (previous_ != nullptr) mi_heap_set_default(static_cast<mi_heap_s*>(previous_));
}

}  // namespace kanvo
