/*
 * Checks join() against report text written out by hand, and against productjoin(), which works
 * the join out from its definition, on random tables. Results are compared through block(), which
 * prints rows in sorted order, so the order in which join() produces them does not count. The last
 * test fills a hashedindex with hashes chosen to collide and looks up both stored and absent keys.
 */
#include "join/join.h"

#include <gtest/gtest.h>

#include <random>

#include "base/hashedindex.h"
#include "testutil.h"

namespace {

// Type code 0 prints as int and the other codes used here as char(n), so {0, 4} gives an int and a
// char(4) column. Rows may be shorter or longer than the column list, which the short-row case
// needs.
table maketable(const std::string& name, std::vector<std::string> columns, std::vector<int32_t> sch,
                const std::vector<row>& rows) {
  table t(name, std::move(columns), std::move(sch));
  for (const row& r : rows) t.addrow(r);
  return t;
}

struct joincase {
  const char* name;
  table left, right;
  std::string expected;
};

TEST(Join, PairsColumnsByNameAndTypeCode) {
  const joincase cases[] = {
      {"no shared column gives the product with all columns",
       maketable("a", {"x"}, {0}, {{"1"}, {"2"}}), maketable("b", {"y"}, {3}, {{"p"}, {"q"}}),
       "result(x int, y char(3))\n1,'p'\n1,'q'\n2,'p'\n2,'q'\n\n"},
      {"same name with another type code is no pair",
       maketable("a", {"x", "y"}, {0, 0}, {{"1", "2"}}),
       maketable("b", {"x", "y"}, {4, 0}, {{"1", "2"}, {"1", "3"}}),
       "result(x int, y int, x char(4))\n1,2,'1'\n\n"},
      {"char widths differ", maketable("a", {"x"}, {5}, {{"1"}}),
       maketable("b", {"x"}, {6}, {{"1"}}), "result(x char(5), x char(6))\n'1','1'\n\n"},
      {"int pairs with char of width 0",
       maketable("a", {"x", "n"}, {0, 0}, {{"1", "a"}, {"2", "b"}}),
       maketable("b", {"x"}, {0}, {{"2"}}), "result(x int, n int)\n2,b\n\n"},
      {"values compare as exact text", maketable("a", {"x"}, {0}, {{"1"}, {"-1"}, {"01"}}),
       maketable("b", {"x", "y"}, {0, 0}, {{"1", "one"}, {"+1", "plus"}}),
       "result(x int, y int)\n1,one\n\n"},
      {"two right columns matching one left column must both equal it",
       maketable("a", {"x"}, {0}, {{"1"}, {"2"}}),
       maketable("b", {"x", "x", "z"}, {0, 0, 0},
                 {{"1", "1", "p"}, {"1", "2", "q"}, {"2", "2", "r"}}),
       "result(x int, z int)\n1,p\n2,r\n\n"},
      {"one right column matching two left columns",
       maketable("a", {"x", "x"}, {0, 0}, {{"1", "1"}, {"1", "2"}}),
       maketable("b", {"x"}, {0}, {{"1"}}), "result(x int, x int)\n1,1\n\n"},
      {"empty right table", maketable("a", {"x"}, {0}, {{"1"}}),
       maketable("b", {"x", "y"}, {0, 0}, {}), "result(x int, y int)\n\n"},
      {"empty left table without pairs", maketable("a", {"x"}, {0}, {}),
       maketable("b", {"y"}, {0}, {{"1"}}), "result(x int, y int)\n\n"},
      {"short rows take no part, values past the last column are dropped",
       maketable("a", {"x", "y"}, {0, 0}, {{"1"}, {}, {"1", "2", "extra"}}),
       maketable("b", {"y", "z"}, {0, 0}, {{"2"}, {"2", "3", "more"}}),
       "result(x int, y int, z int)\n1,2,3\n\n"},
  };
  for (const joincase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(block(join(c.left, c.right)), c.expected);
  }
}

TEST(Join, LeavesItsInputsUnchanged) {
  const table left = maketable("a", {"x"}, {0}, {{"2"}, {"1"}});
  const table right = maketable("b", {"x"}, {0}, {{"1"}, {"2"}});
  join(left, right);
  EXPECT_EQ(block(left), "a(x int)\n1\n2\n\n");
  // Printing sorts, yet the stored rows must keep the order they were added in, 2 before 1, after
  // both join() and block().
  EXPECT_EQ(left.getlines().torows(), (std::vector<row>{{"2"}, {"1"}}));
  EXPECT_EQ(right.getlines().torows(), (std::vector<row>{{"1"}, {"2"}}));
}

// The join read literally: build the whole product of the rows of full
// length, keep the rows equal in every pair, drop the paired right columns.
table productjoin(const table& left, const table& right) {
  const size_t l = left.getname().size(), r = right.getname().size();
  std::vector<std::string> name = left.getname();
  std::vector<int32_t> sch = left.getsch();
  name.insert(name.end(), right.getname().begin(), right.getname().end());
  sch.insert(sch.end(), right.getsch().begin(), right.getsch().end());
  // Positions in the combined row, where right column k stands at l + k. A column may occur in
  // several pairs: left x against right x, x, z gives (0, 1) and (0, 2), so the row 1, 1, 2, q
  // fails on its second pair.
  std::vector<std::pair<size_t, size_t>> pairs;
  std::vector<bool> keep(l + r, true);
  for (size_t i = 0; i < l; ++i)
    for (size_t k = 0; k < r; ++k)
      if (sch[i] == sch[l + k] && name[i] == name[l + k]) {
        pairs.emplace_back(i, l + k);
        keep[l + k] = false;
      }
  std::vector<std::string> keptname;
  std::vector<int32_t> keptsch;
  for (size_t j = 0; j < l + r; ++j)
    if (keep[j]) {
      keptname.push_back(name[j]);
      keptsch.push_back(sch[j]);
    }
  table result("result", keptname, keptsch);
  for (const row& a : left.getlines().torows()) {
    for (const row& b : right.getlines().torows()) {
      // Must come before the copies below: begin() + l would run past the end of a shorter row.
      // Longer rows pass and lose their values beyond the last column.
      if (a.size() < l || b.size() < r) continue;
      row combined(a.begin(), a.begin() + static_cast<long>(l));
      combined.insert(combined.end(), b.begin(), b.begin() + static_cast<long>(r));
      bool equal = true;
      for (auto [i, k] : pairs) equal = equal && combined[i] == combined[k];
      if (!equal) continue;
      row kept;
      for (size_t j = 0; j < l + r; ++j)
        if (keep[j]) kept.push_back(combined[j]);
      result.addrow(kept);
    }
  }
  return result;
}

TEST(Join, AgreesWithFilteringTheProduct) {
  std::mt19937 random(12345);
  for (int round = 0; round < 2000; ++round) {
    // Left is drawn before right, since each declarator is evaluated in full before the next, so
    // the order of draws does not depend on the compiler.
    const table left = randomtable(random, "l"), right = randomtable(random, "r");
    SCOPED_TRACE(block(left) + block(right));
    EXPECT_EQ(block(join(left, right)), block(productjoin(left, right)));
  }
}

}  // namespace

// Hashes that collide, and runs of them that wrap past the end of the
// array, must still find each entry and nothing else, across growth.
TEST(HashedIndex, FindsEveryEntryAmongCollidingHashes) {
  for (const uint64_t spread : {uint64_t{1}, uint64_t{3}, uint64_t{1} << 40}) {
    SCOPED_TRACE(spread);
    std::vector<uint64_t> keys;  // of each entry
    hashedindex index;
    // With spread 1 all keys share one hash; with 3 the hashes are 2^40 - 2, 2^40 - 1 and 2^40,
    // whose low bits go from nearly all ones to all zeros; with 2^40 each key has its own.
    const auto hashof = [&](uint64_t key) { return key % spread + (uint64_t{1} << 40) - 2; };
    const auto find = [&](uint64_t key) {
      return index.find(hashof(key), [&](size_t e) { return keys[e] == key; });
    };
    for (uint64_t key = 0; key < 300; key += 2) {
      ASSERT_EQ(find(key), hashedindex::none);
      // The entry number is the place the key is about to take in keys, so the push must follow
      // before the next find(), whose callback reads keys[e].
      index.add(hashof(key), keys.size());
      keys.push_back(key);
    }
    for (size_t e = 0; e < keys.size(); ++e) {
      EXPECT_EQ(find(keys[e]), e);
      // Only even keys were added, so the next odd one is absent; with spread 1 it has the same
      // hash as all entries, and only the key comparison can reject it.
      EXPECT_EQ(find(keys[e] + 1), hashedindex::none);
    }
  }
}
