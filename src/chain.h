#ifndef NATJOIN_CHAIN_H
#define NATJOIN_CHAIN_H

#include <ostream>
#include <vector>

#include "table.h"

// Writes the block of the natural join of two or more tables taken from left
// to right, named "result": the block print() would write for
// join(join(t0, t1), t2) and so on, with the same columns and rows.
//
// The chain is not evaluated step by step. The equalities its joins impose
// are read off the schemas first; tables linked by one are hash-joined,
// smallest first, holding rows by reference, and a product is taken only
// between groups of tables that nothing links. Time and memory so grow with
// the tables and the result, not with the intermediate products of the
// chain. Rows with fewer values than their table has columns take no part.
void printchain(std::ostream& out, const std::vector<table>& tables);

#endif
