#ifndef NATJOIN_REPORT_H
#define NATJOIN_REPORT_H

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "table.h"

// Something odd in the input that still gives a report.
struct warning {
  long line;
  std::string message;
};

// The whole input, read and checked before any of the report is written.
struct inputdata {
  std::string header;  // the header echo and its empty line
  std::vector<table> tables;
  std::vector<warning> warnings;
};

// Reads the header and every table it announces; input after the last of
// them is never read. Throws inputerror (reader.h) when the input does not
// hold the announced tables.
inputdata readinput(std::istream& in);

// Writes the report: the header echo, every table's block in input order,
// then the final block, the natural join of all tables from left to right
// named "result" (with one table, that table again under its own name).
// Sorts the tables' rows in place. Stream errors are left on `out`.
void writereport(std::ostream& out, inputdata& data);

#endif
