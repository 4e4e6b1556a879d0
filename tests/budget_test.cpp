#include "base/budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

TEST(Budget, ParsesSizesAsSortDoes) {
  struct sizecase {
    const char* text;
    std::optional<size_t> bytes;
  };
  const size_t K = 1024;
  const sizecase cases[] = {
      {"1b", 1},
      {"1", K},  // kibibytes without a suffix
      {"1k", K},
      {"1K", K},
      {"3M", 3 * K * K},
      {"2G", 2 * K * K * K},
      {"1E", size_t{1} << 60},
      {"15E", size_t{15} << 60},
      {"16E", std::nullopt},  // 2^64 does not fit
      {"18446744073709551615b", SIZE_MAX},
      {"18446744073709551616b", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"0", 0},
      {"100%", physicalmemory()},
      {"101%", std::nullopt},
      {"", std::nullopt},
      {"1KB", std::nullopt},
      {"K", std::nullopt},
      {"-1", std::nullopt},
      {"1.5M", std::nullopt},
  };
  for (const sizecase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsesize(c.text), c.bytes);
  }
}

TEST(Budget, AStageTakesTheThreadsItsRoomHolds) {
  struct threadcase {
    size_t room, perthread, threads, taken;
  };
  const threadcase cases[] = {
      {size_t{10} << 20, size_t{3} << 20, 8, 3},  // three fit
      {size_t{10} << 20, size_t{3} << 20, 2, 2},  // all fit
      {size_t{1} << 20, size_t{3} << 20, 8, 1},   // none fits: one all the same
      {0, 1, 4, 1},
      {SIZE_MAX, size_t{1} << 20, 100000, 100000},
      {100, 0, 5, 5},  // a stage that holds nothing a thread
  };
  for (const threadcase& c : cases) {
    SCOPED_TRACE(std::to_string(c.room) + " bytes, " + std::to_string(c.perthread) + " a thread");
    EXPECT_EQ(threadswithin(c.room, c.perthread, c.threads), c.taken);
  }
}

TEST(Budget, ReadsTheLeastLimitOfTheControlGroupAndItsAncestors) {
  const std::string trees = NATJOIN_SOURCE_DIR "/tests/cgroup/";
  // Version 1: the group's own limit, below its parents' "unlimited".
  EXPECT_EQ(cgroupmemory(trees + "v1"), size_t{512} << 20);
  // The unified hierarchy: a parent's limit, below the group's own.
  EXPECT_EQ(cgroupmemory(trees + "v2"), size_t{1} << 30);
  // No control groups to be read.
  EXPECT_EQ(cgroupmemory(trees + "none"), SIZE_MAX);
}

}  // namespace
