#ifndef NATJOIN_READ_VALUENOTES_H
#define NATJOIN_READ_VALUENOTES_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "read/input.h"
#include "rows/table.h"

// Whether `v` is an integer as a value of an int column is expected to be:
// an optional sign, then one digit or more.
inline bool isinteger(std::string_view v) {
  size_t i = !v.empty() && (v[0] == '+' || v[0] == '-');
  if (i == v.size()) return false;
  for (; i < v.size(); ++i)
    if (v[i] < '0' || v[i] > '9') return false;
  return true;
}

// What is likely a mistake among the values of a hand-written table, though
// values are never checked against their types: values wider than their
// char column, values of an int column that are not integers, and values
// that hold a double quote or a tab, which separate nothing. Gathered a
// piece of rows at a time, added up in order, and warned of once a column,
// and once a table for the quote or tab, at the first line each.
class valuenotes {
 public:
  void reset(size_t columns);
  // The values of a row at line `line`, by the columns' type codes `sch`.
  void addrow(const std::vector<int32_t>& sch, const std::vector<std::string_view>& values,
              long line);
  // Notes the first double quote or tab in the lines [begin, end), the
  // first of which is line `line`.
  void addbytes(const char* begin, const char* end, long line);
  // Adds the notes of a later piece whose lines are counted from `first`.
  void add(const valuenotes& later, long first);
  // Gives the warnings for table t.
  void warn(const table& t, input& in) const;

 private:
  struct column {
    size_t wide = 0, notint = 0;
    long firstwide = 0, firstnotint = 0;
  };
  std::vector<column> columns;
  char odd = 0;  // the first double quote or tab
  long oddline = 0;
};

#endif
