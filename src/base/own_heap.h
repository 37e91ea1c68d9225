// A heap of its own for a large tree that is built, read and dropped in one piece of work (a
// parsed draft), with mimalloc. Freed blocks of a tree that shares pages with longer-lived values
// keep those pages resident; a tree alone in its heap leaves them empty, and they go back to
// the system when the heap is deleted. Without mimalloc (sanitizer builds, test tools linked
// with the system allocator) every step does nothing.
#pragma once

#include <utility>

namespace kanvo {

// Used, and destroyed, on the thread that made it (mimalloc's heaps belong to one thread).
class OwnHeap {
 public:
  OwnHeap();
  // Deletes the heap: blocks still in use move to the thread's default heap, so nothing made
  // in it becomes invalid; then the memory freed since is given back.
  ~OwnHeap();
  OwnHeap(const OwnHeap&) = delete;
  OwnHeap& operator=(const OwnHeap&) = delete;

  // Runs `work` with this heap as the thread's default: what it allocates comes from here.
  template <class F>
  decltype(auto) run(F&& work) {
    const Active active(heap_);
    return std::forward<F>(work)();
  }

  // Whether the allocator gives heaps of their own (else run() just runs).
  bool active() const { return heap_ != nullptr; }

 private:
  class Active {
   public:
    explicit Active(void* heap);
    ~Active();
    Active(const Active&) = delete;
    Active& operator=(const Active&) = delete;

   private:
    void* previous_ = nullptr;
  };
  void* heap_ = nullptr;
};

}  // namespace kanvo
