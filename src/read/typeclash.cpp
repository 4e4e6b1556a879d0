#include "read/typeclash.h"

#include <algorithm>
#include <functional>
#include <map>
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

void typeclashes::add(const table& t, long line, std::vector<warning>& warnings) {
  const size_t index = names.size();
  names.push_back(keep(t.gettablename()));
  const std::vector<std::string>& name = t.getname();
  const std::vector<int32_t>& sch = t.getsch();
  size_t clashes = 0, warned = 0;
  for (size_t k = 0; k < name.size(); ++k) {
    named& n = entry(name[k]);
    // A name the table holds twice is looked at once, with its first code;
    // until the table's own entry is added, the name's entries are those of
    // earlier tables.
    if (n.last != index && n.tables > 0) {
      const auto same = entryof(n.bytype, sch[k]);
      // The tables with the name less those with the name and the type
      // code: a table is counted once however many columns of the name it
      // has.
      const size_t others = n.tables - (same == n.bytype.end() ? 0 : same->second.size());
      const auto joins = [&](size_t table) {
        return same != n.bytype.end() &&
               std::binary_search(same->second.begin(), same->second.end(), table);
      };
      std::map<size_t, int32_t> shown;  // the earlier tables warned of, and their code
      for (const auto& [code, tables] : n.bytype) {
        if (code == sch[k]) continue;
        for (size_t table : tables) {
          if (warned + shown.size() >= shownclashes) break;
          if (!joins(table)) shown.emplace(table, code);
        }
      }
      for (const auto& [table, code] : shown)
        warnings.push_back({line, "column " + shownname(name[k]) + " of table " +
                                      shownname(t.gettablename()) + " is " + declaredtype(sch[k]) +
                                      ", but " + declaredtype(code) + " in table " +
                                      shownname(names[table]) + ": they do not join"});
      warned += shown.size();
      clashes += others;
    }
    if (n.last != index) ++n.tables;
    n.last = index;
    auto same = entryof(n.bytype, sch[k]);
    if (same == n.bytype.end()) same = n.bytype.insert(same, {sch[k], {}});
    std::pmr::vector<size_t>& tables = same->second;
    if (tables.empty() || tables.back() != index) tables.push_back(index);
  }
  if (clashes > warned)
    warnings.push_back(
        {line, std::to_string(clashes - warned) +
                   (clashes - warned == 1 ? " more column of table " : " more columns of table ") +
                   shownname(t.gettablename()) + (clashes - warned == 1 ? " has" : " have") +
                   " the name of a column of an earlier table but another type, and do" +
                   (clashes - warned == 1 ? "es" : "") + " not join it"});
}

std::string_view typeclashes::keep(std::string_view text) {
  char* const copy = static_cast<char*>(arena.allocate(text.size(), 1));
  std::copy(text.begin(), text.end(), copy);
  return {copy, text.size()};
}

typeclashes::named& typeclashes::entry(std::string_view name) {
  const uint64_t h = std::hash<std::string_view>()(name);
  const size_t found = byname.find(h, [&](size_t e) { return columns[e].name == name; });
  if (found != hashedindex::none) return columns[found];
  byname.add(h, columns.size());
  return columns.emplace_back(keep(name), &arena);
}
