#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/tuning.h"
#include "join/join.h"
#include "read/readinput.h"
#include "report.h"
#include "testutil.h"

namespace {

// For each table, how many of its distinct rows take part in no row of the
// chain joined literally from left to right, each joined row carrying the
// rows it was made of.
std::vector<size_t> unmatchedbymodel(std::vector<table> tables) {
  for (table& t : tables) t.canonicalize();
  struct joinedrow {
    row values;
    std::vector<size_t> made;  // of the row of each table so far
  };
  std::vector<std::string> name = tables[0].getname();
  std::vector<int32_t> sch = tables[0].getsch();
  std::vector<joinedrow> rows;
  for (size_t i = 0; i < tables[0].getlines().size(); ++i)
    if (tables[0].getline(static_cast<long>(i)).size() >= name.size()) {
      row r = tables[0].getline(static_cast<long>(i)).torow();
      r.resize(name.size());
      rows.push_back({r, {i}});
    }
  for (size_t t = 1; t < tables.size(); ++t) {
    const table& right = tables[t];
    const joinpairs pairs = findpairs(name, sch, right.getname(), right.getsch());
    std::vector<joinedrow> next;
    for (const joinedrow& left : rows)
      for (size_t i = 0; i < right.getlines().size(); ++i) {
        const rowref r = right.getline(static_cast<long>(i));
        if (r.size() < right.getname().size()) continue;
        bool equal = true;
        for (size_t e = 0; e < pairs.left.size(); ++e)
          equal = equal && left.values[pairs.left[e]] == r[pairs.right[e]];
        if (!equal) continue;
        joinedrow j = left;
        for (size_t k = 0; k < right.getname().size(); ++k)
          if (pairs.keep[k]) j.values.emplace_back(r[k]);
        j.made.push_back(i);
        next.push_back(std::move(j));
      }
    for (size_t k = 0; k < right.getname().size(); ++k)
      if (pairs.keep[k]) {
        name.push_back(right.getname()[k]);
        sch.push_back(right.getsch()[k]);
      }
    rows = std::move(next);
  }
  std::vector<size_t> unmatched;
  for (size_t t = 0; t < tables.size(); ++t) {
    std::vector<bool> taking(tables[t].getlines().size(), false);
    for (const joinedrow& j : rows) taking[j.made[t]] = true;
    unmatched.push_back(static_cast<size_t>(std::count(taking.begin(), taking.end(), false)));
  }
  return unmatched;
}

// The lines --explain gives for `text` on `threads` threads.
std::vector<std::string> explained(const std::string& text, size_t threads) {
  std::istringstream in(text);
  report r(readinput(in, {}, threads), threads, {}, true);
  std::ostringstream out;
  r.write(out);
  return r.explanation();
}

TEST(Explain, CountsTheRowsThatTakePartInNoResultRowAsTheLiteralChainDoes) {
  std::mt19937 random(2028);
  for (int round = 0; round < 1500; ++round) {
    std::vector<table> tables;
    for (size_t n = 2 + random() % 3; tables.size() < n;) {
      table t = randomtable(random, "t" + std::to_string(tables.size()));
      if (t.getlines().size() == 0) t.addrow(row(t.getname().size(), "1"));
      tables.push_back(std::move(t));
    }
    const std::string text = inputof(tables);
    SCOPED_TRACE(text);
    const std::vector<size_t> expected = unmatchedbymodel(tables);
    for (size_t threads : {1, 3}) {
      const tuningguard small(tuning::scaled(2));
      std::string got;
      for (const std::string& line : explained(text, threads))
        if (line.find("in no result row") != std::string::npos)
          got += line.substr(0, line.find(" distinct")) + "\n";
      std::string want;
      for (size_t t = 0; t < tables.size(); ++t) {
        table sorted = tables[t];
        sorted.canonicalize();
        want += "table t" + std::to_string(t) + ": " + std::to_string(expected[t]) + " of " +
                std::to_string(sorted.getlines().size()) + "\n";
      }
      ASSERT_EQ(got, want) << threads << " threads";
    }
  }
}

}  // namespace
