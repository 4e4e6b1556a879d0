#include "join/stepchain.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "join/evaluate.h"
#include "join/partition.h"
#include "join/resultcount.h"

bool stepchain::suits(const joinplan& plan, const std::vector<table>& tables,
                      const budget& memory) {
  if (plan.how != strategy::inparts || tables.size() < 3) return false;
  // Each table after the first is linked to one before it.
  std::vector<bool> linked(tables.size(), false);
  for (const equality& e : plan.equal) {
    const size_t a = e.first.table, b = e.second.table;
    linked[std::max(a, b)] = linked[std::max(a, b)] || a != b;
  }
  for (size_t t = 1; t < tables.size(); ++t)
    if (!linked[t]) return false;
  return !partitionedchain::splitsonce(plan, tables, memory);
}

stepchain::stepchain(const joinplan& plan, std::vector<table>& tables, const joinoptions& options,
                     const budget& memory, size_t threads)
    : tableresult(memory, threads), memory(memory), threads(threads) {
  checkresult(plan, tables);
  result = step(tables[0], tables[1], options);
  for (size_t k = 2; k < tables.size(); ++k) {
    table sofar = std::move(result);
    result = step(sofar, tables[k], options);
  }
  ranas(strategy::inparts,
        "tables spilled, and no class of equal columns leaves the others small enough to hold "
        "whole: the chain is joined a table at a time, each step as its tables' sizes need");
}

table stepchain::step(table& left, table& right, const joinoptions& options) {
  lentpair pair(left, right);
  const joinplan plan = planjoin(pair.tables, options);
  table next = made("result", plan.name, plan.sch);
  {
    const std::unique_ptr<evaluator> joined = evaluate(plan, pair.tables, memory, threads);
    joined->eachrow([&](const rowvalues& row) { next.addrow(row); });
  }
  next.canonicalize(threads);
  next.copyintoorder(threads);
  return next;
}
