/*
 * Checks the sums and texts that warn when a report or its temporary files will not fit on their
 * file system. The warning functions take sizes and free space as plain numbers, so no disk is
 * touched, and they return nullopt when all fits. Estimates that would overflow stay at
 * UINT64_MAX.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/budget.h"
#include "write/outputfile.h"

namespace {

TEST(Output, WarnsOfAReportLargerThanTheFreeSpace) {
  struct spacecase {
    // In order: bytes of the blocks before the result, whether the result's size is known, its
    // rows, its bytes, and whether these are exact; if not, the text says "up to".
    reportsize size;
    uint64_t free;
    std::optional<std::string> warning;
  };
  // An exact fit gives no warning: 60 + 40 bytes fit in 100, 60 + 41 do not.
  const spacecase cases[] = {
      {{0, true, 10, 100, true}, 100, std::nullopt},
      {{0, true, 0, 0, true}, 0, std::nullopt},
      {{0, true, 100'000'000, 978'000'000, true},
       500'000'000,
       "the result has 100000000 rows, about 978 MB, more than the 500 MB free on the file "
       "system of the output"},
      {{0, true, 3, 1'001, false},
       999,
       "the result has up to 3 rows, about 1 kB, more than the 999 bytes free on the "
       "file system of the output"},
      {{0, true, UINT64_MAX, UINT64_MAX, true},
       0,
       "the result has 18446744073709551615 rows, about 18 EB, more than the 0 bytes free on "
       "the file system of the output"},
      // The tables' blocks count too: alone, where the result's size is not
      // known, and with it.
      {{60, true, 3, 40, true}, 100, std::nullopt},
      {{60, true, 3, 41, true},
       100,
       "the report takes about 101 bytes, its result 3 rows, more than the 100 bytes free on the "
       "file system of the output"},
      {{2'000, false, 0, 0, true},
       1'000,
       "the blocks before the result take about 2 kB, more than the 1 kB free on the file system "
       "of the output"},
      {{UINT64_MAX, true, 1, UINT64_MAX, true},
       0,
       "the report takes about 18 EB, its result 1 row, more than the 0 bytes free on the file "
       "system of the output"},
  };
  for (const spacecase& c : cases) {
    SCOPED_TRACE(c.size.bytes);
    EXPECT_EQ(spacewarning(c.size, c.free), c.warning);
  }
}

TEST(Output, WarnsOfTemporaryFilesLargerThanTheFreeSpace) {
  const char* why = "the input passes the memory budget";
  EXPECT_EQ(temporarywarning(why, 2'000, 2'000), std::nullopt);
  EXPECT_EQ(temporarywarning(why, 0, 0), std::nullopt);
  // The comparison uses exact bytes; only the text rounds, 4.3 GB to 4.
  EXPECT_EQ(temporarywarning(why, 4'300'000'000, 2'100'000'000),
            "the input passes the memory budget, and its temporary files will likely take about "
            "4 GB, more than the 2 GB free on their file system (-T names another directory)");
}

TEST(Output, TemporaryFilesAreEstimatedOnlyPastTheBudget) {
  const budget b{1'000};
  EXPECT_EQ(b.temporaryestimate(1'000), 0u);
  // One byte past the budget counts the whole input twice, not just the excess.
  EXPECT_EQ(b.temporaryestimate(1'001), 2'002u);
  EXPECT_EQ(b.temporaryestimate(UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(budget{}.temporaryestimate(UINT64_MAX), 0u);
  // Once a run spills, whatever its inputs.
  EXPECT_EQ(budget::spillestimate(10), 20u);
  // Doubling 2^63 would wrap to 0 and hide the need for space.
  EXPECT_EQ(budget::spillestimate(UINT64_MAX / 2 + 1), UINT64_MAX);
}

}  // namespace
