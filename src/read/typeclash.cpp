#include "read/typeclash.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/shown.h"
#include "base/typecode.h"

namespace {

// How many clashes a table warns of one by one.
constexpr size_t shownclashes = 10;

// The entry of a type code among those of a name, or their end.
template <class Bytype>
auto entryof(Bytype& bytype, int32_t code) {
  return std::find_if(bytype.begin(), bytype.end(), [&](const auto& c) { return c.first == code; });
}

}  // namespace

void typeclashes::add(const table& t, long line, input& in) {
  const size_t index = names.size();
  names.push_back(t.gettablename());
  const std::vector<std::string>& name = t.getname();
  const std::vector<int32_t>& sch = t.getsch();
  // A name the table holds twice is looked at once, with its first code.
  std::vector<bool> first(name.size());
  std::unordered_set<std::string_view> met;
  for (size_t k = 0; k < name.size(); ++k) first[k] = met.insert(name[k]).second;
  size_t clashes = 0, warned = 0;
  for (size_t k = 0; k < name.size(); ++k) {
    const auto found = columns.find(name[k]);
    if (!first[k] || found == columns.end()) continue;
    const named& earlier = found->second;
    const auto same = entryof(earlier.bytype, sch[k]);
    // The tables with the name less those with the name and the type code:
    // a table is counted once however many columns of the name it has.
    const size_t others = earlier.tables - (same == earlier.bytype.end() ? 0 : same->second.size());
    if (others == 0) continue;
    const auto joins = [&](size_t table) {
      return same != earlier.bytype.end() &&
             std::binary_search(same->second.begin(), same->second.end(), table);
    };
    std::map<size_t, int32_t> shown;  // the earlier tables warned of, and their code
    for (const auto& [code, tables] : earlier.bytype) {
      if (code == sch[k]) continue;
      for (size_t table : tables) {
        if (warned + shown.size() >= shownclashes) break;
        if (!joins(table)) shown.emplace(table, code);
      }
    }
    for (const auto& [table, code] : shown)
      in.warn(line, "column " + shownname(name[k]) + " of table " + shownname(t.gettablename()) +
                        " is " + typetext(sch[k]) + ", but " + typetext(code) + " in table " +
                        shownname(names[table]) + ": they do not join");
    warned += shown.size();
    clashes += others;
  }
  if (clashes > warned)
    in.warn(line, std::to_string(clashes - warned) + " more columns of table " +
                      shownname(t.gettablename()) +
                      " have the name of a column of an earlier table but another type, and do "
                      "not join it");
  for (size_t k = 0; k < name.size(); ++k) {
    named& n = columns[name[k]];
    if (first[k]) ++n.tables;
    auto same = entryof(n.bytype, sch[k]);
    if (same == n.bytype.end()) same = n.bytype.insert(same, {sch[k], {}});
    std::vector<size_t>& tables = same->second;
    if (tables.empty() || tables.back() != index) tables.push_back(index);
  }
}
