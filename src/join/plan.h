#ifndef NATJOIN_JOIN_PLAN_H
#define NATJOIN_JOIN_PLAN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/indexlists.h"
#include "rows/table.h"

// A column of the chain's input: a table and the column's place in it.
struct columnref {
  size_t table, index;
};

// An equality the chain's joins impose between two input columns, the
// first from the earlier table.
using equality = std::pair<columnref, columnref>;

// How the chain is evaluated.
enum class strategy {
  single,    // one table: no join, the final block is that table again
  inmemory,  // every table held; hash joins (chain.h)
  merging,   // tables read in their canonical order and merged (mergejoin.h)
  inparts,   // tables split into parts that fit the budget (partition.h)
};

// The natural join of a chain of tables, taken from left to right, as
// worked out from their schemas and sizes before any row is joined. A
// left-deep chain join(join(t0, t1), t2)... pairs a table's column with
// every earlier column of the same name and type code that the result
// kept so far; the result keeps a table's columns that pair with none.
struct joinplan {
  // The result's columns, each with the input column it comes from.
  std::vector<std::string> name;
  std::vector<int32_t> sch;
  std::vector<columnref> source;
  // The equalities the joins impose, in the order the chain meets them,
  // and for each table the indices of those on it.
  bigvector<equality> equal;
  indexlists touching;
  // The columns the equalities make equal, in classes, as first met: for
  // each class, its column in each table that holds one (the first met), by
  // table. Every row of the result has one value in all columns of a class.
  std::vector<std::vector<columnref>> classes;
  // The tables that equalities link, directly or not, in groups, each in
  // the order every strategy joins it: joinorder() for the tables' distinct
  // rows. Groups share no column, and meet in a product.
  std::vector<std::vector<size_t>> groups;
  // How many leading columns each of two or more tables shares with the
  // others, in the same places, when the chain joins them on those columns
  // and on no others (0 for a product); nothing otherwise. Every table's
  // canonical order is then an order of its join values.
  std::optional<size_t> sharedprefix;
  // How the chain is evaluated, and why, in words.
  strategy how = strategy::single;
  std::string why;
};

// Which rows an outer join keeps beside those the join makes: every row
// of the join so far at each step (left), or of both sides (full), the
// values it lacks empty, as SQL's LEFT JOIN and FULL JOIN ... USING do.
enum class outer { none, left, full };

// What the user steers of the join: with `on` given, only columns of
// those names pair (with equal type codes still); the others stay apart,
// as columns of other types do.
struct joinoptions {
  std::optional<std::vector<std::string>> on;
  outer keep = outer::none;
  // Whether the integers of paired int columns compare as numbers.
  bool numeric = false;
};

// A name `on` gives that pairs no two columns of the chain.
class keynotshared : public std::runtime_error {
 public:
  explicit keynotshared(const std::string& name);
  std::string name;
};

// The plan of the chain over `tables`, canonical, held or spilled (whose
// distinct rows may then be counted, where the order depends on them): in
// memory when every table is held; when some spilled, by merging when the
// tables share a leading prefix, else in parts.
joinplan planjoin(const std::vector<table>& tables, const joinoptions& options = {});

// Throws keynotshared for a name of `options.on` that pairs no columns of
// the chain `plan` is of.
void checkkeys(const joinplan& plan, const std::vector<table>& tables, const joinoptions& options);

// The groups of tables that `equal` links, for `tables` tables of rows(t)
// rows each: each group starts from its first table, and the next one
// joined is always the one with the fewest rows (the first such) among
// those linked to the tables joined so far. rows(t) is asked only where
// two tables or more are linked so, as counting a table's rows may take a
// pass over it.
std::vector<std::vector<size_t>> joinorder(const bigvector<equality>& equal, size_t tables,
                                           const std::function<size_t(size_t)>& rows);

// A class of columns for `tables` tables: the index of its column in each,
// or -1 for a table without one.
std::vector<long> classcolumns(const std::vector<columnref>& equalclass, size_t tables);

// A table named "result" with the plan's columns, and no rows.
table resultcolumns(const joinplan& plan);

#endif
