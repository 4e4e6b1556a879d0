#include "base/bigvector.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#if defined(__has_include) && __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

// Whole huge pages of memory.
struct region {
  char* at;
  size_t size;
};

size_t pagesfor(size_t bytes) { return (bytes + hugepage - 1) / hugepage * hugepage; }

// The freed memory kept, smallest region first, and the keeper it is
// kept for.
struct freedmemory {
  std::mutex lock;
  std::vector<region> regions;
  size_t limit = 0;
  // Changed under the lock, read without it.
  std::atomic<size_t> bytes{0};
  std::atomic<const keptmemory*> keeper{nullptr};

  void keep(region r) {
    const auto at = std::lower_bound(regions.begin(), regions.end(), r.size,
                                     [](const region& k, size_t size) { return k.size < size; });
    regions.insert(at, r);
    bytes += r.size;
  }
  region take(std::vector<region>::iterator r) {
    const region taken = *r;
    regions.erase(r);
    bytes -= taken.size;
    return taken;
  }
  // Keeps up to `most` bytes from now on, giving back the largest regions
  // past it; under the lock.
  void keepupto(size_t most);
};

// Never destroyed: arrays in static objects may be freed after it would be.
freedmemory& freed() {
  static freedmemory* const f = new freedmemory;
  return *f;
}

// `size` bytes of memory the process does not hold yet, at a huge page.
char* mapfresh(size_t size) {
  void* const p =
      mmap(nullptr, size + hugepage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  char* const start = static_cast<char*>(p);
  char* const at = start + (hugepage - reinterpret_cast<uintptr_t>(start) % hugepage) % hugepage;
  if (at > start) munmap(start, static_cast<size_t>(at - start));
  if (at < start + hugepage) munmap(at + size, static_cast<size_t>(start + hugepage - at));
  return at;
}

// Marks the whole huge pages of the first `bytes` of a region of `size`
// for transparent huge pages, and the rest for small ones: a huge page the
// block only begins would be taken whole the first time it is touched.
void usepages(char* at, size_t bytes, size_t size) {
  const size_t whole = bytes / hugepage * hugepage;
  if (whole > 0) madvise(at, whole, MADV_HUGEPAGE);
  if (whole < size) madvise(at + whole, size - whole, MADV_NOHUGEPAGE);
}

// Gives memory back to the system.
void giveback(region r) {
  ASAN_UNPOISON_MEMORY_REGION(r.at, r.size);
  munmap(r.at, r.size);
}

void freedmemory::keepupto(size_t most) {
  limit = most;
  while (bytes > limit) giveback(take(regions.end() - 1));
}

}  // namespace

void* allocatebig(size_t bytes) {
  if (bytes < hugepage) {
    void* const p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    return p;
  }
  const size_t size = pagesfor(bytes);
  freedmemory& f = freed();
  char* at;
  {
    std::lock_guard<std::mutex> hold(f.lock);
    const auto fit = std::lower_bound(f.regions.begin(), f.regions.end(), size,
                                      [](const region& k, size_t size) { return k.size < size; });
    if (fit != f.regions.end()) {
      // The smallest region that holds it all; the rest stays kept.
      const region r = f.take(fit);
      at = r.at;
      if (r.size > size) f.keep({r.at + size, r.size - size});
    } else {
      // Fresh memory, with the regions kept moved in ahead of its pages,
      // the largest first: the kernel moves their pages, it copies nothing.
      at = mapfresh(size);
      for (size_t filled = 0; filled < size && !f.regions.empty();) {
        const region r = f.regions.back();
        const size_t piece = std::min(r.size, size - filled);
        ASAN_UNPOISON_MEMORY_REGION(r.at, piece);
        if (mremap(r.at, piece, piece, MREMAP_MAYMOVE | MREMAP_FIXED, at + filled) == MAP_FAILED)
          break;
        f.take(f.regions.end() - 1);
        if (piece < r.size) f.keep({r.at + piece, r.size - piece});
        filled += piece;
      }
    }
  }
  usepages(at, bytes, size);
  ASAN_UNPOISON_MEMORY_REGION(at, bytes);
  ASAN_POISON_MEMORY_REGION(at + bytes, size - bytes);
  return at;
}

void freebig(void* p, size_t bytes) {
  if (bytes < hugepage) {
    std::free(p);
    return;
  }
  const region r{static_cast<char*>(p), pagesfor(bytes)};
  freedmemory& f = freed();
  {
    std::lock_guard<std::mutex> hold(f.lock);
    if (f.bytes + r.size <= f.limit) {
      ASAN_POISON_MEMORY_REGION(r.at, r.size);
      f.keep(r);
      return;
    }
  }
  giveback(r);
}

keptmemory::keptmemory(size_t limit) {
  freedmemory& f = freed();
  std::lock_guard<std::mutex> hold(f.lock);
  f.keeper = this;
  f.keepupto(limit);
}

keptmemory::~keptmemory() {
  freedmemory& f = freed();
  std::lock_guard<std::mutex> hold(f.lock);
  if (f.keeper != this) return;
  f.keeper = nullptr;
  f.keepupto(0);
}

void keptmemory::stop() {
  freedmemory& f = freed();
  std::lock_guard<std::mutex> hold(f.lock);
  if (f.keeper == this) f.keepupto(0);
}

size_t keptmemory::bytes() const {
  const freedmemory& f = freed();
  return f.keeper.load(std::memory_order_relaxed) == this ? f.bytes.load(std::memory_order_relaxed)
                                                          : 0;
}

std::pmr::memory_resource* bigmemory() {
  // Aligned as malloc() aligns, or to a huge page.
  class bigresource : public std::pmr::memory_resource {
    void* do_allocate(size_t bytes, size_t alignment) override {
      if (alignment > alignof(std::max_align_t)) throw std::bad_alloc();
      return allocatebig(bytes);
    }
    void do_deallocate(void* p, size_t bytes, size_t) override { freebig(p, bytes); }
    bool do_is_equal(const memory_resource& other) const noexcept override {
      return this == &other;
    }
  };
  static bigresource* const resource = new bigresource;  // used by static objects too
  return resource;
}

void usehugepages(void* p, size_t bytes) {
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = (start + hugepage - 1) / hugepage * hugepage;
  const uintptr_t last = (start + bytes) / hugepage * hugepage;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
