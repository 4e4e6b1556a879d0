#ifndef NATJOIN_REPORT_H
#define NATJOIN_REPORT_H

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "join/chain.h"
#include "join/mergejoin.h"
#include "join/partition.h"
#include "base/budget.h"
#include "base/fdbuf.h"
#include "read/readinput.h"
#include "rows/table.h"

// The report of an input, worked out in full before any of it is written:
// the tables put in canonical order, the natural join of all of them from
// left to right evaluated. Memory runs out here, if anywhere, so that a
// failed run need not touch the output.
class report {
 public:
  // Works on up to `threads` threads. When tables spilled, the join of two
  // or more tables is made by merging them where they all begin with the
  // columns they join on (mergejoin.h), else evaluated in parts that fit
  // `memory` where it can be (partition.h); else the tables are merged back
  // into memory for it.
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

 private:
  inputdata data;
  size_t threads;
  std::optional<chainresult> result;        // with two or more tables
  std::unique_ptr<partitionedchain> parts;  // instead of result
  std::optional<mergejoin> merged;          // or instead of both
};

#endif
