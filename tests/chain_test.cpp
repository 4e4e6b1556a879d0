#include "join/chain.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "base/parallel.h"
#include "join/join.h"
#include "testutil.h"

namespace {

std::string chainblock(const std::vector<table>& tables, size_t threads = 1) {
  std::ostringstream out;
  const joinplan plan = planjoin(tables);
  chainresult(plan, tables, threads).print(out, threads);
  return out.str();
}

// The chain evaluated as written: join the accumulated result with each
// following table in turn.
std::string leftdeep(const std::vector<table>& tables) {
  table result = tables[0];
  for (size_t i = 1; i < tables.size(); ++i) result = join(result, tables[i]);
  return block(result);
}

TEST(Chain, AgreesWithTheLeftDeepChain) {
  std::mt19937 random(2026);
  for (int round = 0; round < 3000; ++round) {
    std::vector<table> tables;
    for (size_t n = 2 + random() % 5; tables.size() < n;) {
      tables.push_back(randomtable(random, "t" + std::to_string(tables.size())));
      std::ostringstream sink;
      tables.back().print(sink);  // the tables enter the chain sorted, as in a run
    }
    std::string trace;
    for (const table& t : tables) trace += block(t);
    SCOPED_TRACE(trace);
    const std::string expected = leftdeep(tables);
    ASSERT_EQ(chainblock(tables), expected);
    // Three threads, probing and sorting in pieces of two rows.
    const tuningguard small(tuning::scaled(2));
    ASSERT_EQ(chainblock(tables, 3), expected);
  }
}

TEST(Chain, DoesNotBuildTheProductOfTablesThatALaterTableLinks) {
  // a x b would hold 10^10 rows; c links them to 3 result rows.
  table a("a", {"x", "p"}, {0, 0}), b("b", {"y", "q"}, {0, 0}), c("c", {"x", "y"}, {0, 0});
  for (int i = 0; i < 100000; ++i) {
    a.addrow({std::to_string(i), "p"});
    b.addrow({std::to_string(i), "q"});
  }
  c.addrow({"1", "2"});
  c.addrow({"7", "7"});
  c.addrow({"99999", "0"});
  c.addrow({"100000", "0"});
  EXPECT_EQ(chainblock({a, b, c}),
            "result(x int, p int, y int, q int)\n1,p,2,q\n7,p,7,q\n99999,p,0,q\n\n");
}

}  // namespace
