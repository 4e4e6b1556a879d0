#ifndef NATJOIN_REPORT_H
#define NATJOIN_REPORT_H

#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/budget.h"
#include "base/fdbuf.h"
#include "join/evaluator.h"
#include "join/plan.h"
#include "read/readinput.h"
#include "rows/table.h"
#include "write/textform.h"

// Which blocks the report writes, and in which form.
struct reportform {
  textform form = textform::native;
  // The final block alone, without the header and the tables' blocks; so
  // always in CSV and TSV.
  bool resultonly = false;
};

// The report of an input, worked out in full before any of it is written:
// the tables put in canonical order, the natural join of all of them from
// left to right evaluated. Memory runs out here, if anywhere, so that a
// failed run need not touch the output.
class report {
 public:
  // Works on up to `threads` threads, within the budget `memory`; the join
  // is evaluated as its plan says (join/plan.h). Throws resulttoobig
  // (join/evaluator.h) for a result with more rows than 64 bits count.
  // When `explaining`, it keeps what explanation() needs; when
  // `keepunmatched`, what writeunmatched() needs.
  report(inputdata input, size_t threads = 1, const budget& memory = {}, bool explaining = false,
         bool keepunmatched = false);
  report(const report&) = delete;
  report& operator=(const report&) = delete;

  // Writes the header echo, every table's block in input order, then the
  // final block: the join, named "result", or with one table, that table
  // again under its own name; or, as `shape` asks, the final block alone,
  // in CSV or TSV or the report's own form. Stream errors are left on
  // `out`. Called once only: it may let the rows go as soon as it has
  // written them. `file`, when given, is the file under `out`, within which
  // a block written twice may be copied rather than made again.
  void write(std::ostream& out, fdbuf* file = nullptr, const reportform& shape = {});

  // Writes, for each table in input order, a block of its rows that take
  // part in no row of the result, in canonical order: the schema line, the
  // rows, an empty line. After write(), of a report made keeping them.
  void writeunmatched(std::ostream& out);

  // How the join was worked out.
  const joinplan& plan() const { return joined; }
  // The size of the final block, where it is known before it is written.
  std::optional<resultsize> size() const { return result ? result->size() : std::nullopt; }

  // What the run did, a fact a line, for --explain (explain.cpp): the rows
  // of each table, the plan, the strategy, the rows of each step, the rows
  // that take part in no result row, the rows of the result. After
  // write(), of a report made explaining.
  std::vector<std::string> explanation() const;

 private:
  inputdata data;
  size_t threads;
  // The threads that put the blocks into text, each with a few batches of
  // rows (write/blockwriter.h): as many as a quarter of the budget, and a
  // few MiB, hold.
  size_t writers;
  joinplan joined;
  std::unique_ptr<evaluator> result;  // with two or more tables
  unmatchedrows unmatched;            // when keeping them

  // Writes the final block alone, in `form`.
  void writeresult(std::ostream& out, textform form);
  bool explaining;
  // Each table's rows read and distinct rows, and the result's rows, as
  // write() wrote them.
  std::vector<std::pair<size_t, size_t>> counted;
  uint64_t resultrows = 0;
};

#endif
