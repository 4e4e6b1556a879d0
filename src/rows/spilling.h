#ifndef NATJOIN_ROWS_SPILLING_H
#define NATJOIN_ROWS_SPILLING_H

// What a table that spilled keeps of its runs: for the table's own files
// (table.cpp, tablespill.cpp) alone.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/spillfile.h"
#include "rows/runs.h"
#include "rows/table.h"

struct table::spilling {
  explicit spilling(const std::string& tempdir) : file(tempdir) {}

  spillfile file;
  std::vector<sortedrun> runs;
  std::vector<size_t> levels;  // of the runs (stackrun())
  std::vector<std::unique_ptr<spillfile>> levelfiles;
  size_t rows = 0;                                 // written to the runs
  std::optional<size_t> distinct;                  // of the runs, once counted
  std::vector<std::unique_ptr<spillfile>> merged;  // runs made of runs
  // Runs of a row of its own each, too large to be held with others: kept
  // out of `runs`, whose merges would hold them all at once, until the
  // table is made canonical and they are merged into a few.
  std::vector<sortedrun> large;

  // The runs and the large rows' runs.
  std::vector<sortedrun> all() const {
    std::vector<sortedrun> both = runs;
    both.insert(both.end(), large.begin(), large.end());
    return both;
  }
};

#endif
