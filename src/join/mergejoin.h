#ifndef NATJOIN_JOIN_MERGEJOIN_H
#define NATJOIN_JOIN_MERGEJOIN_H

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/budget.h"
#include "base/spillfile.h"
#include "join/evaluator.h"
#include "join/plan.h"
#include "rows/runs.h"
#include "rows/table.h"

// The natural join of tables that all begin with the columns they join on
// (joinplan::sharedprefix; a product joins on none), made by merging
// them. Each table's canonical order is then an order of its join values,
// so the rows of one value meet in one pass over the tables, and their
// combinations, the first table's rows outermost, come out in the result's
// canonical order.
// Nothing is evaluated ahead: the rows are made as the result's block is
// written, reading the tables in order, held or spilled. What is held is
// the rows of the current join value in each table after the first; those
// of a value too frequent to hold go to a temporary file, read again for
// each row they meet.
class mergejoin : public evaluator {
 public:
  // Joins `tables` on the first plan.sharedprefix columns, which the plan
  // must have. The tables must be canonical, and outlive it unchanged, as
  // must the plan. Throws resulttoobig for a product with more rows than
  // 64 bits count. `unmatched`, where given, gets the rows in no result row
  // when they are counted (facts()). When `explaining`, the result's rows
  // are counted before any is written, in a pass over the tables.
  mergejoin(const joinplan& plan, const std::vector<table>& tables, const budget& memory,
            const std::string& tempdir = defaulttempdir, unmatchedrows* unmatched = nullptr,
            bool explaining = false);

  uint64_t print(std::ostream& out, size_t threads = 1,
                 textform form = textform::native) const override;
  void eachrow(const std::function<void(const rowvalues&)>& each) const override;
  // Counted when first asked, in one more pass over the tables, once their
  // blocks are written.
  const joinfacts* facts() const override;
  // For a product, up to as many rows as the tables' rows give: a row that
  // spilled in two runs of a table counts twice; for a join, the rows
  // counted, where they were.
  std::optional<resultsize> size() const override;

 private:
  // A table's rows of a range of join values: a held table's rows begin ..
  // end-1, or a spilled one's runs cut.
  struct tablerange {
    size_t begin = 0, end = 0;
    std::vector<sortedrun> runs;
  };
  // The tables cut into ranges of join values, of each table its rows of
  // the range, whose result rows are made side by side on `threads`
  // threads; none where the tables are merged whole, on one thread or
  // with rows large beside a range.
  std::vector<std::vector<tablerange>> ranges(size_t threads) const;
  // Calls put(row) for each result row, in order: of the rows of `range`,
  // one of `threads` merged side by side, where given.
  template <class Put>
  void forrows(Put put, const std::vector<tablerange>* range = nullptr, size_t threads = 1) const;
  // Calls each(count) for every join value that all tables hold, with the
  // rows of each table that have it, cut to the table's columns.
  template <class Each>
  void forvalues(Each each) const;

  const joinplan& plan;
  const std::vector<table>& tables;
  size_t key;
  budget memory;
  std::string tempdir;
  mutable std::optional<joinfacts> seen;  // once counted
  unmatchedrows* unmatched;
  std::optional<uint64_t> counted;  // the result's rows, where counted
};

#endif
