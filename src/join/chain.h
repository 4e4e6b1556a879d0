#ifndef NATJOIN_JOIN_CHAIN_H
#define NATJOIN_JOIN_CHAIN_H

#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "base/budget.h"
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
// The columns that the chain's equalities make equal, in classes: for each
// class, the index of its column in each table, or -1 for a table without
// one. Every row of the result has one value in all columns of a class.
std::vector<std::vector<long>> equalcolumns(const std::vector<table>& tables);

// How many leading columns each of two or more tables shares with the
// others, in the same places, when the chain joins them on those columns
// and on no others: none for a product. Every table's canonical order is
// then an order of its join values, so that the join can be made by merging
// the tables (mergejoin.h).
std::optional<size_t> sharedprefix(const std::vector<table>& tables);

// A table named "result" with the columns of the chain's result, and no
// rows.
table resultcolumns(const std::vector<table>& tables);

// A join whose joined rows would pass a limit set on them.
struct resulttoolarge {};

class chainresult {
 public:
  // Evaluates the chain, sorting its rows on up to `threads` threads.
  // Throws resulttoolarge when more than `mostrows` rows would be held at
  // once: the result's, or those of the tables joined so far.
  explicit chainresult(const std::vector<table>& tables, size_t threads = 1,
                       size_t mostrows = SIZE_MAX);
  chainresult(chainresult&&) noexcept;
  ~chainresult();

  // Writes the block print() would write for that table.
  void print(std::ostream& out, size_t threads = 1) const;

  // Appends the result's rows, in canonical order, to a temporary file.
  void appendrows(spillfile& into) const;
  // The result's columns.
  const std::vector<std::string>& getname() const;
  const std::vector<int32_t>& getsch() const;

 private:
  template <class Put>
  void printproduct(Put put) const;

  struct evaluated;
  std::unique_ptr<evaluated> result;
};

#endif
