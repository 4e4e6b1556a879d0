#ifndef NATJOIN_JOIN_HINTS_H
#define NATJOIN_JOIN_HINTS_H

// Where a join most likely does not do what its user meant, in words: the
// warnings a run gives of it, each with the table it is of. Exports of
// several systems, joined by someone who did not write them, meet these
// most: a key written `Emp_ID` in one and `emp_id` in another, tables that
// share no key, keys that never meet (`0001` against `1`).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "join/plan.h"
#include "rows/table.h"

struct joinhint {
  size_t table;
  std::string message;
};

// Columns whose names differ from an earlier table's only in letter case or
// in blanks around them, and so do not join, once for each two spellings;
// and a result that is a product of groups of tables that share no column
// that joins, with its `rows` where they are known.
std::vector<joinhint> planhints(const joinplan& plan, const std::vector<table>& tables,
                                std::optional<uint64_t> rows);

// Why the result has no rows where every table has some: the first table,
// in the chain's order, whose join values meet none of an earlier table's
// that it joins, naming the columns and the first values of each side;
// else that no combination of the tables' rows agrees on every column that
// joins.
joinhint emptyhint(const joinplan& plan, const std::vector<table>& tables);

#endif
