#ifndef NATJOIN_READ_READINGBUDGET_H
#define NATJOIN_READ_READINGBUDGET_H

#include <cstddef>
#include <memory>

#include "base/budget.h"
#include "rows/table.h"

// The memory budget of tables read one after another, in whatever form:
// the pieces of input the threads read rows from, and for each table the
// limit that the tables read before it left over.
class readingbudget {
 public:
  // Keeps freed blocks of rows for the next ones up to b.kept() bytes, until
  // a table spills.
  readingbudget(const budget& b, size_t threads);

  // The size of a piece of input a thread reads rows from, and the
  // threads that read them.
  size_t piece = 0, readers = 1;

  // Sets the limit of table t, about to be read, to what the tables read
  // before left over of the budget; see table::spillbeyond().
  void limit(table& t);
  // Counts table t, read in full, against the budget; a table that spilled
  // writes its last run, and nothing freed is kept from then on.
  void done(table& t);

 private:
  size_t bytes, threads;
  size_t held;  // memory of reading and of the tables read that did not spill
  std::shared_ptr<const table::spillplace> place;
};

#endif
