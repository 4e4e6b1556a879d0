/*
 * Turns rows whose number of values differs from the table's columns into warnings on the input,
 * and caps how many are given. The calls to add() follow the order of the rows and finish() comes
 * last, since it reads the count and the line that they leave.
 */
#include "read/wrongrows.h"

#include <string>

#include "base/shown.h"

std::string wrongrows::readas(const std::vector<std::string_view>& values) {
  std::string text;
  for (size_t j = 0; j < values.size(); ++j) {
    if (j == 8) return text + ", ...";
    // The leading :: is needed, as plain shown would name the class's constant here.
    text += (j > 0 ? ", '" : "'") + ::shown(values[j], 20) + "'";
  }
  return text;
}

void wrongrows::add(long line, size_t values, const std::string& shownvalues, input& in) {
  if (++count > shown) {
    // Count passes 11 once, at the eleventh row, whose line finish() warns at; had more() already
    // carried it past 11, the line would stay 0.
    if (count == shown + 1) firstunshown = line;
    return;
  }
  const size_t columns = t.getname().size();
  in.warn(line, "row of table " + shownname(t.gettablename()) + " has " + std::to_string(values) +
                    (values == 1 ? " value, not " : " values, not ") + std::to_string(columns) +
                    (values == 0 ? "" : " (read as " + shownvalues + ")") +
                    (values < columns ? ": it takes no part in the join"
                                      : ": values past column " + std::to_string(columns) +
                                            " take no part in the join"));
}

void wrongrows::finish(input& in) const {
  if (count > shown)
    in.warn(firstunshown,
            std::to_string(count - shown) +
                (count - shown == 1 ? " more row of table " : " more rows of table ") +
                shownname(t.gettablename()) + (count - shown == 1 ? " has" : " have") +
                " another number of values than " + std::to_string(t.getname().size()) +
                ", the first on this line");
}
