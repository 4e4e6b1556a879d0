#include "join/mergejoin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "join/chain.h"
#include "testutil.h"

namespace {

TEST(MergeJoin, TablesQualifyWhenTheyJoinOnTheirLeadingColumnsOnly) {
  struct prefixcase {
    std::vector<std::vector<std::string>> columns;  // of each table; a name ending in $ is char
    std::optional<size_t> expected;
  };
  const std::nullopt_t no = std::nullopt;
  const prefixcase cases[] = {
      {{{"k", "x"}, {"k", "y"}}, 1},
      {{{"k", "j", "x"}, {"k", "j"}, {"k", "j", "z"}}, 2},
      {{{"k", "x"}, {"k", "x"}}, 2},
      {{{"k$", "x"}, {"k$", "y", "z"}}, 1},
      {{{"k"}, {"k$"}}, 0},                        // another type: a product
      {{{"x"}, {"y"}, {"z", "x$"}}, 0},            // a product
      {{{"k", "x"}}, no},                          // one table
      {{{"k", "x"}, {"x", "k"}}, no},              // joined in other places
      {{{"k", "j"}, {"j", "k"}}, no},              // the same columns in another order
      {{{"k", "x"}, {"k", "y"}, {"k", "x"}}, no},  // x joins past the prefix
      {{{"k", "x"}, {"k", "y"}, {"z"}}, no},       // z joins nothing: in part a product
      {{{"x", "k"}, {"k"}}, no},
      {{{"k"}, {"k", "y"}, {"k", "y"}}, no},  // y joins the second table to the third
      {{{"k", "k"}, {"k"}}, no},              // k joins two columns of the first
  };
  for (const prefixcase& c : cases) {
    std::vector<table> tables;
    std::string trace;
    for (const auto& columns : c.columns) {
      tables.push_back(columnsof("t" + std::to_string(tables.size()), columns));
      for (const std::string& name : columns) trace += name + " ";
      trace += "| ";
    }
    EXPECT_EQ(sharedprefix(tables), c.expected) << trace;
  }
}

TEST(MergeJoin, GivesTheResultOfTheHashJoin) {
  std::mt19937 random(2027);
  for (int round = 0; round < 2000; ++round) {
    std::vector<table> tables = prefixtables(random);
    for (table& t : tables) t.canonicalize();
    std::string trace;
    for (const table& t : tables) trace += block(t);
    SCOPED_TRACE(trace);
    const std::optional<size_t> key = sharedprefix(tables);
    ASSERT_TRUE(key);
    std::ostringstream expected;
    chainresult(tables).print(expected);
    // With a budget of a byte, the rows of every join value go to a
    // temporary file; with 200, some do.
    for (size_t bytes : {SIZE_MAX, size_t{200}, size_t{1}}) {
      for (size_t threads : {1, 3}) {
        std::ostringstream out;
        mergejoin(tables, *key, {bytes, tempdir()}).print(out, threads);
        ASSERT_EQ(out.str(), expected.str()) << bytes << " bytes, " << threads << " threads";
      }
    }
  }
}

}  // namespace
