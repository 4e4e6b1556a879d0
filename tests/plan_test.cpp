#include "join/plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

// Tables without rows, of the given columns each; see columnsof().
std::vector<table> schemas(const std::vector<std::vector<std::string>>& columns) {
  std::vector<table> tables;
  for (const auto& c : columns) tables.push_back(columnsof("t" + std::to_string(tables.size()), c));
  return tables;
}

TEST(Plan, ClassesAndGroupsOfEqualColumns) {
  struct classcase {
    const char* what;
    std::vector<std::vector<std::string>> columns;  // of each table; a name ending in $ is char
    std::vector<std::vector<long>> classes;
    std::vector<std::vector<size_t>> groups;
  };
  const classcase cases[] = {
      {"one table", {{"a", "b"}}, {}, {{0}}},
      {"a pair", {{"a", "k"}, {"k", "b"}}, {{1, 0}}, {{0, 1}}},
      {"another type joins nothing", {{"k"}, {"k$"}}, {}, {{0}, {1}}},
      {"a path", {{"a", "b"}, {"b", "c"}, {"c", "d"}}, {{1, 0, -1}, {-1, 1, 0}}, {{0, 1, 2}}},
      {"a star", {{"k", "a"}, {"k", "b"}, {"k", "c"}}, {{0, 0, 0}}, {{0, 1, 2}}},
      {"classes in the order the chain meets them",
       {{"a", "b"}, {"b", "c"}, {"a", "c"}},
       {{1, 0, -1}, {0, -1, 0}, {-1, 1, 1}},
       {{0, 1, 2}}},
      {"two columns of one table made equal by a later one",
       {{"x"}, {"y"}, {"x", "y"}},
       {{0, -1, 0}, {-1, 0, 1}},
       {{0, 2, 1}}},
      {"a column twice in one table: one class, its first place",
       {{"k", "k"}, {"k"}},
       {{0, 0}},
       {{0, 1}}},
      {"groups apart",
       {{"a"}, {"b"}, {"a"}, {"b"}},
       {{0, -1, 0, -1}, {-1, 0, -1, 0}},
       {{0, 2}, {1, 3}}},
  };
  for (const classcase& c : cases) {
    SCOPED_TRACE(c.what);
    const joinplan plan = planjoin(schemas(c.columns));
    std::vector<std::vector<long>> classes;
    for (const std::vector<columnref>& equal : plan.classes)
      classes.push_back(classcolumns(equal, c.columns.size()));
    EXPECT_EQ(classes, c.classes);
    EXPECT_EQ(plan.groups, c.groups);
  }
}

TEST(Plan, JoinsTheSmallestLinkedTableNext) {
  // A hub linked to three tables of 30, 10 and 20 rows, and a fifth linked
  // to the one of 30 only.
  const bigvector<equality> equal = {
      {{0, 0}, {1, 0}}, {{0, 0}, {2, 0}}, {{0, 0}, {3, 0}}, {{1, 1}, {4, 0}}};
  const auto order = [&](std::vector<size_t> rows) {
    return joinorder(equal, rows.size(), [&](size_t t) { return rows[t]; });
  };
  EXPECT_EQ(order({5, 30, 10, 20, 1}), (std::vector<std::vector<size_t>>{{0, 2, 3, 1, 4}}));
  // Ties go to the first table.
  EXPECT_EQ(order({5, 7, 7, 7, 1}), (std::vector<std::vector<size_t>>{{0, 1, 4, 2, 3}}));
}

TEST(Plan, CountsATablesRowsOnlyWhereItCompetesToBeJoinedNext) {
  // A path 0-1-2 and a table 3 linked to 0 and 2: after 0, tables 1 and 3
  // compete, and 1 goes first, with fewer rows; then 2 competes with 3.
  const bigvector<equality> equal = {{{0, 0}, {1, 0}}, {{1, 1}, {2, 0}}, {{0, 1}, {3, 0}}};
  const std::vector<size_t> rows = {9, 1, 5, 2};
  std::vector<size_t> asked;
  const auto count = [&](size_t t) {
    asked.push_back(t);
    return rows[t];
  };
  EXPECT_EQ(joinorder(equal, 4, count), (std::vector<std::vector<size_t>>{{0, 1, 3, 2}}));
  EXPECT_EQ(asked, (std::vector<size_t>{1, 3, 2}));
  // A path alone never has two tables to choose from.
  asked.clear();
  const bigvector<equality> path = {{{0, 0}, {1, 0}}, {{1, 1}, {2, 0}}};
  EXPECT_EQ(joinorder(path, 3, count), (std::vector<std::vector<size_t>>{{0, 1, 2}}));
  EXPECT_TRUE(asked.empty());
}

TEST(Plan, ResultColumnsKeepTheColumnsThatPairWithNone) {
  const joinplan plan = planjoin(schemas({{"a", "k"}, {"k$", "k", "b"}, {"b", "c"}}));
  EXPECT_EQ(plan.name, (std::vector<std::string>{"a", "k", "k$", "b", "c"}));
  EXPECT_EQ(plan.sch, (std::vector<int32_t>{0, 0, 3, 0, 0}));
  ASSERT_EQ(plan.source.size(), 5u);
  EXPECT_EQ(plan.source[2].table, 1u);
  EXPECT_EQ(plan.source[2].index, 0u);
  EXPECT_EQ(plan.source[4].table, 2u);
  EXPECT_EQ(plan.source[4].index, 1u);
}

TEST(Plan, TablesShareAPrefixWhenTheyJoinOnTheirLeadingColumnsOnly) {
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
    EXPECT_EQ(planjoin(tables).sharedprefix, c.expected) << trace;
  }
}

TEST(Plan, ChoosesTheStrategyFromWhatSpilled) {
  struct strategycase {
    const char* what;
    std::vector<std::vector<std::string>> columns;
    std::vector<bool> spilled;
    strategy expected;
  };
  const strategycase cases[] = {
      {"one table, spilled", {{"k"}}, {true}, strategy::single},
      {"every table held", {{"k", "a"}, {"a", "b"}}, {false, false}, strategy::inmemory},
      {"spilled, leading join columns", {{"k", "a"}, {"k", "b"}}, {true, false}, strategy::merging},
      {"spilled, a product", {{"a"}, {"b"}}, {false, true}, strategy::merging},
      {"spilled, join columns elsewhere",
       {{"a", "k"}, {"k", "b"}},
       {true, false},
       strategy::inparts},
  };
  for (const strategycase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<table> tables = schemas(c.columns);
    for (size_t t = 0; t < tables.size(); ++t) {
      // A budget of a byte spills every row but the first of each run.
      if (c.spilled[t])
        tables[t].spillbeyond(1, std::make_shared<const table::spillplace>(tempdir()));
      for (const char* v : {"1", "2", "3"}) tables[t].addrow(row(c.columns[t].size(), v));
      tables[t].canonicalize();
      ASSERT_EQ(tables[t].spilled(), c.spilled[t]);
    }
    const joinplan plan = planjoin(tables);
    EXPECT_EQ(plan.how, c.expected);
    EXPECT_FALSE(plan.why.empty());
  }
}

}  // namespace
