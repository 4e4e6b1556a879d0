#ifndef NATJOIN_BASE_PARALLEL_H
#define NATJOIN_BASE_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include "base/tuning.h"

// The size of the processor's cache line. What a thread writes often (a
// counter, the end of a list it grows) must not share a line with what
// another thread writes: the line would pass between their caches at every
// write. Such data is kept on lines of its own (alignas(cacheline)), or in
// the thread's own variables until its work is done.
constexpr size_t cacheline = 64;

// An allocator of whole cache lines: for a small array a thread writes
// often, whose memory would otherwise share a line with another thread's.
template <class T>
struct lineallocator {
  using value_type = T;
  lineallocator() = default;
  template <class U>
  lineallocator(const lineallocator<U>&) {}
  T* allocate(size_t n) {
    return static_cast<T*>(::operator new (lines(n), std::align_val_t{cacheline}));
  }
  void deallocate(T* p, size_t) { ::operator delete (p, std::align_val_t{cacheline}); }
  bool operator==(const lineallocator&) const { return true; }
  bool operator!=(const lineallocator&) const { return false; }

 private:
  static size_t lines(size_t n) { return (n * sizeof(T) + cacheline - 1) / cacheline * cacheline; }
};

// Starts task() on a thread kept for such work: an idle one, or a new one
// where none is idle. Returns false, having run nothing, where no thread
// is to be had. Threads that finish a task wait for the next, so that
// stages that split short pieces of work many times over do not start and
// end threads for each.
bool startonworker(std::function<void()> task);

// Runs work(k) for k = 0 .. threads-1, each on a thread of its own (0 on
// the caller's), and returns when all are done. The pieces must share
// nothing they write. An exception of any piece is rethrown here, after
// all have ended.
template <class Work>
void inparallel(size_t threads, Work work) {
  std::exception_ptr failure;
  std::mutex lock;
  std::condition_variable finished;
  size_t running = threads > 1 ? threads - 1 : 0;  // pieces on other threads, not ended
  const auto run = [&](size_t k) {
    try {
      work(k);
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock);
      if (!failure) failure = std::current_exception();
    }
  };
  for (size_t k = 1; k < threads; ++k) {
    const bool started = startonworker([&, k] {
      run(k);
      // Told while the lock is held: the caller's frame outlives it.
      std::lock_guard<std::mutex> hold(lock);
      if (--running == 0) finished.notify_one();
    });
    if (!started) {
      {
        std::lock_guard<std::mutex> hold(lock);
        --running;
      }
      run(k);  // no thread to be had: the caller does it
    }
  }
  run(0);
  std::unique_lock<std::mutex> hold(lock);
  finished.wait(hold, [&] { return running == 0; });
  if (failure) std::rethrow_exception(failure);
}

// Runs work(i) for i = 0 .. n-1 on up to `threads` threads, each thread
// taking the next item not taken as it ends one, so that items of unequal
// work keep every thread busy; with one thread, in order.
template <class Work>
void foreachinparallel(size_t n, size_t threads, Work work) {
  const size_t pieces = std::clamp<size_t>(threads, 1, std::max<size_t>(n, 1));
  std::atomic<size_t> next{0};
  inparallel(pieces, [&](size_t) {
    for (size_t i; (i = next++) < n;) work(i);
  });
}

// How many of `threads` threads a stage of n items runs on: one for each
// tuned().splitminimum items, at least one.
inline size_t threadsfor(size_t n, size_t threads) {
  return std::clamp<size_t>(n / tuned().splitminimum, 1, std::max<size_t>(threads, 1));
}

// A task run on a kept thread beside the caller's work (on the caller's
// thread, at once, where no thread is to be had). One at a time: start()
// first waits for the task before. The destructor waits for the task too.
class backgroundtask {
 public:
  backgroundtask() = default;
  ~backgroundtask();
  backgroundtask(const backgroundtask&) = delete;
  backgroundtask& operator=(const backgroundtask&) = delete;

  // Waits for the task before, then starts `task`.
  void start(std::function<void()> task);
  // Returns when the task has ended; rethrows its exception.
  void wait();

 private:
  std::mutex lock;
  std::condition_variable ended;
  std::function<void()> current;
  bool running = false;  // on a kept thread
  std::exception_ptr failure;
};

// The start of piece k when n items are cut into `pieces` nearly equal
// pieces.
inline size_t piecestart(size_t n, size_t pieces, size_t k) {
  return n / pieces * k + std::min(k, n % pieces);
}

// The items of `pieces` one piece after another, each piece copied, and
// let go, on a thread of its own, so that the threads, not one, take the
// pages of the whole.
template <class Vector>
Vector concatenated(std::vector<Vector>& pieces) {
  if (pieces.size() == 1) return std::move(pieces.front());
  std::vector<size_t> start(pieces.size() + 1, 0);
  for (size_t k = 0; k < pieces.size(); ++k) start[k + 1] = start[k] + pieces[k].size();
  Vector all(start.back());
  inparallel(pieces.size(), [&](size_t k) {
    std::copy(pieces[k].begin(), pieces[k].end(), all.begin() + static_cast<long>(start[k]));
    Vector().swap(pieces[k]);
  });
  return all;
}

// A copy of `items`, made on up to `threads` threads, a piece each.
template <class Vector>
Vector copied(const Vector& items, size_t threads) {
  const size_t n = items.size(), pieces = threadsfor(n, threads);
  Vector copy(n);
  inparallel(pieces, [&](size_t k) {
    const auto from = items.begin() + static_cast<long>(piecestart(n, pieces, k));
    std::copy(from, items.begin() + static_cast<long>(piecestart(n, pieces, k + 1)),
              copy.begin() + (from - items.begin()));
  });
  return copy;
}

#endif
