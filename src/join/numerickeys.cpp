#include "join/numerickeys.h"

#include <algorithm>
#include <utility>

#include "join/evaluate.h"
#include "join/outerjoin.h"
#include "read/valuenotes.h"
#include "write/blockwriter.h"

std::string plaininteger(std::string_view v) {
  if (!isinteger(v)) return std::string(v);
  const bool negative = v[0] == '-';
  if (v[0] == '-' || v[0] == '+') v.remove_prefix(1);
  const size_t first = std::min(v.find_first_not_of('0'), v.size() - 1);
  v.remove_prefix(first);
  return (negative && v != "0" ? "-" : "") + std::string(v);
}

namespace {

// Of each table, the int columns the chain pairs, in order.
std::vector<std::vector<size_t>> numerickeys(const joinplan& plan,
                                             const std::vector<table>& tables) {
  std::vector<std::vector<size_t>> keys(tables.size());
  for (const equality& e : plan.equal)
    for (const columnref& c : {e.first, e.second})
      if (tables[c.table].getsch()[c.index] <= 0) keys[c.table].push_back(c.index);
  for (std::vector<size_t>& k : keys) {
    std::sort(k.begin(), k.end());
    k.erase(std::unique(k.begin(), k.end()), k.end());
  }
  return keys;
}

}  // namespace

numericchain::numericchain(const std::vector<table>& tables, const joinplan& plan,
                           const joinoptions& options, const budget& memory,
                           const std::string& tempdir, bool explaining, unmatchedrows* unmatched)
    : tableresult(memory, tempdir) {
  const std::vector<std::vector<size_t>> keys = numerickeys(plan, tables);
  // Names for the columns of the keys' own text that no table has, one a
  // column, so that they pair nothing, not even each other.
  const auto own = [&](size_t t, size_t k) {
    return unusedname(tables, "\x02" + std::to_string(t) + "." + std::to_string(k), '\x02');
  };

  // The copies: each key written plainly, its own text in a column after
  // the table's.
  std::vector<table> plain;
  for (size_t t = 0; t < tables.size(); ++t) {
    std::vector<std::string> name = tables[t].getname();
    std::vector<int32_t> sch = tables[t].getsch();
    const size_t width = name.size();
    for (size_t k = 0; k < keys[t].size(); ++k) {
      name.push_back(own(t, k));
      sch.push_back(0);
    }
    plain.push_back(made(tables[t].gettablename(), name, sch));
    std::vector<std::string> values;
    tables[t].forrows(
        [&](rowref r) {
          values.clear();
          // A row too short to join is kept as it is.
          if (r.size() < width) {
            for (size_t j = 0; j < r.size(); ++j) values.emplace_back(r[j]);
            plain.back().addrow(values);
            return;
          }
          for (size_t j = 0; j < width; ++j) values.emplace_back(r[j]);
          for (size_t c : keys[t]) {
            values.push_back(values[c]);
            values[c] = plaininteger(values[c]);
          }
          plain.back().addrow(values);
        },
        false);
    plain.back().canonicalize(memory.threads);
    plain.back().copyintoorder(memory.threads);
  }

  joinplan plainplan = planjoin(plain, options);
  // The rows in no result row, for --unmatched and --explain.
  const bool keeping = unmatched || explaining;
  unmatchedrows lone;
  if (keeping)
    for (const table& t : plain) lone.push_back(made(t.gettablename(), t.getname(), t.getsch()));
  std::unique_ptr<evaluator> joined;
  if (options.keep != outer::none)
    joined =
        std::make_unique<outerchain>(plain, options, memory, tempdir, keeping ? &lone : nullptr);
  else
    joined = evaluate(plainplan, plain, memory, tempdir, explaining, keeping ? &lone : nullptr);
  ranas(joined->how(), joined->why() + "; integer keys compared as numbers");

  // Where each result column's text is: its own column in the result of
  // the copies, or, for a paired key, that of the own texts of its class,
  // the first a row has (a row kept from a later table alone by a full
  // join lacks the earlier ones).
  const auto at = [&](size_t table, size_t index) {
    for (size_t c = 0; c < plainplan.source.size(); ++c)
      if (plainplan.source[c].table == table && plainplan.source[c].index == index) return c;
    return plainplan.source.size();
  };
  std::vector<std::vector<size_t>> textof(plan.name.size());
  for (size_t c = 0; c < plan.name.size(); ++c) {
    const columnref& from = plan.source[c];
    const auto key = std::find(keys[from.table].begin(), keys[from.table].end(), from.index);
    if (key == keys[from.table].end()) {
      textof[c].push_back(at(from.table, from.index));
      continue;
    }
    for (const std::vector<columnref>& members : plan.classes) {
      if (std::none_of(members.begin(), members.end(), [&](const columnref& m) {
            return m.table == from.table && m.index == from.index;
          }))
        continue;
      for (const columnref& m : members) {
        const auto k = std::find(keys[m.table].begin(), keys[m.table].end(), m.index);
        textof[c].push_back(at(m.table, tables[m.table].getname().size() +
                                            static_cast<size_t>(k - keys[m.table].begin())));
      }
    }
  }
  result = made("result", plan.name, plan.sch);
  rowvalues values(plan.name.size());
  joined->eachrow([&](const rowvalues& row) {
    for (size_t c = 0; c < textof.size(); ++c) {
      values[c] = std::string_view();
      for (size_t from : textof[c])
        if (from < row.size() && !row[from].empty()) {
          values[c] = row[from];
          break;
        }
    }
    result.addrow(values);
  });
  if (const joinfacts* facts = joined->facts()) seen = *facts;
  if (keeping) {
    // The rows in no result row with their own text; the first few as
    // --explain shows them.
    if (seen) {
      seen->unmatched.clear();
      seen->firstunmatched.clear();
    }
    for (size_t t = 0; t < tables.size(); ++t) {
      lone[t].canonicalize(memory.threads);
      unmatchedtally found(seen ? &*seen : nullptr, t, tables[t].getsch(),
                           unmatched ? &(*unmatched)[t] : nullptr);
      const size_t width = tables[t].getname().size();
      std::vector<std::string_view> original;
      lone[t].forrows([&](rowref r) {
        original.clear();
        for (size_t j = 0; j < r.size() && j < width; ++j) original.push_back(r[j]);
        if (r.size() > width)
          for (size_t k = 0; k < keys[t].size(); ++k) original[keys[t][k]] = r[width + k];
        found.add(original);
      });
    }
  }
  result.canonicalize(memory.threads);
}
