#ifndef NATJOIN_JOIN_COLUMNINDEX_H
#define NATJOIN_JOIN_COLUMNINDEX_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bigvector.h"
#include "base/hashedindex.h"

// Columns by name and type code: where to find a column's join partners.
// The columns are those of a list of names and one of type codes, which the
// index reads and which must outlive it, added from the first on.
class columnindex {
 public:
  columnindex(const std::vector<std::string>& name, const std::vector<int32_t>& sch)
      : name(name), sch(sch) {}
  // Room for `columns` columns (their names and codes grow as they come:
  // many columns may share one).
  void reserve(size_t columns) {
    next.reserve(columns);
    last.reserve(columns);
  }
  // Adds the next column of the lists.
  void add();
  // Calls f(position) for the columns added with this name and code, in
  // the order they were added.
  template <class F>
  void each(std::string_view name, int32_t code, F f) const {
    for (size_t p = first(name, code, hashof(name, code)); p != none; p = next[p]) f(p);
  }

 private:
  static constexpr size_t none = hashedindex::none;
  static uint64_t hashof(std::string_view name, int32_t code) {
    return std::hash<std::string_view>()(name) ^ (std::hash<int32_t>()(code) * 0x9e3779b97f4a7c15u);
  }
  // The first column added with this name and code, of hash h, or none.
  size_t first(std::string_view name, int32_t code, uint64_t h) const {
    return firsts.find(
        h, [&](size_t first) { return this->name[first] == name && sch[first] == code; });
  }

  const std::vector<std::string>& name;
  const std::vector<int32_t>& sch;
  // The first column of each name and code; from each, the next of the
  // same, and, from the first, the last.
  hashedindex firsts;
  bigvector<size_t> next, last;
};

#endif
