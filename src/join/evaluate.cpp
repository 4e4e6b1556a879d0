#include "join/evaluate.h"

#include "join/chain.h"
#include "join/mergejoin.h"
#include "join/partition.h"

namespace {

// The chain joined in memory, its tables held, holding no more than
// `mostrows` joined rows (chainresult); nothing where it would hold more.
std::unique_ptr<evaluator> inmemory(const joinplan& plan, const std::vector<table>& tables,
                                    size_t threads, size_t mostrows, bool explaining,
                                    unmatchedrows* unmatched) {
  auto chain = std::make_unique<chainresult>(plan, tables, threads, mostrows, explaining);
  if (chain->outgrew()) return nullptr;
  if (unmatched) chain->addunmatched(*unmatched);
  return chain;
}

}  // namespace

std::unique_ptr<evaluator> evaluate(const joinplan& plan, std::vector<table>& tables,
                                    const budget& memory, const std::string& tempdir,
                                    bool explaining, unmatchedrows* unmatched) {
  // The rows in no result row are found where the facts are counted.
  explaining = explaining || unmatched;
  std::unique_ptr<evaluator> result;
  switch (plan.how) {
    case strategy::single:
      return nullptr;
    case strategy::merging:
      result = std::make_unique<mergejoin>(plan, tables, memory, tempdir, unmatched, explaining);
      break;
    case strategy::inparts:
      result = partitionedchain::evaluate(plan, tables, memory, tempdir, explaining, unmatched);
      if (result) break;
      for (table& t : tables) t.unspill();
      result = inmemory(plan, tables, memory.threads, budget::unlimited, explaining, unmatched);
      result->ranas(strategy::inmemory,
                    "tables spilled, but no class of equal columns splits them into parts that "
                    "fit the budget: they are merged back into memory");
      return result;
    case strategy::inmemory:
      result = inmemory(plan, tables, memory.threads, memory.mostjoinedrows(tables.size()),
                        explaining, unmatched);
      if (result) break;
      // The joined rows pass their share of the budget: they are joined in
      // parts, which refuse a result too large to write (checkresult()),
      // halve a join until it fits and write its rows to temporary files.
      result = partitionedchain::evaluate(plan, tables, memory, tempdir, explaining, unmatched);
      result->ranas(strategy::inparts,
                    "every table is held in memory, but the joined rows pass the budget: they "
                    "are joined in parts and written to temporary files");
      return result;
  }
  result->ranas(plan.how, plan.why);
  return result;
}
