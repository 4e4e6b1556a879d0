#ifndef NATJOIN_JOIN_EVALUATE_H
#define NATJOIN_JOIN_EVALUATE_H

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "base/budget.h"
#include "join/evaluator.h"
#include "join/plan.h"
#include "rows/table.h"

// Evaluates the chain over `tables` (canonical) as `plan` says, within the
// budget `memory`, on its threads; nothing for one table. Where
// the tables cannot be split into parts that fit the budget, they are
// merged back into memory and joined there, and the evaluator says so
// (evaluator::how()). The tables, the plan and the evaluator may be used by
// it until it ends. When `explaining`, a join in memory keeps what it saw.
// Where `unmatched` is given, it has a table for each of `tables`, and gets
// the rows that take part in no result row: by the time facts() has been
// asked for, as the evaluator counts them.
std::unique_ptr<evaluator> evaluate(const joinplan& plan, std::vector<table>& tables,
                                    const budget& memory, const std::string& tempdir,
                                    bool explaining = false, unmatchedrows* unmatched = nullptr);

// Two tables lent as the tables of a join of two, and given back, as they
// are then, when it ends, however it ends.
struct lentpair {
  lentpair(table& left, table& right) : left(left), right(right) {
    tables.push_back(std::move(left));
    tables.push_back(std::move(right));
  }
  ~lentpair() {
    left = std::move(tables[0]);
    right = std::move(tables[1]);
  }
  lentpair(const lentpair&) = delete;
  lentpair& operator=(const lentpair&) = delete;

  std::vector<table> tables;
  table &left, &right;
};

#endif
