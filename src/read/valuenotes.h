#ifndef NATJOIN_READ_VALUENOTES_H
#define NATJOIN_READ_VALUENOTES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "read/input.h"
#include "rows/table.h"

// Whether `v` is an integer as a value of an int column is expected to be:
// an optional sign, then one digit or more.
inline bool isinteger(std::string_view v) {
  size_t i = !v.empty() && (v[0] == '+' || v[0] == '-');
  const size_t n = v.size() - i;
  if (n == 0) return false;
  const char* p = v.data() + i;
  // A byte is a digit when its high half is 3, and still 3 once 6 is added
  // (a carry out of a byte of F-something fails that byte anyway). Longer
  // values are looked at a word at a time, the last word and the first
  // overlapping where they must.
  const auto digits = [](auto x) {
    using word = decltype(x);
    constexpr word high = static_cast<word>(0xF0F0F0F0F0F0F0F0);
    constexpr word threes = static_cast<word>(0x3030303030303030);
    constexpr word six = static_cast<word>(0x0606060606060606);
    return (x & high) == threes && (static_cast<word>(x + six) & high) == threes;
  };
  const auto load = [](const char* at, auto word) {
    std::memcpy(&word, at, sizeof word);
    return word;
  };
  if (n < 4) {
    for (size_t k = 0; k < n; ++k)
      if (p[k] < '0' || p[k] > '9') return false;
    return true;
  }
  if (n < 8) return digits(load(p, uint32_t{})) && digits(load(p + n - 4, uint32_t{}));
  for (size_t k = 0; k + 8 < n; k += 8)
    if (!digits(load(p + k, uint64_t{}))) return false;
  return digits(load(p + n - 8, uint64_t{}));
}

// What is likely a mistake among the values of a hand-written table, though
// values are never checked against their types: values wider than their
// char column, values of an int column that are not integers, and values
// that hold a double quote or a tab, which separate nothing. Gathered a
// piece of rows at a time, added up in order, and warned of once a column,
// and once a table for the quote or tab, at the first line each.
class valuenotes {
 public:
  // Starts over for a table of `columns` columns; those marked in
  // `unchecked` (bare CSV columns, typed by their values later) are passed
  // over.
  void reset(size_t columns, const std::vector<bool>& unchecked = {});
  // Whether any column's values are checked.
  bool checks() const { return anychecked; }
  // The values of a row at line `line`, by the columns' type codes `sch`.
  template <class Values>
  void addrow(const std::vector<int32_t>& sch, const Values& values, long line) {
    if (!anychecked) return;
    const bool passing = !unchecked.empty();
    for (size_t j = 0, n = std::min(values.size(), columns.size()); j < n; ++j) {
      column& c = columns[j];
      if (passing && unchecked[j]) continue;
      if (sch[j] > 0) {
        if (values[j].size() > static_cast<size_t>(sch[j]) && c.wide++ == 0) c.firstwide = line;
      } else if (!isinteger(values[j]) && c.notint++ == 0) {
        c.firstnotint = line;
      }
    }
  }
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
  std::vector<bool> unchecked;
  bool anychecked = true;  // whether a column is checked at all
  char odd = 0;            // the first double quote or tab
  long oddline = 0;
};

#endif
