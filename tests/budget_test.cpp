#include "base/budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Calls each(b, bytes, threads, tables) for budget b of each of `budgets`
// bytes, on 1 to 64 threads, for 1 to 1000 tables.
template <class Each>
void eachbudget(const std::vector<uint64_t>& budgets, Each each) {
  for (const uint64_t bytes : budgets)
    for (const size_t threads : {1, 2, 3, 7, 64})
      for (const size_t tables : {1, 2, 3, 1000}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes, " + std::to_string(threads) + " threads, " +
                     std::to_string(tables) + " tables");
        each(budget{static_cast<size_t>(bytes), threads}, bytes, threads, tables);
      }
}

TEST(Budget, TheSharesOfAStageAddUpToTheBudgetAtMost) {
  const std::vector<uint64_t> budgets = {
      1, 2, 3, 1000, 1 << 10, (1 << 20) + 7, 10 << 20, uint64_t{1} << 30, uint64_t{1} << 40};
  eachbudget(budgets, [](const budget& b, uint64_t bytes, size_t threads, size_t tables) {
    const uint64_t unmatched = 2 * uint64_t{b.unmatchedrows(tables)} * tables;
    // Reading: three pieces a thread, within the pieces' share; the
    // tables' limit is the rest, and the blocks kept are part of it.
    EXPECT_LE(3 * uint64_t{b.inputpiece()} * threads, b.inputpieces());
    EXPECT_LE(b.inputpieces() + b.kept(), bytes);
    // Joining in parts, whatever the tables held whole take of their
    // share, and a frequent value's piece within a part's room.
    for (const uint64_t whole :
         {uint64_t{0}, uint64_t{b.wholetables()} / 3, uint64_t{b.wholetables()}}) {
      // While the tables are split, then while the parts are joined.
      EXPECT_LE(whole + b.splitbuffers() + unmatched, bytes);
      EXPECT_LE(whole + b.partroom(whole) + b.joinedrows() + b.runwriting() + unmatched, bytes);
      EXPECT_LE(b.partpiece(whole, 0), b.partroom(whole));
      EXPECT_LE(b.tablepiece(whole), b.partroom(0));
    }
    EXPECT_LE(b.splitpart(), b.partroom(0));
    // Parts joined side by side, each on its share.
    for (const size_t n : {size_t{2}, threads, size_t{7}}) {
      const budget share = b.sidebyside(n);
      EXPECT_LE(uint64_t{share.bytes} * n, bytes);
      EXPECT_GE(share.threads, 1u);
      EXPECT_LE(share.threads * n, std::max(threads, n));
    }
    // Writing, with a join streamed by merging or from its runs.
    const uint64_t merging =
        uint64_t{b.mergereaders(tables)} * tables + uint64_t{b.valuegroups(tables)} * (tables - 1);
    EXPECT_LE(b.writing() + unmatched + merging, bytes);
    EXPECT_LE(b.writing() + unmatched + b.runmerging(), bytes);
    // A table's own limit, in parts.
    EXPECT_LE(recordblock(bytes) + blockskept(bytes) + ownrun(bytes) + runwriting(bytes), bytes);
  });
}

// What each stage takes with the floors and caps of its figures: within
// the budget once the budget is large, and past a small one by no more than
// the least buffers, pieces and threads it works with.
TEST(Budget, EveryFigureWithItsFloorsKeepsItsStageWithinTheBudgetAndTheLeastItTakes) {
  const std::vector<uint64_t> budgets = {1,
                                         2,
                                         3,
                                         1000,
                                         1 << 10,
                                         (1 << 20) + 7,
                                         10 << 20,
                                         64 << 20,
                                         1 << 30,
                                         uint64_t{64} << 30,
                                         uint64_t{1} << 40};
  eachbudget(budgets, [](const budget& b, uint64_t bytes, size_t threads, size_t tables) {
    const bool large = bytes >= (uint64_t{64} << 30);
    const auto within = [&](uint64_t taken, uint64_t least) {
      EXPECT_LE(taken, large ? bytes : bytes + least);
    };
    const uint64_t unmatched = 2 * uint64_t{b.unmatchedlimit(tables)} * tables;
    const uint64_t leastunmatched = 2 * uint64_t{leastbuffer} * tables;

    // Reading: the readers' pieces, within the window, and the blocks kept.
    const size_t piece = b.readpiece(), readers = b.readers();
    EXPECT_GE(readers, 1u);
    EXPECT_LE(readers, threads);
    EXPECT_GE(piece, tuned().readpiece / 8);
    EXPECT_LE(piece, tuned().readpiece);
    EXPECT_LE(uint64_t{windowpieces(piece, readers)} * piece, readingwindow);
    within(3 * uint64_t{piece} * readers + b.kept(), 3 * uint64_t{piece});
    EXPECT_LE(b.readingheld(), b.inputpieces());
    EXPECT_LE(b.leastleft() + b.largetable(), bytes);

    // Joining in parts: the part's buffers of every file split, the
    // readers of a part's files, a class's parts within their caps.
    for (const uint64_t whole : {uint64_t{0}, uint64_t{b.wholetables()}}) {
      const size_t parts = b.parts(uint64_t{1} << 50, whole, uint64_t{1} << 40,
                                   std::max<size_t>(1, b.mostjoinedrows(tables)));
      EXPECT_GE(parts, 2u);
      EXPECT_LE(parts, mostparts);
      const uint64_t splitting = uint64_t{b.splitbuffer(parts)} * parts;
      within(whole + splitting + unmatched,
             uint64_t{mostparts} * leastsplitbuffer + leastunmatched);
      const uint64_t writing = 2 * uint64_t{piecerecords} * b.runwriters();
      within(whole + b.partroom(whole) + b.joinedrows() + writing + unmatched +
                 uint64_t{leastbuffer} * tables,
             2 * uint64_t{piecerecords} + leastunmatched + uint64_t{leastbuffer} * tables);
    }
    // A piece of the largest table, however small the budget, and a part
    // read whole unless it holds more than twice its room.
    EXPECT_GE(b.leasttablepiece(0), tuned().leastpiece);
    within(b.leasttablepiece(0), tuned().leastpiece);
    EXPECT_EQ(b.partpieces(b.partroom(0), 0, 0), UINT64_MAX);
    EXPECT_LE(b.partpieces(UINT64_MAX / 2, 0, 0), b.partroom(0));
    const size_t widest = b.widestparts(uint64_t{1} << 50);
    EXPECT_GE(widest, 2u);
    EXPECT_LE(widest, mostwidestparts);
    EXPECT_GE(b.mostjoinedrows(tables), tuned().leastjoinedrows);
    EXPECT_GE(b.madetable(), tuned().leastpiece);
    within(b.madetable(), tuned().leastpiece);

    // Writing: the writers' batches, and the runs of a join in parts
    // merged as many at a time as their buffers hold.
    const size_t writers = b.writers();
    EXPECT_GE(writers, 1u);
    EXPECT_LE(writers, threads);
    const uint64_t runs =
        uint64_t{b.resultfanin()} * bufferwithin(b.runmerging() / (b.resultfanin() + 1));
    within(4 * uint64_t{tuned().writebatch} * writers + unmatched + runs,
           writersroom + leastunmatched + 64 * uint64_t{leastbuffer});
  });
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
