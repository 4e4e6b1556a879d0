#ifndef NATJOIN_TESTUTIL_H
#define NATJOIN_TESTUTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include "rows/table.h"

// The directory for the tests' temporary files.
inline std::string tempdir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// Whether two texts, reports most often, are the same; when not, the
// failure shows the first line where they differ, and its number, rather
// than both texts whole.
inline ::testing::AssertionResult sametext(const std::string& got, const std::string& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  const size_t at = static_cast<size_t>(
      std::mismatch(got.begin(),
                    got.begin() + static_cast<long>(std::min(got.size(), expected.size())),
                    expected.begin())
          .first -
      got.begin());
  const size_t start = got.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = start == std::string::npos || at == 0 ? 0 : start + 1;
  const auto lineat = [&](const std::string& text) {
    if (from >= text.size()) return std::string("(the end)");
    return "'" + text.substr(from, text.find('\n', from) - from) + "'";
  };
  const long line = std::count(got.begin(), got.begin() + static_cast<long>(from), '\n') + 1;
  return ::testing::AssertionFailure()
         << "the texts differ at line " << line << " (" << got.size() << " and " << expected.size()
         << " bytes):\n  got      " << lineat(got) << "\n  expected " << lineat(expected);
}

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

// A table without rows; a column whose name ends in $ is char(3), the
// others int.
inline table columnsof(const std::string& name, const std::vector<std::string>& columns) {
  std::vector<int32_t> sch;
  for (const std::string& c : columns) sch.push_back(c.back() == '$' ? 3 : 0);
  return table(name, columns, sch);
}

// Tables to join by merging: two to four that begin with the same zero to
// two key columns, each with columns of its own (at least one in a
// product). Values are short numbers, some the prefix of others, that
// repeat often; now and then a row has too few or too many values.
inline std::vector<table> prefixtables(std::mt19937& random) {
  const size_t key = random() % 3;
  std::vector<table> tables;
  for (size_t n = 2 + random() % 3; tables.size() < n;) {
    const std::string name = "t" + std::to_string(tables.size());
    std::vector<std::string> columns;
    for (size_t k = 0; k < key; ++k)
      columns.push_back("k" + std::to_string(k) + (k == 1 ? "$" : ""));
    for (size_t own = (key == 0) + random() % 3; own > 0; --own)
      columns.push_back(name + "c" + std::to_string(own));
    table t = columnsof(name, columns);
    for (size_t rows = 1 + random() % (key == 0 ? 8 : 40); rows > 0; --rows) {
      size_t width = columns.size();
      if (random() % 8 == 0) width = random() % (width + 3);
      row r;
      while (r.size() < width) r.push_back(std::to_string(random() % 12));
      t.addrow(r);
    }
    tables.push_back(std::move(t));
  }
  return tables;
}

// The text of an input that holds these tables, each with a row at least.
inline std::string inputof(const std::vector<table>& tables) {
  std::string text = "h(" + std::string(tables.size() - 1, ',') + ")\n";
  for (const table& t : tables) {
    text += t.gettablename() + "(";
    for (size_t j = 0; j < t.getname().size(); ++j)
      text += (j > 0 ? ", " : "") + t.getname()[j] +
              (t.getsch()[j] > 0 ? " char(" + std::to_string(t.getsch()[j]) + ")" : " int");
    text += ")\n";
    for (size_t i = 0; i < t.getlines().size(); ++i) {
      const rowref r = t.getline(static_cast<long>(i));
      for (size_t j = 0; j < r.size(); ++j) text += (j > 0 ? ", " : "") + std::string(r[j]);
      text += r.size() == 0 ? " \n" : "\n";
    }
    text += "\n";
  }
  return text;
}

#endif
