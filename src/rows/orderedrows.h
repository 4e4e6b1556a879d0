#ifndef NATJOIN_ROWS_ORDEREDROWS_H
#define NATJOIN_ROWS_ORDEREDROWS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/record.h"
#include "rows/runs.h"
#include "rows/table.h"

// A table's rows in canonical order, once each, a row at a time: the rows
// it holds, or those of a spilled table merged from its runs. The table
// must be canonical (table::canonicalize()), and outlive it unchanged.
class orderedrows {
 public:
  // Reads a spilled table's runs through about `buffers` bytes of buffers;
  // merged on a thread of their own, ahead of the reader, where `ahead`.
  orderedrows(const table& t, size_t buffers, bool ahead = false);
  // A range of the rows: of a held table, its rows begin .. end-1; of a
  // spilled one, the rows of `runs`, parts of its runs (cutruns()).
  orderedrows(const table& t, size_t begin, size_t end, const std::vector<sortedrun>& runs,
              size_t buffers);
  // Moves to the next row; false after the last.
  bool next();
  // The current row, valid until the next call of next().
  rowref row() const {
    return merged ? merged->row() : ahead ? ahead->row() : t.getline(static_cast<long>(at));
  }
  // Whether rows stay where they are until the table goes: a held table's.
  bool held() const { return !merged && !ahead; }
  // runreader::take() of a spilled table's current row; null for a held
  // table's.
  std::optional<bigblock> take() {
    return merged ? merged->take() : ahead ? ahead->take() : std::nullopt;
  }

 private:
  const table& t;
  // For a spilled table: its runs merged as it is read, or ahead of it.
  std::unique_ptr<runmerger> merged;
  std::unique_ptr<mergedahead> ahead;
  size_t at = SIZE_MAX;  // the current row of a held one, before the first at first
  size_t end;            // past the last row of a held one
};

#endif
