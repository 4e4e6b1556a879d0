#ifndef NATJOIN_JOIN_CHAIN_H
#define NATJOIN_JOIN_CHAIN_H

#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "join/evaluator.h"
#include "join/plan.h"
#include "rows/runs.h"
#include "rows/table.h"

// The natural join of two or more tables taken from left to right, named
// "result": the table join(join(t0, t1), t2) and so on would give, with the
// same columns and rows, worked out in full and put in canonical order. The
// tables must outlive it and stay unchanged.
//
// The chain is not evaluated step by step. The equalities its joins impose
// are read off the schemas first; tables linked by one are hash-joined,
// smallest first, holding rows by reference, and a product is taken only
// between groups of tables that nothing links. Time and memory so grow with
// the tables and the result, not with the intermediate products of the
// chain. Rows with fewer values than their table has columns take no part.
// A chain without equalities is a product, which is not held at all: it is
// written as it is produced, in an order that is already canonical.
class chainresult : public evaluator {
 public:
  // Evaluates the chain `plan` describes, over the tables it was made for
  // or tables with their schemas (parts of them), sorting its rows on up
  // to `threads` threads. Where more than `mostrows` rows would be held at
  // once (the result's, or those of the tables joined so far), it stops and
  // holds none (outgrew()). Throws resulttoobig when the result is a
  // product with more rows than 64 bits count. The plan must outlive it.
  // When `explaining`, it keeps what it saw (facts()). The tables linked by
  // equalities are joined in the plan's groups and order.
  chainresult(const joinplan& plan, const std::vector<table>& tables, size_t threads = 1,
              size_t mostrows = SIZE_MAX, bool explaining = false);
  chainresult(chainresult&&) noexcept;
  ~chainresult() override;

  uint64_t print(std::ostream& out, size_t threads = 1,
                 textform form = textform::native) const override;
  void eachrow(const std::function<void(const rowvalues&)>& each) const override;
  std::optional<resultsize> size() const override;
  std::optional<uint64_t> textbytes(textform form) const override;
  const joinfacts* facts() const override;

  // Adds to `into` the rows of each table that take part in no result row,
  // as facts() marks them: of a chain made explaining.
  void addunmatched(unmatchedrows& into) const;

  // Appends the result's rows, in canonical order, to a temporary file,
  // put into records on up to `threads` threads.
  void appendrows(spillfile& into, size_t threads = 1) const;

  // Whether the joined rows outgrew `mostrows`: the join holds no rows,
  // and is to be made in smaller parts.
  bool outgrew() const { return outgrown; }

 private:
  template <class Put>
  void printproduct(Put put) const;

  struct evaluated;
  std::unique_ptr<evaluated> result;
  bool outgrown = false;
};

#endif
