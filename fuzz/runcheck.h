#ifndef NATJOIN_RUNCHECK_H
#define NATJOIN_RUNCHECK_H

#include <string>
#include <string_view>

// Runs the whole program on `input` in memory (read, echo, join chain, final
// block) and checks what must hold for any input:
//
// - the input gives either an input error on a line that exists, or a report;
// and where the join can have no more than 10^4 rows:
// - a second run gives the same report, and so does a run on three threads
//   that split every stage into the smallest pieces, and so do runs whose
//   tables spill to temporary files within budgets of 0 to 10 KiB, on one
//   and three threads;
// - the report's table blocks read back give the same tables, where the
//   format can carry them (every table has a row, no value ends in a
//   carriage return);
// - the final block is that of the chain joined step by step, where the
//   step-by-step products stay small.
//
// Returns a description of the first check that fails, or nothing.
std::string runcheck(std::string_view input);

#endif
