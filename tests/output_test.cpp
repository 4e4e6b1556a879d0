#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "write/outputfile.h"

namespace {

TEST(Output, WarnsOfAReportLargerThanTheFreeSpace) {
  struct spacecase {
    uint64_t rows, bytes, free;
    bool exact;
    std::optional<std::string> warning;
  };
  const spacecase cases[] = {
      {10, 100, 100, true, std::nullopt},
      {0, 0, 0, true, std::nullopt},
      {100'000'000, 978'000'000, 500'000'000, true,
       "the result has 100000000 rows, about 978 MB, more than the 500 MB free on the file "
       "system of the output"},
      {3, 1'001, 999, false,
       "the result has up to 3 rows, about 1 kB, more than the 999 bytes free on the "
       "file system of the output"},
      {UINT64_MAX, UINT64_MAX, 0, true,
       "the result has 18446744073709551615 rows, about 18 EB, more than the 0 bytes free on "
       "the file system of the output"},
  };
  for (const spacecase& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(spacewarning(c.rows, c.bytes, c.free, c.exact), c.warning);
  }
}

}  // namespace
