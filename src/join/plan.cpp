#include "join/plan.h"

#include <algorithm>
#include <functional>
#include <queue>

#include "base/shown.h"
#include "join/columnindex.h"

namespace {

// The result's columns and the equalities, read off the schemas.
void readchain(const std::vector<table>& tables, const joinoptions& options, joinplan& plan) {
  const auto pairs = [&](const std::string& name) {
    return !options.on ||
           std::find(options.on->begin(), options.on->end(), name) != options.on->end();
  };
  // The result has at most the tables' columns: its lists are made once,
  // not copied as they grow, which for a chain of many tables is pages
  // taken anew each time.
  size_t most = 0;
  for (const table& t : tables) most += t.getname().size();
  plan.name.reserve(most);
  plan.sch.reserve(most);
  plan.source.reserve(most);
  columnindex columns(plan.name, plan.sch);  // the result's columns so far
  columns.reserve(most);
  std::vector<size_t> kept;  // of a table's columns, those that pair with none
  for (size_t t = 0; t < tables.size(); ++t) {
    const std::vector<std::string>& name = tables[t].getname();
    const std::vector<int32_t>& sch = tables[t].getsch();
    kept.clear();
    for (size_t k = 0; k < name.size(); ++k) {
      bool paired = false;
      if (pairs(name[k]))
        columns.each(name[k], sch[k], [&](size_t i) {
          plan.equal.push_back({plan.source[i], {t, k}});
          paired = true;
        });
      if (!paired) kept.push_back(k);
    }
    for (size_t k : kept) {
      plan.name.push_back(name[k]);
      plan.sch.push_back(sch[k]);
      plan.source.push_back({t, k});
      columns.add();
    }
  }
}

std::vector<std::vector<columnref>> equalclasses(const std::vector<table>& tables,
                                                 const bigvector<equality>& equal) {
  // Union-find over the columns of all tables, numbered table by table.
  bigvector<size_t> first(tables.size() + 1, 0);
  for (size_t t = 0; t < tables.size(); ++t) first[t + 1] = first[t] + tables[t].getname().size();
  bigvector<size_t> parent(first.back());
  for (size_t c = 0; c < parent.size(); ++c) parent[c] = c;
  const auto root = [&](size_t c) {
    while (parent[c] != c) c = parent[c] = parent[parent[c]];
    return c;
  };
  for (const auto& [a, b] : equal)
    parent[root(first[a.table] + a.index)] = root(first[b.table] + b.index);
  // Each class's columns as met; a class only lists the tables it holds,
  // so that a path of many tables costs what its columns cost, not their
  // square.
  constexpr size_t none = SIZE_MAX;
  bigvector<size_t> place(parent.size(), none);    // of a class, by its root
  std::vector<bool> listed(parent.size(), false);  // by column
  std::vector<std::vector<columnref>> classes;
  for (const auto& [a, b] : equal) {
    for (const columnref& c : {a, b}) {
      const size_t column = first[c.table] + c.index;
      if (listed[column]) continue;
      listed[column] = true;
      size_t& at = place[root(column)];
      if (at == none) {
        at = classes.size();
        classes.emplace_back();
      }
      classes[at].push_back(c);
    }
  }
  // Then by table, the first met of each (a table may hold a name twice).
  const auto bytable = [](const columnref& x, const columnref& y) { return x.table < y.table; };
  const auto sametable = [](const columnref& x, const columnref& y) { return x.table == y.table; };
  for (std::vector<columnref>& c : classes) {
    std::stable_sort(c.begin(), c.end(), bytable);
    c.erase(std::unique(c.begin(), c.end(), sametable), c.end());
  }
  return classes;
}

std::optional<size_t> prefixof(size_t tables, const bigvector<equality>& equal) {
  if (tables < 2) return std::nullopt;
  const size_t width = equal.size() / (tables - 1);
  // Every equality pairs a column of the first table with the column in
  // the same place of a later one, within the prefix; then each later table
  // takes part in `width` of them, one for each column of the prefix.
  bigvector<size_t> pairs(tables, 0);
  for (const auto& [a, b] : equal) {
    if (a.table != 0 || a.index != b.index || b.index >= width) return std::nullopt;
    ++pairs[b.table];
  }
  for (size_t t = 1; t < tables; ++t)
    if (pairs[t] != width) return std::nullopt;
  return width;
}

}  // namespace

std::vector<std::vector<size_t>> joinorder(const bigvector<equality>& equal, size_t n,
                                           const std::function<size_t(size_t)>& rows) {
  bigvector<std::pair<size_t, size_t>> links;
  links.reserve(2 * equal.size());
  for (const auto& [a, b] : equal) {
    links.emplace_back(a.table, b.table);
    links.emplace_back(b.table, a.table);
  }
  const indexlists linkedto(n, links);
  std::vector<bool> done(n, false), queued(n, false);
  std::vector<std::vector<size_t>> groups;
  // The tables linked to those joined so far: those whose rows were asked
  // for, fewest (then first) on top, and those met since. A table is asked
  // for its rows only when it competes with another to be joined next.
  using candidate = std::pair<size_t, size_t>;  // row count and table
  std::priority_queue<candidate, bigvector<candidate>, std::greater<candidate>> next;
  std::vector<size_t> met;
  for (size_t start = 0; start < n; ++start) {
    if (done[start]) continue;
    std::vector<size_t> group;
    for (size_t t = start;;) {
      done[t] = true;
      group.push_back(t);
      for (size_t o : linkedto[t])
        if (!done[o] && !queued[o]) {
          queued[o] = true;
          met.push_back(o);
        }
      if (next.empty() && met.size() == 1) {
        t = met.back();
      } else {
        for (size_t o : met) next.push({rows(o), o});
        if (next.empty()) break;
        t = next.top().second;
        next.pop();
      }
      met.clear();
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

keynotshared::keynotshared(const std::string& name)
    : std::runtime_error("--on names '" + shown(name) + "', which no two tables share"),
      name(name) {}

void checkkeys(const joinplan& plan, const std::vector<table>& tables, const joinoptions& options) {
  if (options.on)
    for (const std::string& name : *options.on)
      if (std::none_of(plan.equal.begin(), plan.equal.end(), [&](const equality& e) {
            return tables[e.first.table].getname()[e.first.index] == name;
          }))
        throw keynotshared(name);
}

joinplan planjoin(const std::vector<table>& tables, const joinoptions& options) {
  joinplan plan;
  readchain(tables, options, plan);
  bigvector<std::pair<size_t, size_t>> touching;  // tables and the equalities on them
  touching.reserve(2 * plan.equal.size());
  for (size_t e = 0; e < plan.equal.size(); ++e) {
    touching.emplace_back(plan.equal[e].first.table, e);
    touching.emplace_back(plan.equal[e].second.table, e);
  }
  plan.touching = indexlists(tables.size(), touching);
  plan.classes = equalclasses(tables, plan.equal);
  plan.groups =
      joinorder(plan.equal, tables.size(), [&](size_t t) { return tables[t].distinctrows(); });
  plan.sharedprefix = prefixof(tables.size(), plan.equal);
  if (tables.size() < 2) {
    plan.how = strategy::single;
    plan.why = "one table: nothing to join";
  } else if (std::none_of(tables.begin(), tables.end(),
                          [](const table& t) { return t.spilled(); })) {
    plan.how = strategy::inmemory;
    plan.why = "every table is held in memory";
  } else if (plan.sharedprefix) {
    plan.how = strategy::merging;
    plan.why = "tables spilled, and all begin with the columns they join on";
  } else {
    plan.how = strategy::inparts;
    plan.why = "tables spilled, and they do not all begin with the columns they join on";
  }
  return plan;
}

std::vector<long> classcolumns(const std::vector<columnref>& equalclass, size_t tables) {
  std::vector<long> columns(tables, -1);
  for (const columnref& c : equalclass) columns[c.table] = static_cast<long>(c.index);
  return columns;
}

table resultcolumns(const joinplan& plan) { return table("result", plan.name, plan.sch); }
