#ifndef NATJOIN_TESTUTIL_H
#define NATJOIN_TESTUTIL_H

#include <random>
#include <sstream>
#include <string>

#include "table.h"

// The block print() writes for `t`.
inline std::string block(table t) {
  std::ostringstream out;
  t.print(out);
  return out.str();
}

// A small table for property tests: one to three columns named a to d,
// mostly int, up to five rows of values that often repeat, now and then a
// row that is too short or too long.
inline table randomtable(std::mt19937& random, const std::string& name) {
  const char* names[] = {"a", "b", "c", "d"};
  const int32_t codes[] = {0, 0, 0, 2};
  const char* values[] = {"1", "2", "01", "x"};
  std::vector<std::string> columns;
  std::vector<int32_t> sch;
  for (size_t n = 1 + random() % 3; columns.size() < n;) {
    columns.push_back(names[random() % 4]);
    sch.push_back(codes[random() % 4]);
  }
  table t(name, columns, sch);
  for (size_t rows = random() % 6; rows > 0; --rows) {
    size_t width = columns.size();
    if (random() % 10 == 0) width = random() % (columns.size() + 2);
    row r;
    while (r.size() < width) r.push_back(values[random() % 4]);
    t.addrow(r);
  }
  return t;
}

#endif
