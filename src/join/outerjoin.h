#ifndef NATJOIN_JOIN_OUTERJOIN_H
#define NATJOIN_JOIN_OUTERJOIN_H

// The chain as left or full outer joins, taken from left to right as the
// natural join is: each step joins the result so far with the next table,
// pairing the same columns, and keeps beside the joined rows every row of
// the result so far that joins none (--left), and of the table too
// (--full), the values it lacks empty. A paired column of a row kept from
// the table alone takes the table's value, as SQL's COALESCE of a USING
// column does.
//
// Each step is a join of two tables through evaluate(), so in memory,
// merging or in parts as their sizes need; its rows, and the rows in no
// joined row that evaluate() finds for --unmatched, make the next result
// so far, a table that spills within its share of the budget.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/budget.h"
#include "join/evaluator.h"
#include "join/plan.h"
#include "rows/table.h"

class outerchain : public tableresult {
 public:
  // Joins `tables` (canonical) as `options.keep` says, within `memory`, on
  // its threads. Where `unmatched` is given, a table for each
  // of `tables`, it gets the rows that are in no row of the result: under
  // --left, those of each table after the first that join nothing at its
  // step; under --full, none. The tables are as they were when it returns.
  outerchain(std::vector<table>& tables, const joinoptions& options, const budget& memory,
             const std::string& tempdir, unmatchedrows* unmatched);

  // The rows after each step, as one group in the tables' order, and each
  // table's rows in no row of the result.
  const joinfacts* facts() const override { return &seen; }

 private:
  // The join of `left`, the result so far, with `right`, the table of
  // index `index`; both are as they were when it returns.
  table step(table& left, table& right, size_t index, const joinoptions& options);
  budget memory;
  std::string tempdir;
  unmatchedrows* unmatched;
  // The column of the result so far that holds, for each row, which values
  // it lacks (lacks()); none before the first step.
  long maskat = -1;
  joinfacts seen;
  // How the last step was joined, and why.
  strategy lasthow = strategy::inmemory;
  std::string lastwhy;
  std::string maskname;
};

#endif
