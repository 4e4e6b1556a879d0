#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>

#include "base/parallel.h"
#include "rows/canonicalorder.h"
#include "rows/table.h"

namespace {

// The rows of `t` in canonical order by the order-word sort.
std::vector<row> sorted(const table& t) {
  const auto order = canonicalorder(tablerows{t});
  if (!order) return t.getlines().torows();
  std::vector<row> rows;
  for (const rowref r : *order) rows.push_back(r.torow());
  return rows;
}

// The same by plain comparison: std::vector<std::string> orders as the
// report does.
std::vector<row> plainsorted(const table& t) {
  const std::vector<row> rows = t.getlines().torows();
  const std::set<row> distinct(rows.begin(), rows.end());
  return {distinct.begin(), distinct.end()};
}

// Values built to tie on their order words: equal up to and past word
// boundaries (7 and 14 bytes), prefixes of each other, differing only in
// their last byte, empty, with NUL and bytes above 0x7f.
std::vector<std::string> tyingvalues() {
  using namespace std::string_literals;
  const std::string shared(30, 's');
  std::vector<std::string> values = {
      "",
      "\0"s,
      "\0\0"s,
      "\x7f",
      "\x80",
      "\xff",
      "\xff\xff",
      "a",
      "abcdef",
      "abcdefg",
      "abcdefh",
      "abcdefga",
      "abcdefg\0"s,
      "abcdefgh",
      "abcdefghijklm",
      "abcdefghijklmn",
      "abcdefghijklmo",
      "abcdefghijklmn\0"s,
  };
  for (char last : {'\0', 'a', 'b', '\xff'}) {
    values.push_back(shared + last);
    values.push_back(shared + shared + last);
  }
  values.push_back(shared);
  values.push_back(shared.substr(0, 21));
  return values;
}

TEST(Order, MatchesPlainComparisonOnRowsBuiltToTie) {
  const std::vector<std::string> values = tyingvalues();
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    table t("t", {"a", "b", "c"}, {0, 0, 0});
    const size_t rows = random() % 200;
    for (size_t i = 0; i < rows; ++i) {
      row r;
      for (size_t width = random() % 4; r.size() < width;)
        r.push_back(values[random() % values.size()]);
      t.addrow(r);
    }
    EXPECT_EQ(sorted(t), plainsorted(t));
  }
}

TEST(Order, LongSharedPrefixes) {
  // Values of 1,000 bytes that differ in their last bytes, or share all of
  // them but one value in a later column.
  const std::string base(997, 'p');
  table t("t", {"a", "b"}, {0, 0});
  std::mt19937 random(11);
  for (int i = 0; i < 500; ++i) {
    const std::string v = base + std::to_string(100 + random() % 300);
    t.addrow({v, std::to_string(random() % 3)});
  }
  t.addrow({base});
  t.addrow({base + "1"});
  EXPECT_EQ(sorted(t), plainsorted(t));
}

TEST(Order, OrderWordsCompareAsValuesAndRowsDo) {
  const std::vector<std::string> values = tyingvalues();
  // Single values: the first word decides whenever the values differ in
  // their first 7 bytes or one ends within them.
  for (const std::string& a : values) {
    for (const std::string& b : values) {
      const row ra{a}, rb{b};
      ordercursor ca{}, cb{};
      uint64_t wa, wb;
      do {
        wa = orderword(ra, ca);
        wb = orderword(rb, cb);
      } while (wa == wb && wa != 0);
      SCOPED_TRACE(::testing::PrintToString(ra) + " " + ::testing::PrintToString(rb));
      EXPECT_EQ(wa < wb, ra < rb);
      EXPECT_EQ(wa == wb, ra == rb);
    }
  }
}

TEST(Order, AnyNumberOfThreadsGivesTheSameOrder) {
  // Rows built to tie, whose few first words hold most rows, and rows of
  // many first words with copies among them.
  const std::vector<std::string> tying = tyingvalues();
  std::vector<std::string> spread;
  std::mt19937 random(3);
  for (int i = 0; i < 300; ++i) {
    std::string v;
    for (size_t n = 1 + random() % 12; v.size() < n;) v += static_cast<char>('a' + random() % 4);
    spread.push_back(v);
  }
  for (const auto* values : {&tying, &std::as_const(spread)}) {
    table t("t", {"a", "b"}, {0, 0});
    for (int i = 0; i < 5000; ++i) {
      row r;
      for (size_t width = random() % 3; r.size() < width;)
        r.push_back((*values)[random() % values->size()]);
      t.addrow(r);
    }
    const std::vector<row> expected = plainsorted(t);
    for (size_t pieces : {size_t{2}, size_t{64}, size_t{1000}}) {
      const tuningguard small(tuning::scaled(pieces));
      for (size_t threads : {2, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, pieces of " + std::to_string(pieces));
        const auto order = canonicalorder(tablerows{t}, threads);
        ASSERT_TRUE(order.has_value());
        std::vector<row> rows;
        for (const rowref r : *order) rows.push_back(r.torow());
        EXPECT_EQ(rows, expected);
      }
    }
  }
}

TEST(Order, RowsThatTheSampleMisjudgesAreSortedAllTheSame) {
  // On four threads 16,384 rows are sampled, every tenth: those spread,
  // while all the others share a few short values, so that the last range
  // holds most of the rows, not the quarter the sample gives it, and its
  // room, shared with the range below, does not hold them.
  table t("t", {"a"}, {0});
  for (int i = 0; i < 163840; ++i)
    t.addrow({i % 10 == 0 ? std::to_string(100000 + i) : std::to_string(i % 7)});
  bigvector<rowref> order;
  ASSERT_TRUE(canonicalorder(tablerows{t}, 4, order));
  std::vector<row> rows;
  for (const rowref r : order) rows.push_back(r.torow());
  EXPECT_EQ(rows, plainsorted(t));
}

TEST(Order, ASortCountsItsWayAsItGoesAndNoFurtherThanItsRows) {
  std::mt19937 random(5);
  table t("t", {"a", "b"}, {0, 0});
  for (int i = 0; i < 200000; ++i)
    t.addrow({std::to_string(random() % 100000), std::to_string(random() % 1000)});
  const size_t n = t.getlines().size();
  for (size_t threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::atomic<uint64_t> counted{0}, calls{0};
    const sortcount count{[&](size_t k) {
      counted += k;
      ++calls;
    }};
    bigvector<rowref> order;
    ASSERT_TRUE(canonicalorder(tablerows{t}, threads, order, &count));
    EXPECT_GT(calls.load(), 4u);
    EXPECT_GE(counted.load(), n / 4);
    EXPECT_LE(counted.load(), n);
    std::vector<row> rows;
    for (const rowref r : order) rows.push_back(r.torow());
    EXPECT_EQ(rows, plainsorted(t));
  }
}

TEST(Order, WordSortTakesAnyBytes) {
  // Words whose bytes take every value, only the two extremes, only
  // digits, or one value: the sort goes through the buckets from the
  // lowest byte seen to the highest, whichever they are.
  struct entry {
    uint64_t word;
    size_t at;
  };
  const std::vector<std::vector<unsigned>> kinds = {
      {}, {0, 255}, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, {'x'}};
  std::mt19937_64 random(5);
  for (size_t kind = 0; kind < kinds.size(); ++kind) {
    for (size_t n : {size_t{63}, size_t{64}, size_t{5000}, size_t{100000}}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", " + std::to_string(n) + " words");
      std::vector<entry> entries;
      for (size_t i = 0; i < n; ++i) {
        uint64_t word = 0;
        for (int b = 0; b < 8; ++b) {
          const std::vector<unsigned>& bytes = kinds[kind];
          const uint64_t byte = bytes.empty() ? random() % 256 : bytes[random() % bytes.size()];
          word = word << 8 | byte;
        }
        entries.push_back({word, i});
      }
      std::vector<entry> expected = entries;
      std::sort(expected.begin(), expected.end(),
                [](const entry& a, const entry& b) { return a.word < b.word; });
      sortbyword(entries.data(), entries.size());
      std::vector<size_t> seen(n, 0);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(entries[i].word, expected[i].word) << "at " << i;
        ++seen[entries[i].at];
      }
      EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(n));
    }
  }
}

}  // namespace
