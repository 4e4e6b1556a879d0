#ifndef NATJOIN_JOIN_EVALUATOR_H
#define NATJOIN_JOIN_EVALUATOR_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/budget.h"
#include "join/plan.h"
#include "rows/table.h"
#include "write/textform.h"

// A result with more rows than 64 bits count: a product of groups of
// tables that share no column, found before any of it is written.
class resulttoobig : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The error for a product of groups of tables, given by their indices in
// `tables`, whose rows pass what 64 bits count.
resulttoobig toobig(const std::vector<table>& tables,
                    const std::vector<std::vector<size_t>>& groups);

// The error for a join with more rows than a file of the plan's columns
// can hold, whose exact count is not known: it names what a file can hold,
// the same however the join is evaluated (memory, threads, the parts it
// is split into).
resulttoobig toobig(const joinplan& plan);

// The most rows a result of the plan's columns can have and still go to a
// file: its text takes at least a byte a value (a comma or the line feed)
// and two more for each char column's quotes, and a file holds at most
// 2^63 - 1 bytes.
uint64_t mostwritable(const joinplan& plan);
// Throws resulttoobig where a result of exactly `rows` rows cannot go to a
// file, before any of it is written.
void checkwritable(uint64_t rows, const joinplan& plan);
// Whether the product of the rows `tables` read, which bounds the rows of
// any join of them, passes mostwritable(plan): only then need the result
// be counted before it is written.
bool mayoverflow(const joinplan& plan, const std::vector<table>& tables);

// The rows of a result, or, where not `exact`, as many as it may have, and
// about how many bytes its block takes.
struct resultsize {
  uint64_t rows, bytes;
  bool exact = true;
};

// What a join saw, for --explain: for each group of tables, the distinct
// rows of the join after each of its steps, in the plan's order, and
// for each table how many of its distinct rows take part in no row of the
// result, with the first few, in canonical order.
struct joinfacts {
  std::vector<std::vector<uint64_t>> steps;
  std::vector<uint64_t> unmatched;
  // The first few of them, as the report writes them.
  std::vector<std::vector<std::string>> firstunmatched;
  // For each table held, whether each of its rows takes part, where the
  // join saw its rows one by one (in memory).
  std::vector<std::vector<bool>> taking;
};

// Where an evaluation puts every row that takes part in no row of the
// result, for --unmatched: a table for each input table, of its columns, to
// which the rows are added as they are found, in no particular order.
using unmatchedrows = std::vector<table>;

// The rows of a table in no result row that --explain shows: the first
// few in canonical order.
constexpr size_t shownunmatched = 3;

// The rows of table `t` that take part in no result row, as a strategy
// finds them, in canonical order: each counted into `facts` and, the first
// shownunmatched of them, kept as the report writes them (where `facts` is
// given), and added to `into` (where given).
class unmatchedtally {
 public:
  unmatchedtally(joinfacts* facts, size_t t, const std::vector<int32_t>& sch, table* into)
      : facts(facts), t(t), sch(sch), into(into) {
    if (!facts) return;
    if (facts->unmatched.size() <= t) facts->unmatched.resize(t + 1, 0);
    if (facts->firstunmatched.size() <= t) facts->firstunmatched.resize(t + 1);
  }
  void add(rowref r);
  void add(const std::vector<std::string_view>& values);

 private:
  template <class Row>
  void tally(const Row& r);

  joinfacts* facts;
  size_t t;
  const std::vector<int32_t>& sch;
  table* into;
};

// Counts into `facts`, as the next table's entries of its unmatched and
// firstunmatched, the rows of `t` (canonical) that take part in no result
// row, and adds them to `unmatched`, where given. A row takes part where
// `marks` marks it, by its place in t, or where it has all of t's columns
// and its values in them are those of a row of `taking` (canonical, of t's
// columns); read through buffers within `memory`.
void countunmatched(const table& t, const std::vector<bool>& marks, const table& taking,
                    const budget& memory, joinfacts& facts, table* unmatched);

// A result row handed over one at a time: its values, valid during the
// call.
using rowvalues = std::vector<std::string_view>;

// Puts the values of `r`, any row with size() and operator[](j) giving a
// std::string_view, into `values`.
template <class Row>
const rowvalues& valuesof(const Row& r, rowvalues& values) {
  values.clear();
  for (size_t j = 0, n = r.size(); j < n; ++j) values.push_back(r[j]);
  return values;
}

// The join of a chain of tables as one of the strategies of plan.h
// evaluates it: what the report writes as its final block.
class evaluator {
 public:
  virtual ~evaluator() = default;
  // Writes the block of the result, named "result", in canonical order and
  // in `form`, on up to `threads` threads, and returns its number of rows.
  // Stream errors are left on `out`.
  virtual uint64_t print(std::ostream& out, size_t threads = 1,
                         textform form = textform::native) const = 0;
  // Calls each(row) for every row of the result, in the order print()
  // writes them.
  virtual void eachrow(const std::function<void(const rowvalues&)>& each) const = 0;
  // What the evaluation saw, where it counted it (joins in memory and by
  // merging, asked to).
  virtual const joinfacts* facts() const { return nullptr; }
  // The result's size, where it is known before it is written.
  virtual std::optional<resultsize> size() const { return std::nullopt; }
  // The bytes of the result's block in `form`, counted without writing
  // it, where the evaluation can count them (a join held in memory).
  virtual std::optional<uint64_t> textbytes(textform /*form*/) const { return std::nullopt; }

  // What the evaluation chose as it ran, in words, for --explain: nothing
  // where the strategy says it all.
  virtual std::string params() const { return {}; }

  // The strategy that ran, and why, in words: the plan's, or the one
  // evaluate() fell back to.
  strategy how() const { return ranhow; }
  const std::string& why() const { return ranwhy; }
  void ranas(strategy how, std::string why) {
    ranhow = how;
    ranwhy = std::move(why);
  }

 private:
  strategy ranhow = strategy::single;
  std::string ranwhy;
};

// An evaluation whose result is a table of its own, made in full before it
// is written (the outer joins, the join of integer keys): its block is that
// table's.
class tableresult : public evaluator {
 public:
  uint64_t print(std::ostream& out, size_t threads = 1,
                 textform form = textform::native) const override;
  void eachrow(const std::function<void(const rowvalues&)>& each) const override;
  std::optional<resultsize> size() const override;
  std::optional<uint64_t> textbytes(textform form) const override;

 protected:
  // The tables it makes spill past budget::outerrows() each, sorted on
  // the budget's threads.
  tableresult(const budget& memory, const std::string& tempdir);
  // A table of these columns, to be filled within the share.
  table made(const std::string& name, const std::vector<std::string>& columns,
             const std::vector<int32_t>& sch) const;
  // `base`, with `pad` added until none of `tables` has a column of that
  // name: a column of one's own, which pairs with nothing.
  static std::string unusedname(const std::vector<table>& tables, std::string base, char pad);

  size_t share;  // of each table it makes
  std::shared_ptr<const table::spillplace> place;
  // Canonical once made; printing puts it in order, which it is in.
  mutable table result;
};

#endif
