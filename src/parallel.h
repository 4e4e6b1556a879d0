#ifndef NATJOIN_PARALLEL_H
#define NATJOIN_PARALLEL_H

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// The size of the processor's cache line. What a thread writes often (a
// counter, the end of a list it grows) must not share a line with what
// another thread writes: the line would pass between their caches at every
// write. Such data is kept on lines of its own (alignas(cacheline)), or in
// the thread's own variables until its work is done.
constexpr size_t cacheline = 64;

// Runs work(k) for k = 0 .. threads-1, each on a thread of its own (0 on
// the caller's), and returns when all are done. The pieces must share
// nothing they write. An exception of any piece is rethrown here, after
// all have ended.
template <class Work>
void inparallel(size_t threads, Work work) {
  std::exception_ptr failure;
  std::mutex lock;
  const auto run = [&](size_t k) {
    try {
      work(k);
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> others;
  for (size_t k = 1; k < threads; ++k) {
    try {
      others.emplace_back(run, k);
    } catch (const std::system_error&) {
      run(k);  // no thread to be had: the caller does it
    }
  }
  run(0);
  for (std::thread& t : others) t.join();
  if (failure) std::rethrow_exception(failure);
}

// The least number of items a stage splits between threads, and the size
// of the pieces a block is written in. Tests lower it, to run the threads on
// small inputs.
inline size_t& parallelminimum() {
  static size_t least = size_t{1} << 15;
  return least;
}

// How many of `threads` threads a stage of n items runs on: one for each
// parallelminimum() items, at least one.
inline size_t threadsfor(size_t n, size_t threads) {
  return std::clamp<size_t>(n / parallelminimum(), 1, std::max<size_t>(threads, 1));
}

// The start of piece k when n items are cut into `pieces` nearly equal
// pieces.
inline size_t piecestart(size_t n, size_t pieces, size_t k) {
  return n / pieces * k + std::min(k, n % pieces);
}

#endif
