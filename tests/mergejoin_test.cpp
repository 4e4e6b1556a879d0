#include "join/mergejoin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "join/chain.h"
#include "testutil.h"

namespace {

TEST(MergeJoin, GivesTheResultOfTheHashJoin) {
  std::mt19937 random(2027);
  for (int round = 0; round < 2000; ++round) {
    std::vector<table> tables = prefixtables(random);
    for (table& t : tables) t.canonicalize();
    std::string trace;
    for (const table& t : tables) trace += block(t);
    SCOPED_TRACE(trace);
    const joinplan plan = planjoin(tables);
    ASSERT_TRUE(plan.sharedprefix);
    std::ostringstream expected;
    chainresult(plan, tables).print(expected);
    // With a budget of a byte, the rows of every join value go to a
    // temporary file; with 200, some do.
    for (size_t bytes : {SIZE_MAX, size_t{200}, size_t{1}}) {
      for (size_t threads : {1, 3}) {
        std::ostringstream out;
        mergejoin(plan, tables, budget{bytes}, tempdir()).print(out, threads);
        ASSERT_EQ(out.str(), expected.str()) << bytes << " bytes, " << threads << " threads";
      }
    }
  }
}

}  // namespace
