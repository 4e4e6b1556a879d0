#ifndef NATJOIN_READ_READINPUT_H
#define NATJOIN_READ_READINPUT_H

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "base/bigvector.h"
#include "base/budget.h"
#include "base/spillfile.h"
#include "read/reader.h"
#include "read/readingbudget.h"
#include "rows/table.h"

// The whole input, read and checked before any of the report is written.
struct inputdata {
  std::string header;  // the header echo and its empty line
  std::vector<table> tables;
  // Where each table is: its input and the line of its schema line (of a
  // CSV or TSV file's row of names).
  struct origin {
    size_t source;
    long line;
  };
  std::vector<origin> origins;
  // For a table read from CSV or TSV, the cells of its row of names as the
  // file has them (`dno int`, where the table's column is `dno`); none for
  // a native table.
  std::vector<std::vector<std::string>> cells;
  // For a table read from CSV or TSV, the first name or value that the
  // native form cannot hold, and where: a report in that form would not
  // read back as the same table.
  struct unwritable {
    size_t table;
    long line;
    std::string what;
  };
  std::vector<unwritable> unwritables;
  std::vector<warning> warnings;
  // The types given to columns by their values, a line a name, for
  // --explain; of CSV and TSV input only.
  std::vector<std::string> inferred;
  // The bytes the process had written to temporary files when reading
  // began: those written since are the run's.
  uint64_t spilledbefore = 0;
  // What the run was expected to write to them, before reading
  // (budget::temporaryestimate()), for --explain.
  uint64_t temporaryestimate = 0;
  // The memory freed that is kept for the next blocks of rows while the
  // tables are held (readingbudget::kept); none once a table spilled.
  std::shared_ptr<keptmemory> kept;
};

// Reads the header and every table it announces, with the readers'
// warnings; input after the last of them is only looked at, for a warning
// that it is there. Throws inputerror (reader.h) when the input does not
// hold the announced tables, saying how many it holds and what most likely
// went wrong.
//
// Tables whose rows, with what sorting them takes, pass the memory budget
// `memory` (the part of it that the tables read before left over) spill to
// temporary files in `tempdir`; see table::spillbeyond(). Reading and
// sorting them take the budget's threads. Freed blocks of rows are kept for
// the next ones up to memory.kept() bytes, and none once a table spills.
inputdata readinput(std::istream& in, const budget& memory = {},
                    const std::string& tempdir = defaulttempdir);

// Reads a native input as readinput() does, its tables after those `data`
// holds, within `reading`, and returns its header's echo. Its warnings go
// after those `data` holds, and its tables' origins, with source 0; those
// of type clashes only where `clashing`.
std::string readnative(std::istream& in, inputdata& data, readingbudget& reading, bool clashing);

#endif
