/*
 * Gathers what the join strategies share: tallying the rows that found no partner, testing a
 * result against what a file can hold, wording the errors for one too large, and serving a result
 * kept as a table. countunmatched() walks a table beside the rows that took part and hands the
 * others to an unmatchedtally, which relies on getting them in canonical order. The row limit
 * comes from mostwritable() alone, so the exact check, the estimate made beforehand and the
 * message agree on it.
 */
#include "join/evaluator.h"

#include <algorithm>

#include "base/shown.h"
#include "base/tuning.h"
#include "rows/canonicalorder.h"
#include "rows/orderedrows.h"
#include "write/blockwriter.h"

template <class Row>
void unmatchedtally::tally(const Row& r) {
  // Comes before the return below, so that rows are collected even where no facts are kept.
  if (into) into->addrow(r);
  if (!facts) return;
  std::vector<std::string>& first = facts->firstunmatched[t];
  // As rows arrive in canonical order, keeping the first to arrive is enough, and nothing needs
  // sorting.
  if (first.size() < shownunmatched) first.push_back(rowline(sch, r));
  ++facts->unmatched[t];
}

void unmatchedtally::add(rowref r) { tally(r); }
void unmatchedtally::add(const std::vector<std::string_view>& values) { tally(values); }

void countunmatched(const table& t, const std::vector<bool>& marks, const table& taking,
                    const budget& memory, joinfacts& facts, table* unmatched) {
  // The table's rows and those that take part, both in canonical order,
  // side by side.
  const size_t width = t.getname().size();
  orderedrows rows(t, memory.mergereaders(2)), takes(taking, memory.mergereaders(2));
  bool more = takes.next();
  // The entries counted so far give this table's index. The tally's constructor adds its entry at
  // once, with a count of 0 even if no row proves lone, so the calls must follow the order of the
  // tables.
  unmatchedtally lone(&facts, facts.unmatched.size(), t.getsch(), unmatched);
  for (size_t i = 0; rows.next(); ++i) {
    const rowref r = rows.row();
    bool part = i < marks.size() && marks[i];
    // A row shorter than its table can take part only by its mark; i counts it all the same, which
    // keeps marks and rows aligned.
    if (r.size() >= width) {
      // Stops at an equal row without stepping past it, so that duplicates in t all meet the same
      // one.
      while (more && comparerows(cutrow{takes.row(), width}, cutrow{r, width}) < 0)
        more = takes.next();
      part = part || (more && samecut(takes.row(), r, width));
    }
    if (!part) lone.add(r);
  }
}

uint64_t mostwritable(const joinplan& plan) {
  // With one int and one char column a row takes at least 2 + 2 = 4 bytes, so the limit is
  // INT64_MAX / 4 rows. Without columns there is nothing to divide by.
  uint64_t row = plan.sch.size();
  for (int32_t code : plan.sch) row += code > 0 ? 2 : 0;
  return row == 0 ? UINT64_MAX : static_cast<uint64_t>(INT64_MAX) / row;
}

void checkwritable(uint64_t rows, const joinplan& plan) {
  if (rows > mostwritable(plan))
    throw resulttoobig("the result has " + std::to_string(rows) +
                       " rows, more than a file can hold: nothing is written");
}

bool mayoverflow(const joinplan& plan, const std::vector<table>& tables) {
  uint64_t most = 1;
  for (const table& t : tables)
    if (__builtin_mul_overflow(most, uint64_t{t.rowcount()}, &most)) return true;
  return most > mostwritable(plan);
}

tableresult::tableresult(const budget& memory, const std::string& tempdir)
    : share(memory.madetable()),
      place(std::make_shared<const table::spillplace>(tempdir, memory.threads)) {}

table tableresult::made(const std::string& name, const std::vector<std::string>& columns,
                        const std::vector<int32_t>& sch) const {
  table t(name, columns, sch);
  if (share != budget::unlimited) t.spillbeyond(share, place);
  return t;
}

std::string tableresult::unusedname(const std::vector<table>& tables, std::string base, char pad) {
  // Names are compared exactly. With columns x and x_ in the tables, base x and pad _ give x__.
  const auto named = [&](const std::string& n) {
    return std::any_of(tables.begin(), tables.end(), [&](const table& t) {
      return std::find(t.getname().begin(), t.getname().end(), n) != t.getname().end();
    });
  };
  while (named(base)) base += pad;
  return base;
}

uint64_t tableresult::print(std::ostream& out, size_t threads, textform form) const {
  result.print(out, threads, form);
  return result.rowsprinted();
}

void tableresult::eachrow(const std::function<void(const rowvalues&)>& each) const {
  // One vector serves all rows, so a callee that keeps values must copy them.
  rowvalues values;
  result.forrows([&](rowref r) { each(valuesof(r, values)); });
}

std::optional<resultsize> tableresult::size() const {
  return resultsize{result.distinctrows(), result.textbound(textform::native)};
}

std::optional<uint64_t> tableresult::textbytes(textform form) const {
  return result.textbytes(form);
}

resulttoobig toobig(const joinplan& plan) {
  return resulttoobig("the result has more than " + std::to_string(mostwritable(plan)) +
                      " rows, more than a file can hold: nothing is written");
}

// The error for a product of groups of tables, given as their indices,
// whose rows pass what 64 bits count.
resulttoobig toobig(const std::vector<table>& tables,
                    const std::vector<std::vector<size_t>>& groups) {
  std::string named;
  // Of 7 groups, 5 are named and the rest become "and 2 more".
  const size_t shown = std::min<size_t>(groups.size(), 5);
  for (size_t g = 0; g < shown; ++g) {
    std::string group;
    for (size_t t : groups[g])
      group += (group.empty() ? "" : " ") + shownname(tables[t].gettablename());
    named += (g > 0 ? ", " : "") + (groups[g].size() > 1 ? "(" + group + ")" : group);
  }
  if (shown < groups.size())
    named += ", ... and " + std::to_string(groups.size() - shown) + " more";
  return resulttoobig("the result is a product of " + std::to_string(groups.size()) +
                      " groups of tables that share no column, " + named +
                      ", with more rows than 64 bits count: nothing is written");
}
