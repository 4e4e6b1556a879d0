#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

TEST(parallel, EveryPieceRunsOnceAndAllAtOnce) {
  for (size_t threads : {1, 2, 7}) {
    std::vector<std::atomic<int>> runs(threads);
    std::atomic<size_t> arrived{0};
    std::atomic<bool> together{true};
    inparallel(threads, [&](size_t k) {
      ++runs[k];
      // Each piece waits for all the others to start: pieces run one after
      // another would wait in vain.
      ++arrived;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (arrived < threads)
        if (std::chrono::steady_clock::now() > until) {
          together = false;
          return;
        }
    });
    for (size_t k = 0; k < threads; ++k) EXPECT_EQ(runs[k], 1);
    EXPECT_TRUE(together) << threads << " pieces";
  }
}

TEST(parallel, WorkersAreKeptAndServeNestedStages) {
  // Many short stages in turn, each with stages of its own: none waits on
  // a worker that waits on it.
  std::atomic<size_t> done{0};
  std::set<std::thread::id> seen;
  std::mutex lock;
  for (int round = 0; round < 200; ++round) {
    inparallel(3, [&](size_t) {
      {
        std::lock_guard<std::mutex> hold(lock);
        seen.insert(std::this_thread::get_id());
      }
      inparallel(2, [&](size_t) { ++done; });
    });
  }
  EXPECT_EQ(done, 200u * 3 * 2);
  // Kept threads: far fewer than the 800 that were asked for.
  EXPECT_LE(seen.size(), 20u);
}

TEST(parallel, AFailureIsRethrownAfterAllPiecesEnd) {
  std::atomic<int> ended{0};
  EXPECT_THROW(inparallel(4,
                          [&](size_t k) {
                            if (k == 2) throw std::runtime_error("piece 2");
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                            ++ended;
                          }),
               std::runtime_error);
  EXPECT_EQ(ended, 3);
}

}  // namespace
