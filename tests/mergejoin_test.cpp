#include "mergejoin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "chain.h"
#include "testutil.h"

namespace {

TEST(MergeJoin, TablesQualifyWhenTheyJoinOnTheirLeadingColumnsOnly) {
  struct prefixcase {
    std::vector<std::vector<std::string>> columns;  // of each table; a name ending in $ is char
    size_t expected;
  };
  const prefixcase cases[] = {
      {{{"k", "x"}, {"k", "y"}}, 1},
      {{{"k", "j", "x"}, {"k", "j"}, {"k", "j", "z"}}, 2},
      {{{"k", "x"}, {"k", "x"}}, 2},
      {{{"k$", "x"}, {"k$", "y", "z"}}, 1},
      {{{"k", "x"}}, 0},                          // one table
      {{{"k", "x"}, {"x", "k"}}, 0},              // joined in other places
      {{{"k", "j"}, {"j", "k"}}, 0},              // the same columns in another order
      {{{"k", "x"}, {"k", "y"}, {"k", "x"}}, 0},  // x joins past the prefix
      {{{"k", "x"}, {"k", "y"}, {"z"}}, 0},       // z joins nothing: a product
      {{{"k"}, {"k$"}}, 0},                       // another type: a product
      {{{"x", "k"}, {"k"}}, 0},
      {{{"k"}, {"k", "y"}, {"k", "y"}}, 0},  // y joins the second table to the third
      {{{"k", "k"}, {"k"}}, 0},              // k joins two columns of the first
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

std::string tempdir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

TEST(MergeJoin, GivesTheResultOfTheHashJoin) {
  std::mt19937 random(2027);
  for (int round = 0; round < 2000; ++round) {
    std::vector<table> tables = prefixtables(random);
    for (table& t : tables) t.canonicalize();
    std::string trace;
    for (const table& t : tables) trace += block(t);
    SCOPED_TRACE(trace);
    const size_t key = sharedprefix(tables);
    ASSERT_GT(key, 0u);
    std::ostringstream expected;
    chainresult(tables).print(expected);
    // With a budget of a byte, the rows of every join value go to a
    // temporary file; with 200, some do.
    for (size_t bytes : {SIZE_MAX, size_t{200}, size_t{1}}) {
      for (size_t threads : {1, 3}) {
        std::ostringstream out;
        mergejoin(tables, key, {bytes, tempdir()}).print(out, threads);
        ASSERT_EQ(out.str(), expected.str()) << bytes << " bytes, " << threads << " threads";
      }
    }
  }
}

}  // namespace
