#ifndef NATJOIN_READ_COLUMNTYPES_H
#define NATJOIN_READ_COLUMNTYPES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "read/valuenotes.h"

// What the values under a column are like, for a bare name's type.
struct columnstats {
  size_t widest = 0;
  bool integers = true;

  void add(std::string_view v) {
    widest = std::max(widest, v.size());
    if (integers) integers = isinteger(v);
  }
  void add(const columnstats& other) {
    widest = std::max(widest, other.widest);
    integers = integers && other.integers;
  }
};

// The types of the bare columns of CSV and TSV files, those whose header
// cell names no type, once every file is read. A bare name takes the type
// that a header cell gives the name, the first where several do; else int
// where every value under the name, in every table, is an integer (an
// optional sign and digits); else char(W), W the widest of those values,
// at least 1. So columns of one name join.
class columntypes {
 public:
  // Counts a column named `name`: bare, or of type `given`, and what its
  // values are like.
  void add(const std::string& name, bool bare, int32_t given, const columnstats& values);
  // Gives each bare name its type, after every column is added; returns,
  // for --explain, each one's type and why, in the order first met.
  std::vector<std::string> settle();
  // The type of a bare column named `name`, once settled.
  int32_t of(const std::string& name) const { return *byname.at(name).given; }

 private:
  struct named {
    std::optional<int32_t> given;
    columnstats values;
    bool bare = false;
  };
  std::unordered_map<std::string, named> byname;
  std::vector<std::string> order;  // of the bare names, as first met
};

#endif
