#ifndef NATJOIN_REPORT_EXPLAIN_H
#define NATJOIN_REPORT_EXPLAIN_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "join/evaluator.h"
#include "join/plan.h"

// What a run did, gathered as a value once its report is written.
struct runfacts {
  // A table: its columns, and its rows read and distinct.
  struct tablefacts {
    std::string name;
    std::vector<std::string> columns;
    std::vector<int32_t> sch;
    uint64_t read = 0, distinct = 0;
  };
  std::vector<tablefacts> tables;
  // The types given to columns by their values, "column NAME: TYPE, ...".
  std::vector<std::string> inferred;
  joinplan plan;
  // The strategy that ran, and why, in words.
  strategy how = strategy::single;
  std::string why;
  std::string params;  // what the strategy chose as it ran (evaluator::params())
  // What the join saw, where it counted it (but the marks of the rows that
  // take part).
  std::optional<joinfacts> join;
  // The result's rows as counted before it was written: exactly, or as
  // many as it may have.
  std::optional<resultsize> sized;
  // The bytes the run wrote to temporary files.
  uint64_t temporarybytes = 0;
  uint64_t temporaryestimate = 0;  // before reading, where the input passed the budget
  uint64_t spillestimate = 0;      // else as the first temporary file was made
  uint64_t resultestimate = 0;     // the more a join's result was to take, as it was made
  uint64_t resultrows = 0;
};

// The facts of a run in words, a fact a line, for --explain: each table's
// rows, the types given, the order of the join and why, the rows of each
// step, the strategy, the temporary files, the rows of each table in no
// result row, the rows of the result.
std::vector<std::string> explain(const runfacts& run);

#endif
