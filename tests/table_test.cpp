#include "rows/table.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/parallel.h"
#include "rows/recordstore.h"
#include "testutil.h"

namespace {

TEST(Table, PrintSortsRemovesDuplicatesAndQuotesCharColumns) {
  table pay("pay", {"id", "who"}, {0, 6});
  pay.addrow({"7", "Al"});
  pay.addrow({"12", "Bo"});
  pay.addrow({"7", "Al"});
  EXPECT_EQ(block(pay), "pay(id int, who char(6))\n12,'Bo'\n7,'Al'\n\n");
}

TEST(Table, PrintLeavesTheRowsInCanonicalOrder) {
  table t("t", {"v"}, {0});
  for (const char* v : {"b", "a", "b", "a"}) t.addrow({v});
  std::ostringstream first;
  t.print(first);
  EXPECT_EQ(t.getlines().torows(), (std::vector<row>{{"a"}, {"b"}}));
  EXPECT_EQ(block(t), first.str());
}

TEST(Table, OrderIsByteWiseWithPrefixFirst) {
  table t("t", {"a", "b"}, {0, 0});
  const std::vector<row> rows = {
      {"\xff"}, {"z"}, {"9"}, {"10"}, {"a", "b"}, {"a"}, {"ab"}, {}, {"-1"}, {"a", ""},
  };
  for (const row& r : rows) t.addrow(r);
  std::ostringstream out;
  t.print(out);
  const std::vector<row> expected = {
      {}, {"-1"}, {"10"}, {"9"}, {"a"}, {"a", ""}, {"a", "b"}, {"ab"}, {"z"}, {"\xff"},
  };
  EXPECT_EQ(t.getlines().torows(), expected);
}

TEST(Table, SortedRowsWriteTheSameWhetherTheirRecordsAreCopiedIntoOrderOrNot) {
  // Sorted, the records lie where they were added, and a block fetches
  // them in batches of about 32 KiB. Copied into order, each thread copies
  // its piece of the rows into blocks that grow to 16 MiB; a row larger
  // than either takes a batch or a block of its own.
  table t("t", {"k", "v"}, {0, 0});
  std::vector<row> expected;
  for (int i = 0; i < 20000; ++i) {
    row r = {std::to_string(i * 7919 % 20000), std::string(static_cast<size_t>(i % 300), 'x')};
    if (i == 777) r[1] = std::string(size_t{20} << 20, 'y');
    t.addrow(r);
    expected.push_back(r);
  }
  std::sort(expected.begin(), expected.end());
  std::string text = "t(k int, v int)\n";
  for (const row& r : expected) text += r[0] + "," + r[1] + "\n";
  text += "\n";
  {
    const tuningguard small(tuning::scaled(100));
    t.canonicalize(3);
    for (size_t threads : {1, 3}) {
      std::ostringstream out;
      t.print(out, threads);
      EXPECT_EQ(out.str(), text) << threads << " threads";
    }
    t.copyintoorder(3);
    EXPECT_EQ(t.getlines().torows(), expected);
    std::ostringstream out;
    t.print(out, 3);
    EXPECT_EQ(out.str(), text);
  }
  const table copy(t);
  EXPECT_EQ(copy.getlines().torows(), expected);
}

TEST(Record, ShortCopiesCopyEveryLengthExactly) {
  // Each length takes its own case of loads and stores, which may overlap:
  // every byte must land, and none past the end.
  std::string from(40, '\0');
  for (size_t i = 0; i < from.size(); ++i) from[i] = static_cast<char>('A' + i);
  for (size_t n = 0; n <= 34; ++n) {
    std::string to(from.size(), '.');
    copyshort(&to[1], from.data(), n);
    EXPECT_EQ(to, "." + from.substr(0, n) + std::string(from.size() - 1 - n, '.')) << n;
  }
}

TEST(Table, SchemaLineWritesCodesAboveZeroAsCharAndTheRestAsInt) {
  table t("t", {"a", "b", "c", "d"}, {0, -4, 1, 2147483647});
  EXPECT_EQ(block(t), "t(a int, b int, c char(1), d char(2147483647))\n\n");
}

TEST(Table, ShortRowsEmptyRowsAndValuesPastTheLastColumn) {
  table t("t", {"n", "s"}, {0, 3});
  t.addrow({"1", "x", "extra", "more"});
  t.addrow({});
  t.addrow({"2"});
  EXPECT_EQ(block(t), "t(n int, s char(3))\n\n1,'x',extra,more\n2\n\n");
}

TEST(Table, ValuesMayHoldAnyByte) {
  table t("t", {"s"}, {2});
  t.addrow({std::string("a\0b", 3)});
  t.addrow({std::string("a", 1)});
  using namespace std::string_literals;
  EXPECT_EQ(block(t), "t(s char(2))\n'a'\n'a\0b'\n\n"s);
}

}  // namespace

namespace {

TEST(Table, ARowARecordCannotHoldIsRefusedAsSuch) {
  const table t("t u", {"a"}, {0});
  EXPECT_NO_THROW(t.checkrow(1, UINT32_MAX));
  EXPECT_NO_THROW(t.checkrow((size_t{1} << 30) - 1, 0));
  const struct {
    size_t n, bytes;
    const char* message;
  } cases[] = {
      {1, size_t{1} << 32, "a row of table 't u' holds 4 GiB or more"},
      {size_t{1} << 30, 0, "a row of table 't u' holds 2^30 values or more"},
  };
  for (const auto& c : cases) {
    try {
      t.checkrow(c.n, c.bytes);
      ADD_FAILURE() << c.n << " values of " << c.bytes << " bytes";
    } catch (const rowlimit& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace

namespace {

TEST(RecordStore, KeptBlocksTakeRecordsLargerThanTheSmallest) {
  // The first block holds the first record exactly; once the store is
  // emptied, a longer record goes to a larger block it kept, not to a new
  // one (a table within a budget would write a run at every such row).
  recordstore store;
  store.take(21);
  for (int i = 0; i < 20; ++i) store.take(100);
  const size_t held = store.allocated();
  store.recycle();
  EXPECT_EQ(store.growth(22), 0u);
  for (int i = 0; i < 20; ++i) store.take(100);
  EXPECT_LE(store.allocated(), held);
  // A record larger than every block kept takes a block of its own.
  store.recycle();
  EXPECT_GT(store.growth(held + 1), 0u);
}

}  // namespace
