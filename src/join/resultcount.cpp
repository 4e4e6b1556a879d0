#include "join/resultcount.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "join/evaluator.h"
#include "rows/canonicalorder.h"

namespace {

// A count capped one past what 64 bits count: a product or a sum that
// passes it stays there, and a product with 0 is 0 however large the
// other factor.
__extension__ typedef unsigned __int128 count;
constexpr count toomany = count{1} << 64;

count cap(count n) { return n > toomany ? toomany : n; }

// The link of a table to its parent in the tree of a group: the pairs of
// its columns and the parent's that equalities make equal.
struct link {
  size_t parent = SIZE_MAX;
  std::vector<size_t> mine, theirs;
};

// A key of some values of a row, as one string: each value's length, then
// its bytes.
void keyof(std::string& key, rowref r, const std::vector<size_t>& columns) {
  key.clear();
  for (size_t c : columns) {
    const std::string_view v = r[c];
    const auto n = static_cast<uint32_t>(v.size());
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key.append(v.data(), v.size());
  }
}

}  // namespace

resultcount countresult(const joinplan& plan, const std::vector<table>& tables) {
  resultcount result;
  // The pairs of tables each equality links, by table.
  std::vector<std::vector<std::pair<size_t, size_t>>> equalities(tables.size());
  for (size_t e = 0; e < plan.equal.size(); ++e) {
    const auto& [a, b] = plan.equal[e];
    equalities[a.table].push_back({b.table, e});
    equalities[b.table].push_back({a.table, e});
  }
  count total = 1;
  for (const std::vector<size_t>& group : plan.groups) {
    // A table that spilled is a group's count alone, its distinct rows;
    // one joined with others gives as many as the product of their rows.
    if (std::any_of(group.begin(), group.end(), [&](size_t t) { return tables[t].spilled(); })) {
      count most = 1;
      for (size_t t : group)
        most = cap(most * (group.size() == 1 ? tables[t].distinctrows() : tables[t].rowcount()));
      result.exact = result.exact && group.size() == 1;
      total = cap(total * most);
      continue;
    }
    // A tree of the group's links, grown from its first table in the
    // order the tables are met; a link to a table met already is left out,
    // and the count is then as many rows as there may be.
    std::vector<link> links(tables.size());
    std::vector<size_t> met{group.front()};
    std::vector<bool> in(tables.size(), false);
    in[group.front()] = true;
    for (size_t i = 0; i < met.size(); ++i) {
      const size_t t = met[i];
      for (const auto& [other, e] : equalities[t]) {
        const auto& [a, b] = plan.equal[e];
        const columnref& mine = a.table == t ? a : b;
        const columnref& theirs = a.table == t ? b : a;
        if (!in[other]) {
          in[other] = true;
          met.push_back(other);
          links[other].parent = t;
        }
        if (links[other].parent == t) {
          links[other].mine.push_back(theirs.index);
          links[other].theirs.push_back(mine.index);
        } else if (links[t].parent != other) {
          result.exact = false;
        }
      }
    }
    // From the leaves up: each row's count is the product of the counts its
    // children give its values; a table hands its parent the sum of its
    // rows' counts by the values they join it on.
    std::vector<std::unordered_map<std::string, count>> given(tables.size());
    std::vector<std::vector<size_t>> children(tables.size());
    for (size_t t : met)
      if (links[t].parent != SIZE_MAX) children[links[t].parent].push_back(t);
    count groupcount = 0;
    std::string key;
    for (size_t i = met.size(); i-- > 0;) {
      const size_t t = met[i];
      const table& rows = tables[t];
      const size_t width = rows.getname().size();
      for (size_t r = 0; r < rows.getlines().size(); ++r) {
        const rowref row = rows.getline(static_cast<long>(r));
        if (row.size() < width) continue;
        // A table's rows are in canonical order: one that repeats the row
        // before once cut counts once.
        if (r > 0 && repeatscut(rows.getline(static_cast<long>(r - 1)), row, width)) continue;
        count n = 1;
        for (size_t c : children[t]) {
          keyof(key, row, links[c].theirs);
          const auto found = given[c].find(key);
          n = found == given[c].end() ? 0 : cap(n * found->second);
          if (n == 0) break;
        }
        if (links[t].parent == SIZE_MAX) {
          groupcount = cap(groupcount + n);
        } else if (n > 0) {
          keyof(key, row, links[t].mine);
          count& sum = given[t][key];
          sum = cap(sum + n);
        }
      }
      for (size_t c : children[t]) given[c] = {};
    }
    total = cap(total * groupcount);
  }
  result.toomany = total == toomany;
  result.rows = result.toomany ? UINT64_MAX : static_cast<uint64_t>(total);
  return result;
}

void checkresult(const joinplan& plan, const std::vector<table>& tables, bool whole) {
  if (!mayoverflow(plan, tables)) return;
  const resultcount count = countresult(plan, tables);
  if (!count.exact) return;
  if (count.toomany || (!whole && count.rows > mostwritable(plan))) throw toobig(plan);
  checkwritable(count.rows, plan);
}
