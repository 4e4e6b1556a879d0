#ifndef NATJOIN_JOIN_JOIN_H
#define NATJOIN_JOIN_JOIN_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rows/table.h"

// Columns by name and type code: where to find a column's join partners.
// The columns are those of a list of names and one of type codes, which the
// index reads and which must outlive it, added from the first on.
class columnindex {
 public:
  columnindex(const std::vector<std::string>& name, const std::vector<int32_t>& sch)
      : name(name), sch(sch) {}
  // Room for `columns` columns.
  void reserve(size_t columns);
  // Adds the next column of the lists.
  void add();
  // Calls f(position) for the columns added with this name and code, in
  // the order they were added.
  template <class F>
  void each(std::string_view name, int32_t code, F f) const {
    if (slots.empty()) return;
    const uint64_t h = hashof(name, code);
    for (size_t s = h & mask; slots[s].first != none; s = (s + 1) & mask) {
      const size_t first = slots[s].first;
      if (slots[s].hash == h && this->name[first] == name && sch[first] == code) {
        for (size_t p = first; p != none; p = next[p]) f(p);
        return;
      }
    }
  }

 private:
  static constexpr size_t none = SIZE_MAX;
  static uint64_t hashof(std::string_view name, int32_t code) {
    return std::hash<std::string_view>()(name) ^ (std::hash<int32_t>()(code) * 0x9e3779b97f4a7c15u);
  }
  // Makes room for `slotcount` slots, a power of two.
  void rehash(size_t slotcount);

  // A chain of many tables has as many columns: each name and code is
  // found in one array, open-addressed, its hash at hand so that a probe
  // reads the name only where it matches, and the positions of the name
  // and code linked from the first to the last through `next`.
  struct slot {
    uint64_t hash = 0;
    size_t first = none, last = none;
  };
  const std::vector<std::string>& name;
  const std::vector<int32_t>& sch;
  std::vector<slot> slots;
  size_t mask = 0, used = 0;
  std::vector<size_t> next;  // by position, the next of the same name and code
};

// The join pairs of two column lists: left column left[e] pairs with right
// column right[e] when their names and type codes are equal. Every pair is
// listed, by right column and then by left column; keep marks the right
// columns that pair with none.
struct joinpairs {
  std::vector<size_t> left, right;
  std::vector<bool> keep;
};
joinpairs findpairs(const std::vector<std::string>& leftname, const std::vector<int32_t>& leftsch,
                    const std::vector<std::string>& rightname,
                    const std::vector<int32_t>& rightsch);

// The natural join of two tables, named "result". A left and a right column
// pair when their names and type codes are equal; every such pair counts, so
// one column may pair with several. The result has all left columns, then
// the right columns that pair with none, and one row for each left row and
// right row whose values are equal (exact text) in every pair: the left
// row's values, then the right row's in its unpaired columns. Without pairs
// it is the Cartesian product with all columns of both tables.
//
// A row with fewer values than its table has columns takes no part; values
// past a table's last column are not carried into the result. The rows come
// in no particular order and may repeat; print() puts them in order.
table join(const table& left, const table& right);

#endif
