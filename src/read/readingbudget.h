#ifndef NATJOIN_READ_READINGBUDGET_H
#define NATJOIN_READ_READINGBUDGET_H

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "base/bigvector.h"
#include "base/budget.h"
#include "rows/table.h"

// The memory budget of tables read one after another, in whatever form:
// the pieces of input the threads read rows from, and for each table the
// limit that the tables read before it left over.
class readingbudget {
 public:
  // Keeps freed blocks of rows for the next ones up to memory.kept() bytes
  // (`kept`), until a table spills.
  readingbudget(const budget& memory, const std::string& tempdir);

  // The memory freed that is kept for the tables read, which count it; the
  // run holds it as long as it holds them (inputdata::kept).
  const std::shared_ptr<keptmemory> kept;

  // The size of a piece of input a thread reads rows from, and the
  // threads that read them.
  size_t piece = 0, readers = 1;

  // Sets the limit of the last of `tables`, about to be read, to what the
  // tables read before left over of the budget; see table::spillbeyond().
  // Where that is less than an eighth of the budget, the largest tables
  // held are first written out as runs, until it is not or none is left:
  // a table left a few bytes would write a run every row or two.
  void limit(std::vector<table>& tables);
  // Counts the last of `tables`, read in full, against the budget; a table
  // that spilled writes its last run, and nothing freed is kept from then
  // on.
  void done(std::vector<table>& tables);

 private:
  // Writes the last run of a table that spilled, which lets its memory go;
  // from then on nothing freed is kept.
  void finishspill(table& t);

  // What the tables held and reading leave of the budget.
  size_t left() const { return memory.bytes - std::min(held, memory.bytes); }

  budget memory;
  size_t held;  // memory of reading and of the tables read that did not spill
  // The tables held that take a sixteenth of the budget or more, by their
  // place among the tables read, and the memory each took.
  std::vector<std::pair<size_t, size_t>> large;
  std::shared_ptr<const table::spillplace> place;
};

#endif
