#ifndef NATJOIN_READ_WRONGROWS_H
#define NATJOIN_READ_WRONGROWS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "read/input.h"
#include "rows/table.h"

// The warnings for the rows of a table that have another number of values
// than it has columns, whatever form they are read from: the first ten one
// by one, then one line that counts the rest, at the first of them.
class wrongrows {
 public:
  // How many a table warns of one by one.
  static constexpr size_t shown = 10;

  explicit wrongrows(const table& t) : t(t) {}

  // The values of a row as a warning shows them: each quoted as messages
  // quote text, the first few.
  static std::string readas(const std::vector<std::string_view>& values);

  // A row of `values` values, at line `line`, in the order of the rows,
  // which readas() showed as `shownvalues`.
  void add(long line, size_t values, const std::string& shownvalues, input& in);
  // `n` more such rows, after those added, that need no warning of their
  // own: a piece of rows keeps the lines of its first shown + 1 only.
  void more(size_t n) { count += n; }
  // Gives the warning that counts the rows not warned of one by one.
  void finish(input& in) const;

 private:
  const table& t;
  size_t count = 0;
  long firstunshown = 0;
};

#endif
