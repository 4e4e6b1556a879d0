#ifndef NATJOIN_PARTITION_H
#define NATJOIN_PARTITION_H

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "spill.h"
#include "table.h"

// The natural join of tables that do not fit the memory budget together,
// evaluated in parts. The tables that hold a column of one class of
// equal columns (equalcolumns() in chain.h) are split by a hash of that
// column's value; each part joins its share of those tables with all of the
// others, held whole, and writes its rows, sorted, as a run to a temporary
// file. A result row has one value in that class, so it comes from one
// part only; the report's block merges the runs.
class partitionedchain {
 public:
  // Evaluates the chain in parts, each meant to fit `memory`, or gives
  // nothing when no class splits enough of the tables: then the tables that
  // are not split would not fit half of it. Tables that spilled and are not
  // split are merged back into memory.
  static std::unique_ptr<partitionedchain> evaluate(std::vector<table>& tables,
                                                    const budget& memory, size_t threads);

  // Writes the block of the result, named "result", on up to `threads`
  // threads.
  void print(std::ostream& out, size_t threads = 1) const;

 private:
  partitionedchain(const budget& memory) : memory(memory), file(memory.tempdir) {}

  budget memory;
  std::vector<std::string> name;
  std::vector<int32_t> sch;
  spillfile file;
  std::vector<sortedrun> runs;
};

#endif
