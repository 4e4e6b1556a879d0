#include <gtest/gtest.h>

#include <cstring>

#include "base/bigvector.h"
#include "rows/table.h"
#include "testutil.h"

namespace {

constexpr size_t MiB = size_t{1} << 20;

// Marks every page of a block with the block's tag and the page's place
// in it, so that memory moved or taken again shows where it came from.
char mark(char tag, size_t page) { return static_cast<char>(tag + page % 7); }
void fill(char* p, size_t n, char tag) {
  for (size_t i = 0; i < n; i += 4096) p[i] = mark(tag, i / 4096);
}
// Whether the n bytes at p are those of block `tag` from its page `first`.
bool holds(const char* p, size_t n, char tag, size_t first = 0) {
  for (size_t i = 0; i < n; i += 4096)
    if (p[i] != mark(tag, first + i / 4096)) return false;
  return true;
}

TEST(KeptMemory, FreedBlocksAreKeptUpToTheLimitAndTakenFirst) {
  keptmemory kept(10 * MiB);
  void* a = allocatebig(6 * MiB);
  void* b = allocatebig(3 * MiB + 1);  // whole huge pages: 4 MiB
  void* c = allocatebig(2 * MiB);
  freebig(a, 6 * MiB);
  freebig(b, 3 * MiB + 1);
  EXPECT_EQ(kept.bytes(), 10 * MiB);
  freebig(c, 2 * MiB);  // past the limit: given back
  EXPECT_EQ(kept.bytes(), 10 * MiB);

  // The smallest region that holds a block serves it; the rest stays.
  EXPECT_EQ(allocatebig(2 * MiB), b);
  EXPECT_EQ(kept.bytes(), 8 * MiB);
  freebig(b, 2 * MiB);

  {
    // A keeper made later, of a lower limit, takes the memory kept and
    // gives back the largest regions past its limit first.
    keptmemory later(7 * MiB);
    EXPECT_EQ(later.bytes(), 4 * MiB);
    EXPECT_EQ(kept.bytes(), 0u);
  }
  // Once it is gone, nothing is kept, for either.
  freebig(allocatebig(2 * MiB), 2 * MiB);
  EXPECT_EQ(kept.bytes(), 0u);
}

TEST(KeptMemory, NothingIsKeptOnceStoppedOrGone) {
  {
    keptmemory kept(10 * MiB);
    freebig(allocatebig(4 * MiB), 4 * MiB);
    EXPECT_EQ(kept.bytes(), 4 * MiB);
    kept.stop();
    EXPECT_EQ(kept.bytes(), 0u);
    freebig(allocatebig(4 * MiB), 4 * MiB);
    EXPECT_EQ(kept.bytes(), 0u);
  }
  keptmemory next(10 * MiB);
  {
    keptmemory gone(10 * MiB);
    freebig(allocatebig(4 * MiB), 4 * MiB);
    EXPECT_EQ(gone.bytes(), 4 * MiB);
  }
  EXPECT_EQ(next.bytes(), 0u);
}

TEST(KeptMemory, RegionsTooSmallAreMovedIntoALargerBlock) {
  keptmemory kept(64 * MiB);
  char* a = static_cast<char*>(allocatebig(6 * MiB));
  char* b = static_cast<char*>(allocatebig(4 * MiB));
  char* c = static_cast<char*>(allocatebig(6 * MiB));
  fill(a, 6 * MiB, 'a');
  fill(b, 4 * MiB, 'b');
  fill(c, 6 * MiB, 'c');
  freebig(b, 4 * MiB);
  freebig(a, 6 * MiB);
  freebig(c, 6 * MiB);

  // 14 MiB: both 6 MiB regions moved in whole, 2 MiB of the 4 MiB one.
  char* big = static_cast<char*>(allocatebig(14 * MiB));
  EXPECT_EQ(kept.bytes(), 2 * MiB);
  EXPECT_TRUE(holds(big, 6 * MiB, 'a') || holds(big, 6 * MiB, 'c'));
  EXPECT_TRUE(holds(big + 6 * MiB, 6 * MiB, 'a') || holds(big + 6 * MiB, 6 * MiB, 'c'));
  EXPECT_TRUE(holds(big + 12 * MiB, 2 * MiB, 'b'));
  std::memset(big, 1, 14 * MiB);  // all of it is there to write

  // Fresh memory past what was kept.
  char* bigger = static_cast<char*>(allocatebig(20 * MiB));
  EXPECT_EQ(kept.bytes(), 0u);
  EXPECT_TRUE(holds(bigger, 2 * MiB, 'b', 2 * MiB / 4096));
  std::memset(bigger, 2, 20 * MiB);
  freebig(big, 14 * MiB);
  freebig(bigger, 20 * MiB);
  EXPECT_EQ(kept.bytes(), 34 * MiB);
}

TEST(KeptMemory, SmallBlocksAndVectorsComeAndGo) {
  keptmemory kept(64 * MiB);
  void* small = allocatebig(1000);
  freebig(small, 1000);
  EXPECT_EQ(kept.bytes(), 0u);

  {
    bigvector<uint64_t> v;
    for (uint64_t i = 0; i < 1000000; ++i) v.push_back(i);  // grows through kept blocks
    for (uint64_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], i);
  }
  EXPECT_GT(kept.bytes(), 0u);
  bigvector<uint64_t> again(1000000, 7);
  EXPECT_EQ(again[999999], 7u);
}

TEST(KeptMemory, ATableCountsTheMemoryKeptForItsRunAgainstItsLimit) {
  const auto kept = std::make_shared<keptmemory>(64 * MiB);
  freebig(allocatebig(8 * MiB), 8 * MiB);
  // A table of the run that keeps it, and one a join makes, which the
  // kept memory is not counted against.
  table read("t", {"a"}, {0}), made("m", {"a"}, {0});
  read.spillbeyond(6 * MiB, std::make_shared<const table::spillplace>(tempdir(), 1, kept));
  made.spillbeyond(6 * MiB, std::make_shared<const table::spillplace>(tempdir()));
  for (table* t : {&read, &made}) {
    t->addrow({"x"});
    EXPECT_FALSE(t->spilled());
    t->addrow({"y"});  // a few bytes, but the process holds 8 MiB more
  }
  EXPECT_TRUE(read.spilled());
  EXPECT_FALSE(made.spilled());
}

}  // namespace
