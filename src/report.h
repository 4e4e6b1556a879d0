#ifndef NATJOIN_REPORT_H
#define NATJOIN_REPORT_H

#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/budget.h"
#include "base/fdbuf.h"
#include "join/evaluator.h"
#include "join/plan.h"
#include "read/readinput.h"
#include "rows/table.h"

// The report of an input, worked out in full before any of it is written:
// the tables put in canonical order, the natural join of all of them from
// left to right evaluated. Memory runs out here, if anywhere, so that a
// failed run need not touch the output.
class report {
 public:
  // Works on up to `threads` threads, within the budget `memory`; the join
  // is evaluated as its plan says (join/plan.h). Throws resulttoobig
  // (join/evaluator.h) for a result with more rows than 64 bits count.
  explicit report(inputdata input, size_t threads = 1, const budget& memory = {});
  report(const report&) = delete;
  report& operator=(const report&) = delete;

  // Writes the header echo, every table's block in input order, then the
  // final block: the join, named "result", or with one table, that table
  // again under its own name. Stream errors are left on `out`. Called
  // once only: it may let the rows go as soon as it has written them.
  // `file`, when given, is the file under `out`, within which a block
  // written twice may be copied rather than made again.
  void write(std::ostream& out, fdbuf* file = nullptr);

  // How the join was worked out.
  const joinplan& plan() const { return joined; }
  // The size of the final block, where it is known before it is written.
  std::optional<resultsize> size() const { return result ? result->size() : std::nullopt; }

 private:
  inputdata data;
  size_t threads;
  joinplan joined;
  std::unique_ptr<evaluator> result;  // with two or more tables
};

#endif
