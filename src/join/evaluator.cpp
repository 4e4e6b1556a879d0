#include "join/evaluator.h"

#include <algorithm>

#include "base/shown.h"

// The error for a product of groups of tables, given as their indices,
// whose rows pass what 64 bits count.
resulttoobig toobig(const std::vector<table>& tables,
                    const std::vector<std::vector<size_t>>& groups) {
  std::string named;
  const size_t shown = std::min<size_t>(groups.size(), 5);
  for (size_t g = 0; g < shown; ++g) {
    std::string group;
    for (size_t t : groups[g])
      group += (group.empty() ? "" : " ") + shownname(tables[t].gettablename());
    named += (g > 0 ? ", " : "") + (groups[g].size() > 1 ? "(" + group + ")" : group);
  }
  if (shown < groups.size())
    named += ", ... and " + std::to_string(groups.size() - shown) + " more";
  return resulttoobig("the result is a product of " + std::to_string(groups.size()) +
                      " groups of tables that share no column, " + named +
                      ", with more rows than 64 bits count: nothing is written");
}
