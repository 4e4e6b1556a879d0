#ifndef NATJOIN_JOIN_JOIN_H
#define NATJOIN_JOIN_JOIN_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "join/columnindex.h"
#include "rows/table.h"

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
