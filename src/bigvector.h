#ifndef NATJOIN_BIGVECTOR_H
#define NATJOIN_BIGVECTOR_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

// Memory for large arrays of rows. Touching fresh memory page by page costs
// more than the work on it, so allocations of 2 MiB and more are aligned for
// transparent huge pages and marked for them.
constexpr size_t hugepage = size_t{2} << 20;

inline void* allocatebig(size_t bytes) {
  void* p;
  if (bytes >= hugepage) {
    p = std::aligned_alloc(hugepage, (bytes + hugepage - 1) / hugepage * hugepage);
    if (p) madvise(p, bytes, MADV_HUGEPAGE);
  } else {
    p = std::malloc(bytes);
  }
  if (!p) throw std::bad_alloc();
  return p;
}

template <class T>
struct bigallocator {
  using value_type = T;
  bigallocator() = default;
  template <class U>
  bigallocator(const bigallocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(allocatebig(n * sizeof(T))); }
  void deallocate(T* p, size_t) { std::free(p); }
  // An element made without a value is left unset, not zeroed: an array
  // sized for its rows is written in full before it is read, and its pages
  // are first touched by the threads that write them, not all by the one
  // that sizes it.
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const bigallocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const bigallocator<U>&) const {
    return false;
  }
};

template <class T>
using bigvector = std::vector<T, bigallocator<T>>;

#endif
