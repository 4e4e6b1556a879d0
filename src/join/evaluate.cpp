#include "join/evaluate.h"

#include "join/chain.h"
#include "join/mergejoin.h"
#include "join/partition.h"

std::unique_ptr<evaluator> evaluate(joinplan& plan, std::vector<table>& tables,
                                    const budget& memory, size_t threads, bool explaining,
                                    unmatchedrows* unmatched) {
  const bool held = plan.how == strategy::inmemory;
  // The rows in no result row are found where the facts are counted.
  explaining = explaining || unmatched;
  switch (plan.how) {
    case strategy::single:
      return nullptr;
    case strategy::merging:
      return std::make_unique<mergejoin>(plan, tables, memory, unmatched);
    case strategy::inparts:
      if (std::unique_ptr<partitionedchain> parts =
              partitionedchain::evaluate(plan, tables, memory, threads, explaining, unmatched))
        return parts;
      plan.how = strategy::inmemory;
      plan.why =
          "tables spilled, but no class of equal columns splits them into parts that fit the "
          "budget: they are merged back into memory";
      [[fallthrough]];
    case strategy::inmemory:
      for (table& t : tables) t.unspill();
      // The plan's order is the one for the tables' rows where they were
      // all held from the start; tables merged back into memory hold each
      // row once, and may hold fewer.
      auto chain = std::make_unique<chainresult>(plan, tables, threads, SIZE_MAX, explaining,
                                                 held ? &plan.groups : nullptr);
      if (unmatched) chain->addunmatched(*unmatched);
      return chain;
  }
  return nullptr;
}
