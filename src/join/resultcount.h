#ifndef NATJOIN_JOIN_RESULTCOUNT_H
#define NATJOIN_JOIN_RESULTCOUNT_H

#include <cstdint>
#include <vector>

#include "join/plan.h"
#include "rows/table.h"

// The rows of a chain's result, counted without making them: exactly where
// the equalities link each group's tables as a tree (each pair of tables
// that an equality links is needed to link the group), else as many as it
// may have, from a tree of those links. The tables' rows that differ only
// past their columns count once.
struct resultcount {
  // The count, where it is at most UINT64_MAX.
  uint64_t rows = 0;
  // Whether the count passes what 64 bits count: rows is then UINT64_MAX.
  bool toomany = false;
  bool exact = true;
};

// Counts the result of the chain `plan` describes over `tables` (the
// tables it was made for, or parts of them), through a hash table per link
// of the distinct values each table joins its parent on. A group with a
// table that spilled is counted as its distinct rows where it is alone,
// else as the product of its tables' rows.
resultcount countresult(const joinplan& plan, const std::vector<table>& tables);

// Throws resulttoobig (join/evaluator.h) where the result, counted
// exactly, passes what 64 bits count or what a file can hold; counts
// nothing where the product of the tables' rows shows that it cannot.
// Where `tables` are parts of the chain's tables (not `whole`), the whole
// result is at least as large, and the error names no count.
void checkresult(const joinplan& plan, const std::vector<table>& tables, bool whole = true);

#endif
