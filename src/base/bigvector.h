#ifndef NATJOIN_BASE_BIGVECTOR_H
#define NATJOIN_BASE_BIGVECTOR_H

#include <cstddef>
#include <memory_resource>
#include <new>
#include <utility>
#include <vector>

// Memory for large arrays of rows and their records. Touching fresh memory
// page by page costs more than the work on it, and on a virtual machine a
// page the process has never had can cost many times a page it gave back,
// so allocations of 2 MiB and more are aligned for transparent huge pages,
// and their memory, once freed, is kept while a run asks for it (up to a
// limit: keptmemory below) and moved to where the next ones need it rather
// than given back to the system.
constexpr size_t hugepage = size_t{2} << 20;

// At least `bytes` bytes, not zeroed; throws std::bad_alloc.
void* allocatebig(size_t bytes);
// Marks the whole huge pages among `bytes` bytes at `p`, memory of any
// allocation, for transparent huge pages.
void usehugepages(void* p, size_t bytes);
// Frees memory that allocatebig(bytes) returned.
void freebig(void* p, size_t bytes);

// The freed memory a run keeps to use again: while it lives, memory that
// freebig() is handed is kept, up to `limit` bytes, for the next
// allocations, and what it holds past that is given back. The allocators
// have no state, so the memory kept is the process's; it is kept for one
// keeper at a time, the one made last, and for none where none lives. The
// process holds what is kept: a table that counts its memory against a
// limit counts this too, through the keeper its run hands it.
class keptmemory {
 public:
  explicit keptmemory(size_t limit);
  // Gives back what it holds.
  ~keptmemory();
  keptmemory(const keptmemory&) = delete;
  keptmemory& operator=(const keptmemory&) = delete;

  // Gives back what it holds, and keeps nothing more: memory freed is
  // free for the system again.
  void stop();
  // The bytes kept for it now.
  size_t bytes() const;
};

// One block of memory from allocatebig(), freed with it.
class bigblock {
 public:
  explicit bigblock(size_t size) : p(static_cast<char*>(allocatebig(size))), n(size) {}
  bigblock(bigblock&& other) noexcept
      : p(std::exchange(other.p, nullptr)), n(std::exchange(other.n, 0)) {}
  bigblock& operator=(bigblock&& other) noexcept {
    std::swap(p, other.p);
    std::swap(n, other.n);
    return *this;
  }
  ~bigblock() {
    if (p) freebig(p, n);
  }
  char* data() const { return p; }
  size_t size() const { return n; }

 private:
  char* p;
  size_t n;
};

template <class T>
struct bigallocator {
  using value_type = T;
  bigallocator() = default;
  template <class U>
  bigallocator(const bigallocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(allocatebig(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { freebig(p, n * sizeof(T)); }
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

// The same memory for arenas and containers of std::pmr.
std::pmr::memory_resource* bigmemory();

#endif
