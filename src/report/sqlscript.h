#ifndef NATJOIN_REPORT_SQLSCRIPT_H
#define NATJOIN_REPORT_SQLSCRIPT_H

// The join as an SQL script (--sql), for engines that scale out past one
// machine: it loads the same CSV and TSV files as tables of text, pairs
// exactly the columns natjoin pairs (equal name and type, spelled out,
// never NATURAL), and selects the result's distinct rows in natjoin's
// column order and canonical order, byte by byte. Paths and names are
// quoted as the dialect quotes string literals and identifiers; nothing
// from the command line or the files is pasted into the script as it is.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "join/plan.h"
#include "read/delimited.h"
#include "read/readinput.h"

enum class sqldialect { sqlite, postgres, duckdb, clickhouse };

// The dialect --sql names, or nothing.
std::optional<sqldialect> sqldialectnamed(const std::string& name);

// A file the dialect's loader cannot be given, and why.
class sqlerror : public std::runtime_error {
 public:
  sqlerror(const std::string& path, const std::string& why) : std::runtime_error(why), path(path) {}
  std::string path;
};

// An input file as the command line gives it.
struct sqlinput {
  std::string path;
  dialect form;
};

// The script for the tables `data` holds, read from `inputs` (CSV or TSV,
// a table each), joined as `plan` and `options` say. Throws sqlerror.
std::string sqlscript(sqldialect dialect, const std::vector<sqlinput>& inputs,
                      const inputdata& data, const joinplan& plan, const joinoptions& options);

#endif
