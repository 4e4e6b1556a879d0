/*
 * Words the hints that tell a user why a join may not be what they meant. planhints() needs only
 * the schemas, the plan and, if known, the row count: it finds column names that nearly match and
 * groups of tables that form a product. emptyhint() reads the rows themselves to find the first
 * pair of tables whose join values never meet, and takes it from its caller that the result is
 * empty. Each hint carries the index of the table it is about beside its text.
 */
#include "join/hints.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "base/shown.h"
#include "join/numerickeys.h"

namespace {

// A name as the user most likely meant it: without the blanks around it,
// in lower case.
std::string folded(const std::string& name) {
  // Only spaces are cut, not tabs: "  Id " has its first other character at 2 and its last at 3,
  // so 3 + 1 - 2 = 2 characters are kept, giving "id". A name of spaces alone folds to the empty
  // string.
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  std::string f = name.substr(first, name.find_last_not_of(' ') + 1 - first);
  // The cast to unsigned char is needed because tolower() is undefined for negative values other
  // than EOF, which bytes above 127 may be.
  for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return f;
}

std::string tablesnamed(const std::vector<table>& tables, const std::vector<size_t>& group) {
  std::string named;
  for (size_t t : group) named += (named.empty() ? "" : " ") + shownname(tables[t].gettablename());
  return group.size() > 1 ? "(" + named + ")" : named;
}

// The values a row of table t joins on, as one key: each value's length,
// then its bytes, integers written plainly where `plain`; nothing for a
// row too short to join.
std::optional<std::string> keyof(rowref row, const std::vector<size_t>& columns, size_t width,
                                 bool plain = false) {
  // `width` is the number of columns of the whole table, not of the key: a row missing any value
  // takes no part in the join, even if its join columns are there.
  if (row.size() < width) return std::nullopt;
  std::string key;
  for (size_t c : columns) {
    const std::string v = plain ? plaininteger(row[c]) : std::string(row[c]);
    // The length keeps neighbouring values apart: "a", "bc" becomes 1:a2:bc, while "ab", "c"
    // becomes 2:ab1:c. Joined bare, both would read abc.
    key += std::to_string(v.size()) + ':' + v;
  }
  return key;
}

// The first few join values of t on `columns`, as a message shows them.
std::string firstvalues(const table& t, const std::vector<size_t>& columns) {
  std::vector<std::string> seen;
  std::set<std::string> keys;
  const size_t most = 3;
  bool more = false;
  t.forrows([&](rowref r) {
    if (more || r.size() < t.getname().size()) return;
    std::string shownkey;
    for (size_t c : columns) shownkey += (shownkey.empty() ? "" : ", ") + shown(r[c], 20);
    if (columns.size() > 1) shownkey = "(" + shownkey + ")";
    // Values count as distinct by the text shown, so the message never repeats itself.
    if (!keys.insert(shownkey).second) return;
    // Only a further distinct value sets `more`, so exactly three end without dots, while 1, 1, 2,
    // 3, 4 gives "1, 2, 3, ...". The scan itself runs on, with the test at the top skipping the
    // rows left.
    if (seen.size() == most) {
      more = true;
      return;
    }
    seen.push_back(shownkey);
  });
  std::string text;
  for (const std::string& s : seen) text += (text.empty() ? "" : ", ") + s;
  return text + (more ? ", ..." : "");
}

}  // namespace

std::vector<joinhint> planhints(const joinplan& plan, const std::vector<table>& tables,
                                std::optional<uint64_t> rows) {
  std::vector<joinhint> hints;
  // Each folded name's first column, and the spellings warned of.
  std::map<std::string, std::pair<size_t, std::string>> first;
  std::set<std::pair<std::string, std::string>> warned;
  for (size_t t = 0; t < tables.size(); ++t)
    for (const std::string& name : tables[t].getname()) {
      // try_emplace leaves an existing entry alone, so later spellings are compared with the first
      // one met and not with each other: after id, both ID and Id are set against id.
      const auto [at, added] = first.try_emplace(folded(name), t, name);
      const auto& [earlier, spelled] = at->second;
      // The insertion stands last so that only a pair about to be reported is recorded. A spelling
      // pair is then warned of once, however many tables repeat it.
      if (added || spelled == name || earlier == t || !warned.insert({spelled, name}).second)
        continue;
      // With equal folded names, the same leading blanks and the same length leave the same
      // trailing blanks too, so only case can differ: Id and ID pass, " id" and "id " do not.
      const bool cased = folded(name) == folded(spelled) &&
                         name.find_first_not_of(' ') == spelled.find_first_not_of(' ') &&
                         name.size() == spelled.size();
      hints.push_back({t, "column " + shownname(name) + " of table " +
                              shownname(tables[t].gettablename()) + " and column " +
                              shownname(spelled) + " of table " +
                              shownname(tables[earlier].gettablename()) + " differ only in " +
                              (cased ? "letter case" : "blanks around them or letter case") +
                              ", and do not join"});
    }
  if (tables.size() > 1 && plan.groups.size() > 1) {
    std::string groups;
    for (size_t g = 0; g < plan.groups.size() && g < 5; ++g)
      groups += (g > 0 ? ", " : "") + tablesnamed(tables, plan.groups[g]);
    if (plan.groups.size() > 5)
      groups += ", ... and " + std::to_string(plan.groups.size() - 5) + " more";
    // The hint is put on the first table of the second group, where the plan's groups first part.
    hints.push_back(
        {plan.groups[1].front(),
         "the result is a product: " + std::to_string(plan.groups.size()) +
             " groups of tables share no column that joins, " + groups +
             (rows ? ", and it has " + std::to_string(*rows) + (*rows == 1 ? " row" : " rows")
                   : std::string())});
  }
  return hints;
}

joinhint emptyhint(const joinplan& plan, const std::vector<table>& tables) {
  for (size_t t = 1; t < tables.size(); ++t) {
    // The columns t joins with each earlier table, in pairs.
    std::map<size_t, std::pair<std::vector<size_t>, std::vector<size_t>>> with;
    for (size_t e : plan.touching[t]) {
      const auto& [a, b] = plan.equal[e];
      // Only equalities with t as their second side are taken, so the pairs gathered for one
      // earlier table form a single key over all the columns the two share.
      if (b.table != t) continue;
      with[a.table].first.push_back(a.index);
      with[a.table].second.push_back(b.index);
    }
    for (const auto& pairing : with) {
      const size_t earlier = pairing.first;
      const auto& columns = pairing.second;
      const table& left = tables[earlier];
      const table& right = tables[t];
      // Whether some values meet, as text, or written plainly where
      // `plain`.
      const auto meet = [&](bool plain) {
        // The left table's keys are all held in memory, while the right table's rows are only
        // looked up.
        std::unordered_set<std::string> keys;
        left.forrows(
            [&](rowref r) {
              if (std::optional<std::string> k =
                      keyof(r, columns.first, left.getname().size(), plain))
                keys.insert(std::move(*k));
            },
            false);
        bool met = false;
        right.forrows(
            [&](rowref r) {
              if (met) return;
              const std::optional<std::string> k =
                  keyof(r, columns.second, right.getname().size(), plain);
              // A row too short to join gives no key and leaves `met` false.
              met = k && keys.count(*k) > 0;
            },
            false);
        return met;
      };
      // One shared key is enough to clear this pair of tables; the next pair is then tried.
      if (meet(false)) continue;
      // Decides whether meet(true) is run at all: that second reading of both tables is made only
      // for a pair about to be reported whose columns are all integers.
      const bool integers = std::all_of(columns.second.begin(), columns.second.end(),
                                        [&](size_t c) { return right.getsch()[c] <= 0; });
      std::string named;
      for (size_t c : columns.second)
        named += (named.empty() ? "" : ", ") + shownname(right.getname()[c]);
      return {
          t,
          "the join of table " + shownname(right.gettablename()) + " with table " +
              shownname(left.gettablename()) + " on column" +
              (columns.second.size() > 1 ? "s " : " ") + named +
              " keeps no row, as no value meets: " + shownname(left.gettablename()) + " has " +
              firstvalues(left, columns.first) + "; " + shownname(right.gettablename()) + " has " +
              firstvalues(right, columns.second) +
              (integers && meet(true) ? " (as numbers some meet: -n compares int keys as numbers)"
                                      : "")};
    }
  }
  // Reached when each pair meets by itself but no combination does: t0 and t1 may share a 1, and
  // t1 and t2 a 2, with no single row of t1 holding both.
  return {tables.size() - 1,
          "the result has no rows, though every table has rows: no combination of their rows "
          "agrees on every column that joins (--explain shows the rows after each step)"};
}
