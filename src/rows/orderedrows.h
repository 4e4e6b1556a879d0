#ifndef NATJOIN_ROWS_ORDEREDROWS_H
#define NATJOIN_ROWS_ORDEREDROWS_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/record.h"
#include "rows/runs.h"
#include "rows/table.h"

// A table's rows in canonical order, once each, a row at a time: the rows
// it holds, or those of a spilled table merged from its runs. The table
// must be canonical (table::canonicalize()), and outlive it unchanged.
class orderedrows {
 public:
  // Reads a spilled table's runs through about `memory` bytes of buffers.
  orderedrows(const table& t, size_t memory);
  // Moves to the next row; false after the last.
  bool next();
  // The current row, valid until the next call of next().
  rowref row() const { return merged ? merged->row() : t.getline(static_cast<long>(at)); }

 private:
  const table& t;
  std::unique_ptr<runmerger> merged;  // for a spilled table
  size_t at = SIZE_MAX;               // the current row of a held one
};

#endif
