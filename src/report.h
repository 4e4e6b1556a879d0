#ifndef NATJOIN_REPORT_H
#define NATJOIN_REPORT_H

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "chain.h"
#include "mergejoin.h"
#include "partition.h"
#include "reader.h"
#include "spill.h"
#include "table.h"

// The whole input, read and checked before any of the report is written.
struct inputdata {
  std::string header;  // the header echo and its empty line
  std::vector<table> tables;
  std::vector<warning> warnings;
};

// Reads the header and every table it announces, with the readers'
// warnings; input after the last of them is only looked at, for a warning
// that it is there. Throws inputerror (reader.h) when the input does not
// hold the announced tables, saying how many it holds and what most likely
// went wrong.
//
// Tables whose rows, with what sorting them takes, pass the memory budget
// `b` (the part of it that the tables read before left over) spill to
// temporary files; see table::spillbeyond(). Sorting them uses up to
// `threads` threads.
inputdata readinput(std::istream& in, const budget& b = {}, size_t threads = 1);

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
  void write(std::ostream& out);

 private:
  inputdata data;
  size_t threads;
  std::optional<chainresult> result;        // with two or more tables
  std::unique_ptr<partitionedchain> parts;  // instead of result
  std::optional<mergejoin> merged;          // or instead of both
};

#endif
