/*
 * Pools the columns of one name across tables, then fixes a single type for each name with a bare
 * column. Every add() comes before settle(), which fills in what of() reads.
 */
#include "read/columntypes.h"

#include <limits>

#include "base/shown.h"
#include "base/typecode.h"

void columntypes::add(const std::string& name, bool bare, int32_t given,
                      const columnstats& values) {
  named& n = byname[name];
  if (!bare && !n.given) n.given = given;
  // Tested before the flag is set below, so a repeated name is listed once.
  if (bare && !n.bare) order.push_back(name);
  n.bare = n.bare || bare;
  n.values.add(values);
}

std::vector<std::string> columntypes::settle() {
  std::vector<std::string> inferred;
  for (const std::string& name : order) {
    named& n = byname[name];
    if (!n.given) {
      // 0 is int, also where no values were counted; "7" and "abc" give width 3.
      n.given = n.values.integers
                    ? 0
                    : static_cast<int32_t>(std::min<size_t>(std::max<size_t>(n.values.widest, 1),
                                                            std::numeric_limits<int32_t>::max()));
      inferred.push_back(
          "column " + shownname(name) + ": " + typetext(*n.given) +
          (n.values.integers ? ", as every value is an integer" : ", from the widest value"));
    } else {
      inferred.push_back("column " + shownname(name) + ": " + typetext(*n.given) +
                         ", as a header names it");
    }
  }
  return inferred;
}
