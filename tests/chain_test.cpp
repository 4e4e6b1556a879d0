#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "chain.h"
#include "join.h"
#include "testutil.h"

namespace {

std::string chainblock(const std::vector<table>& tables) {
  std::ostringstream out;
  printchain(out, tables);
  return out.str();
}

// The chain evaluated as written: join the accumulated result with each
// following table in turn.
std::string leftdeep(const std::vector<table>& tables) {
  table result = tables[0];
  for (size_t i = 1; i < tables.size(); ++i) result = join(result, tables[i]);
  return block(result);
}

table randomtable(std::mt19937& random, const std::string& name) {
  const char* names[] = {"a", "b", "c", "d"};
  const int32_t codes[] = {0, 0, 0, 2};
  const char* values[] = {"1", "2", "01", "x"};
  std::vector<std::string> columns;
  std::vector<int32_t> sch;
  for (size_t n = 1 + random() % 3; columns.size() < n;) {
    columns.push_back(names[random() % 4]);
    sch.push_back(codes[random() % 4]);
  }
  table t(name, columns, sch);
  for (size_t rows = random() % 6; rows > 0; --rows) {
    size_t width = columns.size();
    if (random() % 10 == 0) width = random() % (columns.size() + 2);
    row r;
    while (r.size() < width) r.push_back(values[random() % 4]);
    t.addrow(r);
  }
  // The tables enter the chain in canonical order, as in a run.
  block(t);
  return t;
}

TEST(Chain, AgreesWithTheLeftDeepChain) {
  std::mt19937 random(2026);
  for (int round = 0; round < 3000; ++round) {
    std::vector<table> tables;
    for (size_t n = 2 + random() % 3; tables.size() < n;)
      tables.push_back(randomtable(random, "t" + std::to_string(tables.size())));
    std::string trace;
    for (const table& t : tables) trace += block(t);
    SCOPED_TRACE(trace);
    ASSERT_EQ(chainblock(tables), leftdeep(tables));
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
