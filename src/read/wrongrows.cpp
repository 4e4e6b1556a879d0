#include "read/wrongrows.h"

#include <string>

#include "base/shown.h"

void wrongrows::add(long line, size_t values, input& in) {
  if (++count > shown) {
    if (count == shown + 1) firstunshown = line;
    return;
  }
  const size_t columns = t.getname().size();
  in.warn(line, "row of table " + shownname(t.gettablename()) + " has " + std::to_string(values) +
                    (values == 1 ? " value, not " : " values, not ") + std::to_string(columns) +
                    (values < columns ? ": it takes no part in the join"
                                      : ": values past column " + std::to_string(columns) +
                                            " take no part in the join"));
}

void wrongrows::finish(input& in) const {
  if (count > shown)
    in.warn(firstunshown, std::to_string(count - shown) + " more rows of table " +
                              shownname(t.gettablename()) + " have another number of values than " +
                              std::to_string(t.getname().size()) + ", the first on this line");
}
