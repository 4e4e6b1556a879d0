// The facts of a run, for --explain: a fact a line, in words.

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "base/shown.h"
#include "base/spillfile.h"
#include "base/typecode.h"
#include "report.h"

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
  // For 1126601232, size starts at about 1100196.5 KiB and is divided twice, through 1074.4 MiB to
  // 1.05 GiB, which prints as "1.0 GiB". The largest 64-bit count stays below 1024 EiB, so the
  // last unit always suffices.
  for (; size >= 1024 && unit + 1 < std::size(units); ++unit) size /= 1024;
  char shortform[32];
  std::snprintf(shortform, sizeof shortform, " (%.1f %s)", size, units[unit]);
  return text + shortform;
}

// The columns of table t that the equalities `touching` it pair with
// columns of the tables joined before it, as "name type", once each.
std::string joinedon(const joinplan& plan, const std::vector<table>& tables, size_t t,
                     indexlists::list touching, const std::vector<bool>& joined) {
  std::vector<size_t> columns;
  // An equality can name t on either side, so the sides are sorted out first. Those whose other
  // table is not joined yet are passed over, as they play no part in this step. A column paired
  // with columns of several earlier tables is listed once.
  for (size_t e : touching) {
    const auto& [a, b] = plan.equal[e];
    const columnref& mine = a.table == t ? a : b;
    const columnref& theirs = a.table == t ? b : a;
    if (joined[theirs.table] &&
        std::find(columns.begin(), columns.end(), mine.index) == columns.end())
      columns.push_back(mine.index);
  }
  // Sorting by index lists the columns in the order of the table's schema, not of the equalities.
  std::sort(columns.begin(), columns.end());
  std::string text;
  for (size_t k : columns)
    text += (text.empty() ? "" : ", ") + shownname(tables[t].getname()[k]) + " " +
            typetext(tables[t].getsch()[k]);
  return text;
}

const char* strategyname(strategy how) {
  // With no default case, a compiler that checks switches can point out a strategy left without a
  // name.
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
  return "";
}

}  // namespace

// Tells of a run that is over: the row counts, the facts and the total of temporary files are read
// as they stand at the call.
std::vector<std::string> report::explanation() const {
  std::vector<std::string> lines;
  const std::vector<table>& tables = data.tables;
  std::vector<size_t> distinct;
  for (size_t t = 0; t < tables.size() && t < counted.size(); ++t) {
    distinct.push_back(counted[t].second);
    lines.push_back("table " + shownname(tables[t].gettablename()) + ": " + rows(counted[t].first) +
                    " read, " + std::to_string(counted[t].second) + " distinct");
  }
  for (const std::string& column : data.inferred) lines.push_back("type of " + column);
  // Null where there is no result or it kept no facts; the join steps are then listed without
  // their row counts.
  const joinfacts* facts = result ? result->facts() : nullptr;
  if (joined.how != strategy::single) {
    // The order is worked out again from the distinct counts, and facts->steps is read by the same
    // group and step numbers. It must therefore match the order the join took, or the counts would
    // land on the wrong tables.
    const std::vector<std::vector<size_t>> groups = joinorder(joined.equal, distinct);
    std::vector<bool> done(tables.size(), false);
    std::vector<uint64_t> grouprows;
    for (size_t g = 0; g < groups.size(); ++g) {
      // Groups are numbered where there are several.
      const bool several = groups.size() > 1;
      const std::string group = several ? "group " + std::to_string(g + 1) : "";
      std::string names;
      for (size_t t : groups[g])
        names += (names.empty() ? "" : ", ") + shownname(tables[t].gettablename());
      lines.push_back((several ? group : "order") + ": " + names);
      for (size_t k = 0; k < groups[g].size(); ++k) {
        const size_t t = groups[g][k];
        std::string step = (several ? group + ", step " : "step ") + std::to_string(k + 1) + ": " +
                           shownname(tables[t].gettablename());
        // The first table of a group is joined on nothing. This table is marked done after
        // joinedon() has run, so that the call sees just the tables before it.
        if (k > 0) step += " joined on " + joinedon(joined, tables, t, joined.touching[t], done);
        done[t] = true;
        if (facts) step += ": " + rows(facts->steps[g][k]);
        lines.push_back(step);
      }
      // The count after a group's last step is the group's factor in the product.
      if (facts) grouprows.push_back(facts->steps[g].back());
    }
    if (groups.size() > 1) {
      std::string product = "product of " + std::to_string(groups.size()) + " groups";
      if (facts) {
        std::string factors;
        // Groups of 20 and 3 rows with a result of 60 give "product of 2 groups: 20 x 3 = 60
        // rows". The total is the run's own count, not multiplied here.
        for (uint64_t n : grouprows) factors += (factors.empty() ? "" : " x ") + std::to_string(n);
        product += ": " + factors + " = " + rows(resultrows);
      }
      lines.push_back(product);
    }
  }
  lines.push_back(std::string("strategy: ") + strategyname(joined.how) + ": " + joined.why);
  lines.push_back("temporary files: " + bytes(spillfile::allwritten()));
  for (size_t t = 0; t < tables.size() && t < counted.size(); ++t) {
    std::string line = "table " + shownname(tables[t].gettablename()) + ": ";
    // With a single table there is nothing to fail to match, so the count is 0 without any facts.
    if (joined.how == strategy::single) {
      line += "0 of " + std::to_string(counted[t].second) + " distinct rows in no result row";
    } else if (facts) {
      line += std::to_string(facts->unmatched[t]) + " of " + std::to_string(counted[t].second) +
              " distinct rows in no result row";
      for (size_t i = 0; i < facts->firstunmatched[t].size(); ++i)
        line += (i == 0 ? ": " : "; ") + shown(facts->firstunmatched[t][i], 60);
      // The facts keep the first few unmatched rows but count them all. With 5 unmatched and 3
      // kept, the line shows the three and ends in "; ...".
      if (facts->unmatched[t] > facts->firstunmatched[t].size()) line += "; ...";
    }
    lines.push_back(line);
  }
  lines.push_back("result: " + rows(resultrows));
  return lines;
}
