#ifndef NATJOIN_JOIN_JOIN_H
#define NATJOIN_JOIN_JOIN_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rows/table.h"

// Columns by name and type code: where to find a column's join partners.
// The names added must outlive the index.
class columnindex {
 public:
  // Room for `columns` columns.
  void reserve(size_t columns) {
    this->columns.reserve(columns);
    next.reserve(columns);
  }
  // Adds the next column: the first is at position 0, the next at 1, ...
  void add(std::string_view name, int32_t code);
  // Calls f(position) for the columns added with this name and code, in
  // the order they were added.
  template <class F>
  void each(std::string_view name, int32_t code, F f) const {
    const auto found = columns.find({name, code});
    if (found == columns.end()) return;
    for (size_t p = found->second.first; p != none; p = next[p]) f(p);
  }

 private:
  static constexpr size_t none = SIZE_MAX;
  struct hashed {
    size_t operator()(const std::pair<std::string_view, int32_t>& c) const {
      return std::hash<std::string_view>()(c.first) ^
             (std::hash<int32_t>()(c.second) * 0x9e3779b97f4a7c15u);
    }
  };
  struct ends {
    size_t first, last;
  };
  // A chain of many tables has as many columns: found in constant time,
  // with the positions of a name and code linked from the first to the
  // last through `next`.
  std::unordered_map<std::pair<std::string_view, int32_t>, ends, hashed> columns;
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
