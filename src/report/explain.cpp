/*
 * Turns the gathered facts of a run into lines of text, without changing them or working out the
 * join again. explain() sets the order of the lines and hands the join's order to explainorder(),
 * which walks the plan's groups step by step. That in turn asks joinedon() which columns tie each
 * table to those before it, by a list of the tables done so far. The plan, the tables and the
 * join's counts are matched by index, so they must describe the same tables in the same order.
 */
#include "report/explain.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "base/shown.h"
#include "base/typecode.h"

namespace {

std::string rows(uint64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

// A number of bytes, and from 1 KiB on, the same in the largest unit of
// which it is at least one, to a tenth: "1126601232 bytes (1.0 GiB)".
std::string bytes(uint64_t n) {
  std::string text = std::to_string(n) + (n == 1 ? " byte" : " bytes");
  if (n < 1024) return text;
  const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  size_t unit = 0;
  double size = static_cast<double>(n) / 1024;
  // The unit is chosen before rounding: 3145728 bytes are 3072 KiB, divided once more to give 3.0
  // MiB, while 1048575 bytes stay below 1024 KiB and print as 1024.0 KiB. The test on unit keeps
  // the index within the array.
  for (; size >= 1024 && unit + 1 < std::size(units); ++unit) size /= 1024;
  char shortform[32];
  std::snprintf(shortform, sizeof shortform, " (%.1f %s)", size, units[unit]);
  return text + shortform;
}

// The columns of table t that the equalities `touching` it pair with
// columns of the tables joined before it, as "name type", once each.
std::string joinedon(const runfacts& run, size_t t, const std::vector<bool>& joined) {
  std::vector<size_t> columns;
  for (size_t e : run.plan.touching[t]) {
    const auto& [a, b] = run.plan.equal[e];
    // Table t may stand on either side of an equality, so the sides are told apart here.
    const columnref& mine = a.table == t ? a : b;
    const columnref& theirs = a.table == t ? b : a;
    // An equality with a table not yet joined is passed over, and is told at that table's step
    // instead. A column equal to columns of two earlier tables is found twice but kept once.
    if (joined[theirs.table] &&
        std::find(columns.begin(), columns.end(), mine.index) == columns.end())
      columns.push_back(mine.index);
  }
  // The equalities come in the plan's order; sorting names the columns in the table's own.
  std::sort(columns.begin(), columns.end());
  const runfacts::tablefacts& table = run.tables[t];
  std::string text;
  for (size_t k : columns)
    text += (text.empty() ? "" : ", ") + shownname(table.columns[k]) + " " + typetext(table.sch[k]);
  return text;
}

// The lines of the join's order: for each group (numbered where there are
// several), its tables, then a line per step, with its rows where counted;
// the product of the groups, where there are several; and, where the
// order is not the input's, why.
void explainorder(const runfacts& run, std::vector<std::string>& lines) {
  const std::vector<std::vector<size_t>>& groups = run.plan.groups;
  // Null where the join counted nothing: the steps and the product are then told without numbers.
  const joinfacts* facts = run.join ? &*run.join : nullptr;
  std::vector<size_t> order;
  for (const std::vector<size_t>& g : groups) order.insert(order.end(), g.begin(), g.end());
  // The groups laid end to end give the order of joining: {0, 2} and {1} make 0, 2, 1, which is
  // not sorted, so the line is added.
  if (!std::is_sorted(order.begin(), order.end()))
    lines.push_back(
        "order differs from the input's: each group begins with its first table, and each step "
        "joins the table with the fewest distinct rows of those linked to the tables joined so "
        "far");
  std::vector<bool> done(run.tables.size(), false);
  const bool several = groups.size() > 1;
  for (size_t g = 0; g < groups.size(); ++g) {
    const std::string group = several ? "group " + std::to_string(g + 1) : "";
    std::string names;
    for (size_t t : groups[g]) names += (names.empty() ? "" : ", ") + shownname(run.tables[t].name);
    lines.push_back((several ? group : "order") + ": " + names);
    for (size_t k = 0; k < groups[g].size(); ++k) {
      const size_t t = groups[g][k];
      std::string step = (several ? group + ", step " : "step ") + std::to_string(k + 1) + ": " +
                         shownname(run.tables[t].name);
      // The first table of a group has nothing before it to be joined on.
      if (k > 0) step += " joined on " + joinedon(run, t, done);
      // Marked only after joinedon() has read the list, which has to hold the tables of earlier
      // steps alone.
      done[t] = true;
      if (facts) step += ": " + rows(facts->steps[g][k]);
      lines.push_back(step);
    }
  }
  if (!several) return;
  std::string product = "product of " + std::to_string(groups.size()) + " groups";
  if (facts) {
    std::string factors;
    // A group's last step has all of its tables joined, so its rows are the group's factor: groups
    // ending in 6 and 4 rows give "6 x 4", followed by the result's own count, which is not
    // multiplied here.
    for (const std::vector<uint64_t>& steps : facts->steps)
      factors += (factors.empty() ? "" : " x ") + std::to_string(steps.back());
    product += ": " + factors + " = " + rows(run.resultrows);
  }
  lines.push_back(product);
}

const char* strategyname(strategy how) {
  switch (how) {
    case strategy::single:
      return "none";
    case strategy::inmemory:
      return "in memory";
    case strategy::merging:
      return "by merging";
    case strategy::inparts:
      return "in parts";
  }
  // Reached only by a value that is none of the four cases.
  return "";
}

}  // namespace

std::vector<std::string> explain(const runfacts& run) {
  std::vector<std::string> lines;
  for (const runfacts::tablefacts& t : run.tables)
    lines.push_back("table " + shownname(t.name) + ": " + rows(t.read) + " read, " +
                    std::to_string(t.distinct) + " distinct");
  for (const std::string& column : run.inferred) lines.push_back("type of " + column);
  if (run.sized)
    lines.push_back("result before writing: " + std::string(run.sized->exact ? "" : "at most ") +
                    rows(run.sized->rows));
  // With a single table there is no order to tell.
  if (run.how != strategy::single) explainorder(run, lines);
  lines.push_back(std::string("strategy: ") + strategyname(run.how) + ": " + run.why);
  if (!run.params.empty()) lines.push_back(run.params);
  std::string temporary = "temporary files: " + bytes(run.temporarybytes);
  // Zero stands for no estimate; the one made before reading comes first, and the one at the first
  // spill is told only in its absence.
  if (run.temporaryestimate > 0)
    temporary += ", estimated before reading at " + bytes(run.temporaryestimate);
  else if (run.spillestimate > 0)
    temporary += ", estimated at the first spill at " + bytes(run.spillestimate);
  if (run.resultestimate > 0)
    temporary += ", and the result's at " + bytes(run.resultestimate) + " more as it was joined";
  lines.push_back(temporary);
  for (size_t t = 0; t < run.tables.size(); ++t) {
    const runfacts::tablefacts& table = run.tables[t];
    // With one table, every row is in the result.
    const bool single = run.how == strategy::single || !run.join;
    // An empty run.join counts as single too, so it is not dereferenced here or below.
    const uint64_t unmatched = single ? 0 : run.join->unmatched[t];
    std::string line = "table " + shownname(table.name) + ": " + std::to_string(unmatched) +
                       " of " + std::to_string(table.distinct) + " distinct rows in no result row";
    if (!single) {
      const std::vector<std::string>& first = run.join->firstunmatched[t];
      for (size_t i = 0; i < first.size(); ++i)
        line += (i == 0 ? ": " : "; ") + shown(first[i], 60);
      // The list may hold fewer rows than were counted: 5 unmatched with 3 listed end in dots.
      if (unmatched > first.size()) line += "; ...";
    }
    lines.push_back(line);
  }
  lines.push_back("result: " + rows(run.resultrows));
  return lines;
}
