#include "join/stepchain.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "base/progress.h"
#include "join/evaluate.h"
#include "join/partition.h"
#include "join/resultcount.h"
#include "rows/canonicalorder.h"

namespace {

// The column of the result that holds column c of a table: the one it
// comes from, or, where it is paired with a column of a table before it
// (or before it in its table), the one that holds that column.
size_t resultcolumn(const joinplan& plan, columnref c) {
  const auto same = [](const columnref& a, const columnref& b) {
    return a.table == b.table && a.index == b.index;
  };
  for (;;) {
    for (size_t at = 0; at < plan.source.size(); ++at)
      if (same(plan.source[at], c)) return at;
    const auto paired = std::find_if(plan.equal.begin(), plan.equal.end(),
                                     [&](const equality& e) { return same(e.second, c); });
    if (paired == plan.equal.end()) return SIZE_MAX;  // not reached: every column is held
    c = paired->first;
  }
}

}  // namespace

bool stepchain::suits(const joinplan& plan, const std::vector<table>& tables, const budget& memory,
                      bool explaining) {
  if (plan.how != strategy::inparts || tables.size() < 3) return false;
  // Each table after the first is linked to one before it.
  std::vector<bool> linked(tables.size(), false);
  for (const equality& e : plan.equal) {
    const size_t a = e.first.table, b = e.second.table;
    linked[std::max(a, b)] = linked[std::max(a, b)] || a != b;
  }
  for (size_t t = 1; t < tables.size(); ++t)
    if (!linked[t]) return false;
  if (explaining)
    for (size_t k = 0; k < plan.groups.front().size(); ++k)
      if (plan.groups.front()[k] != k) return false;
  return !partitionedchain::splitsonce(plan, tables, memory);
}

stepchain::stepchain(const joinplan& plan, std::vector<table>& tables, const joinoptions& options,
                     const budget& memory, const std::string& tempdir, bool explaining,
                     unmatchedrows* unmatched)
    : tableresult(memory, tempdir), memory(memory), tempdir(tempdir), explaining(explaining) {
  checkresult(plan, tables);
  seen.steps.emplace_back();
  std::vector<columnref> origin;
  for (size_t j = 0; j < tables[0].getname().size(); ++j) origin.push_back({0, j});
  const auto following = [&](size_t k) { return k + 1 < tables.size() ? &tables[k + 1] : nullptr; };
  std::atomic<uint64_t> steps{0};
  const stagepart shown("step", &steps, tables.size() - 1);
  result = step(plan, tables[0], origin, tables[1], 1, following(1), options);
  for (size_t k = 2; k < tables.size(); ++k) {
    steps = k - 1;
    table sofar = std::move(result);
    result = step(plan, sofar, origin, tables[k], k, following(k), options);
  }
  if (explaining) count(plan, tables, unmatched);
  ranas(strategy::inparts,
        "tables spilled, and no class of equal columns leaves the others small enough to hold "
        "whole: the chain is joined a table at a time, each step as its tables' sizes need");
}

table stepchain::step(const joinplan& whole, table& left, std::vector<columnref>& origin,
                      table& right, size_t index, const table* following,
                      const joinoptions& options) {
  lentpair pair(left, right);
  const joinplan plan = planjoin(pair.tables, options);
  // The column of a table each column of this join holds, and the column
  // of the whole result that holds it.
  std::vector<columnref> sources;
  std::vector<size_t> held;
  for (const columnref& c : plan.source) {
    sources.push_back(c.table == 0 ? origin[c.index] : columnref{index, c.index});
    held.push_back(resultcolumn(whole, sources.back()));
  }
  // The order of the columns made: from[i] is the column of this join
  // that column i of the table made is.
  std::vector<size_t> from;
  const auto take = [&](size_t at) {
    const auto c = static_cast<size_t>(std::find(held.begin(), held.end(), at) - held.begin());
    if (c < held.size() && std::find(from.begin(), from.end(), c) == from.end()) from.push_back(c);
  };
  if (!following) {
    for (size_t at = 0; at < whole.name.size(); ++at) take(at);
  } else {
    for (size_t j = 0; j < following->getname().size(); ++j)
      take(resultcolumn(whole, {index + 1, j}));
    for (size_t at : held) take(at);
  }
  std::vector<std::string> name;
  std::vector<int32_t> sch;
  origin.clear();
  for (size_t c : from) {
    name.push_back(plan.name[c]);
    sch.push_back(plan.sch[c]);
    origin.push_back(sources[c]);
  }
  table next = made("result", name, sch);
  {
    const std::unique_ptr<evaluator> joined = evaluate(plan, pair.tables, memory, tempdir);
    rowvalues values(from.size());
    joined->eachrow([&](const rowvalues& row) {
      for (size_t i = 0; i < from.size(); ++i) values[i] = row[from[i]];
      next.addrow(values);
    });
  }
  next.canonicalize(memory.threads);
  seen.steps.front().push_back(next.distinctrows());
  next.copyintoorder(memory.threads);
  return next;
}

void stepchain::count(const joinplan& plan, const std::vector<table>& tables,
                      unmatchedrows* unmatched) {
  // The first step holds the first table's rows that can join, rows that
  // differ only past its columns as one.
  const table& first = tables.front();
  const size_t width = first.getname().size();
  uint64_t rows = 0;
  std::string last;
  first.forrows([&](rowref r) {
    if (r.size() < width || (!last.empty() && samecut(rowref(last.data()), r, width))) return;
    ++rows;
    last.clear();
    appendcut(last, r, width);
  });
  seen.steps.front().insert(seen.steps.front().begin(), rows);
  // A table's rows take part where their values in its columns are those
  // of a result row.
  for (size_t t = 0; t < tables.size(); ++t) {
    const table& of = tables[t];
    std::vector<size_t> columns;
    for (size_t j = 0; j < of.getname().size(); ++j) columns.push_back(resultcolumn(plan, {t, j}));
    table taking = made(of.gettablename(), of.getname(), of.getsch());
    rowvalues values(columns.size());
    result.forrows(
        [&](rowref r) {
          for (size_t j = 0; j < columns.size(); ++j) values[j] = r[columns[j]];
          taking.addrow(values);
        },
        false);
    taking.canonicalize(memory.threads);
    countunmatched(of, {}, taking, memory, seen, unmatched ? &(*unmatched)[t] : nullptr);
  }
}
