#ifndef NATJOIN_JOIN_STEPCHAIN_H
#define NATJOIN_JOIN_STEPCHAIN_H

// The chain joined as the natural join defines it, a table at a time from
// left to right: each step joins the result so far with the next table
// through evaluate(), so in memory, by merging or in parts as their sizes
// need, and the result so far is a table that spills within its share of
// the budget.
//
// A join in parts splits the tables of one class of equal columns and
// holds the others whole. Where no class leaves the others small enough to
// hold, as along a path of tables each linked to the next, every part
// splits the others again, and the work and the temporary bytes double
// with each table; a step at a time, each step writes about what it joins.
// The result so far leads with the columns the next table joins on, so
// that where the next table leads with them too, as along a path, the two
// are joined by merging, and the result so far is written once a step.

#include <cstddef>
#include <vector>

#include "base/budget.h"
#include "join/evaluator.h"
#include "join/plan.h"
#include "rows/table.h"

class stepchain : public tableresult {
 public:
  // Whether the chain `plan` of `tables` is joined so: joined in parts,
  // they do not split once (partitionedchain::splitsonce()), and every
  // table after the first shares a column with those before it, so that
  // no step is a product. When `explaining`, also the plan's order must be
  // the tables' own, as the steps are counted in it.
  static bool suits(const joinplan& plan, const std::vector<table>& tables, const budget& memory,
                    bool explaining = false);

  // Joins `tables` (canonical), the chain `plan` is of, within `memory` on
  // its threads, pairing columns as `options` says. A result
  // that no file could hold is refused first (checkresult()). When
  // `explaining`, it counts the rows of each step and the rows of each
  // table in no result row (facts()), and adds those to `unmatched`, where
  // given. The tables are as they were when it returns.
  stepchain(const joinplan& plan, std::vector<table>& tables, const joinoptions& options,
            const budget& memory, const std::string& tempdir, bool explaining = false,
            unmatchedrows* unmatched = nullptr);

  const joinfacts* facts() const override { return explaining ? &seen : nullptr; }

 private:
  // The join of `left`, the result so far or the first table, with
  // `right`, table `index` of the chain; both are as they were when it
  // returns. `origin` holds, for each column of left, the table column it
  // holds, and is made so for the join. Its columns are those of the plan
  // where `following` is null, else those that `following`, the next
  // table, joins on, in its order, then the others: the next step then
  // finds both its tables in the order of the columns it joins on, and
  // joins them by merging where they spilled.
  table step(const joinplan& whole, table& left, std::vector<columnref>& origin, table& right,
             size_t index, const table* following, const joinoptions& options);
  // Counts the facts of the join of `tables` whose result is made.
  void count(const joinplan& plan, const std::vector<table>& tables, unmatchedrows* unmatched);

  budget memory;
  std::string tempdir;
  bool explaining;
  joinfacts seen;
};

#endif
