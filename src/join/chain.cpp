#include "join/chain.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/hashedindex.h"
#include "base/parallel.h"
#include "base/progress.h"
#include "base/saturating.h"
#include "join/keyindex.h"
#include "rows/canonicalorder.h"
#include "write/blockwriter.h"

namespace {

// Counts, for each table, the rows not marked in `taking`, and keeps the
// first few and the marks.
void countunmatched(const std::vector<table>& tables, std::vector<std::vector<bool>> taking,
                    joinfacts& facts) {
  for (size_t t = 0; t < tables.size(); ++t) {
    unmatchedtally lone(&facts, facts.unmatched.size(), tables[t].getsch(), nullptr);
    for (size_t i = 0; i < taking[t].size(); ++i)
      if (!taking[t][i]) lone.add(tables[t].getline(static_cast<long>(i)));
  }
  facts.taking = std::move(taking);
}

// Whether some row of t has fewer values than its columns, and whether
// some row has more: looked for on up to `threads` threads, as every row
// is read to be sure.
struct rowwidths {
  bool shorter = false, longer = false;
};
rowwidths widthsof(const table& t, size_t threads) {
  const size_t width = t.getname().size(), n = t.getlines().size();
  std::atomic<bool> shorter{false}, longer{false};
  const size_t pieces = threadsfor(n, threads);
  inparallel(pieces, [&](size_t k) {
    bool fewer = false, more = false;
    for (size_t i = piecestart(n, pieces, k); i < piecestart(n, pieces, k + 1); ++i) {
      const size_t size = t.getline(static_cast<long>(i)).size();
      fewer = fewer || size < width;
      more = more || size > width;
    }
    if (fewer) shorter = true;
    if (more) longer = true;
  });
  return {shorter, longer};
}

// For each row of t, the row that stands for it in a join: the first of
// those with the same values in t's columns, as rows that differ only past
// them join as one row. Empty where every row stands for itself, as where
// no row has values past the columns (`widths`).
bigvector<uint32_t> standins(const table& t, const rowwidths& widths) {
  const size_t width = t.getname().size(), n = t.getlines().size();
  if (!widths.longer) return {};
  // A table in parts is not in canonical order: the rows of one cut need
  // not be next to each other.
  bigvector<uint32_t> first(n);
  std::unordered_map<std::string, uint32_t> seen;
  std::string cut;
  for (size_t i = 0; i < n; ++i) {
    const rowref r = t.getline(static_cast<long>(i));
    first[i] = static_cast<uint32_t>(i);
    if (r.size() < width) continue;
    cut.clear();
    appendcut(cut, r, width);
    first[i] = seen.try_emplace(cut, first[i]).first->second;
  }
  return first;
}

// Combinations of rows that join: each one row index per table of
// `tables`, held flat.
struct combinations {
  void addtable(size_t table) {
    slots.add(hashof(table), tables.size());
    tables.push_back(table);
  }
  // Where the row index of `table` sits in each joined row, or
  // hashedindex::none.
  size_t slot(size_t table) const {
    return slots.find(hashof(table), [&](size_t slot) { return tables[slot] == table; });
  }
  size_t count() const { return tables.empty() ? 0 : rows.size() / tables.size(); }

  std::vector<size_t> tables;
  bigvector<uint32_t> rows;

 private:
  static uint64_t hashof(size_t table) { return table * 0x9e3779b97f4a7c15u; }

  hashedindex slots;  // of the tables
};

class hashchain {
 public:
  // Probes the hash indexes on up to `threads` threads; holds no more than
  // `mostrows` joined rows at a level.
  hashchain(const std::vector<table>& tables, const joinplan& plan, size_t threads, size_t mostrows)
      : tables(tables),
        plan(plan),
        threads(threads),
        mostrows(mostrows),
        touching(plan.touching),
        pending(tables.size()) {
    for (size_t t = 0; t < tables.size(); ++t) {
      pending[t] = touching[t].size();
      const rowwidths widths = widthsof(tables[t], threads);
      everyrowjoins.push_back(!widths.shorter && !widths.longer);
      if (bigvector<uint32_t> rows = standins(tables[t], widths); !rows.empty())
        standin.emplace(t, std::move(rows));
    }
  }

  // Every combination of input rows that meets all equalities, joined in
  // the groups and order `orders` gives; what it saw goes to `facts`, where
  // given. Nothing where more than the most rows it holds would be held at
  // once.
  std::optional<combinations> evaluate(const std::vector<std::vector<size_t>>& orders,
                                       joinfacts* facts) {
    std::vector<bool> done(tables.size(), false);
    std::vector<combinations> groups;
    size_t step = 0, allsteps = 0;
    for (const std::vector<size_t>& order : orders) allsteps += order.size() - 1;
    for (const std::vector<size_t>& order : orders) {
      group g(*this, order.front(), done, order.size());
      std::vector<uint64_t> steps{g.count()};
      for (size_t k = 1; k < order.size(); ++k) {
        // The progress line counts the joined rows a step probes.
        const stagepart shown(
            "step " + std::to_string(++step) + " of " + std::to_string(allsteps) + ":", g.count(),
            units::rows);
        if (!g.extend(order[k])) return std::nullopt;
        steps.push_back(g.count());
      }
      groups.push_back(g.rows());
      if (facts) facts->steps.push_back(std::move(steps));
    }
    if (facts) {
      const bool empty = std::any_of(groups.begin(), groups.end(),
                                     [](const combinations& g) { return g.count() == 0; });
      std::vector<std::vector<bool>> taking(tables.size());
      for (size_t t = 0; t < tables.size(); ++t)
        taking[t].assign(tables[t].getlines().size(), false);
      // With a group empty the product is, and no row takes part.
      for (const combinations& g : groups) {
        const size_t width = g.tables.size();
        for (size_t i = 0; !empty && i < g.rows.size(); ++i)
          taking[g.tables[i % width]][g.rows[i]] = true;
      }
      // A row takes part where the row that stands for it does.
      for (const auto& [t, rows] : standin)
        for (size_t i = 0; i < rows.size(); ++i) taking[t][i] = taking[t][rows[i]];
      countunmatched(tables, std::move(taking), *facts);
    }
    return product(groups);
  }

 private:
  // The table an equality links to table t.
  size_t other(size_t e, size_t t) const {
    const auto& [a, b] = plan.equal[e];
    return a.table == t ? b.table : a.table;
  }

  // A group of tables joined one by one. Each table added is a level: for
  // every joined row so far, its row of that table and its parent, the
  // joined row of the level before. Beside the last level, the rows of the
  // tables that later tables still probe (the frontier) are kept at hand,
  // so that adding a table costs what its rows and matches cost, however
  // many tables came before.
  class group {
   public:
    // Starts with table `start`, of `tables` to be joined.
    group(const hashchain& c, size_t start, std::vector<bool>& done, size_t tables)
        : c(c), done(done) {
      levels.reserve(tables);
      const table& t = c.tables[start];
      const bigvector<uint32_t>& standin = c.standinsof(start);
      const size_t n = t.getlines().size();
      level first{start, {}, {}};
      if (c.everyrowjoins[start]) {
        // Every row, numbered on the threads.
        first.row.resize(n);
        const size_t pieces = threadsfor(n, c.threads);
        inparallel(pieces, [&](size_t k) {
          for (size_t i = piecestart(n, pieces, k); i < piecestart(n, pieces, k + 1); ++i)
            first.row[i] = static_cast<uint32_t>(i);
        });
      } else {
        first.row.reserve(n);
        for (size_t i = 0; i < n; ++i)
          if (t.getlines()[i].size() >= t.getname().size() && (standin.empty() || standin[i] == i))
            first.row.push_back(static_cast<uint32_t>(i));
      }
      markdone(start);
      if (probedlater(start)) {
        frontier = {start};
        frontierrows = copied(first.row, c.threads);
      }
      levels.push_back(std::move(first));
    }

    // Joins table t to the group on the equalities between them; gives
    // false, and joins nothing, where the joined rows would pass the most
    // the chain holds.
    bool extend(size_t t) {
      std::vector<size_t> keycols;
      struct keyplace {
        size_t slot, index;  // the frontier slot and the column of a key value
      };
      std::vector<keyplace> probe;
      for (size_t e : c.touching[t]) {
        const auto& [a, b] = c.plan.equal[e];
        const columnref& mine = a.table == t ? a : b;
        const columnref& theirs = a.table == t ? b : a;
        if (!done[theirs.table]) continue;
        keycols.push_back(mine.index);
        const size_t slot =
            std::find(frontier.begin(), frontier.end(), theirs.table) - frontier.begin();
        probe.push_back({slot, theirs.index});
      }
      markdone(t);
      std::vector<size_t> kept;  // frontier slots still probed later
      for (size_t k = 0; k < frontier.size(); ++k)
        if (probedlater(frontier[k])) kept.push_back(k);
      const bool keepnew = probedlater(t);

      const size_t width = frontier.size(), n = levels.back().row.size();
      level next{t, {}, {}};
      bigvector<uint32_t> nextrows;
      if (n > 0) {
        const keyindex index(c.tables[t], std::move(keycols), c.tables[t].getname().size(),
                             c.standinsof(t), c.threads);
        // The joined rows are cut into pieces probed side by side, a few a
        // thread, as rows match more or fewer rows (one thread takes one
        // piece, kept as it is); each piece's matches come in its rows'
        // order, and the pieces in theirs.
        const size_t pieces = threadsfor(n, c.threads > 1 ? 4 * c.threads : 1);
        std::vector<level> found(pieces, level{t, {}, {}});
        std::vector<bigvector<uint32_t>> foundrows(pieces);
        std::atomic<size_t> total{0};  // matches counted by the pieces so far
        foreachinparallel(pieces, c.threads, [&](size_t p) {
          const size_t begin = piecestart(n, pieces, p), end = piecestart(n, pieces, p + 1);
          std::vector<std::string_view> key(probe.size());
          const auto keyrow = [&](size_t i, size_t k) {
            return c.tables[frontier[probe[k].slot]].getline(
                frontierrows[i * width + probe[k].slot]);
          };
          const auto keyof = [&](size_t i) -> const std::vector<std::string_view>& {
            for (size_t k = 0; k < probe.size(); ++k) key[k] = keyrow(begin + i, k)[probe[k].index];
            return key;
          };
          bigvector<uint64_t> hashes(end - begin);
          for (size_t i = 0; i < hashes.size(); ++i) {
            if (begin + i + prefetchdistance < end)
              for (size_t k = 0; k < probe.size(); ++k)
                keyrow(begin + i + prefetchdistance, k).prefetch();
            hashes[i] = keyindex::hashkey(keyof(i));
          }
          level matches{t, {}, {}};
          bigvector<uint32_t> matchrows;
          size_t counted = 0;  // of the rows probed, for the progress line
          index.formatches(hashes, keyof, [&](size_t i, uint32_t match) {
            if (i - counted >= 4096) {
              advance(i - counted);
              counted = i;
            }
            // Past the share, the pieces stop: the join is outgrown.
            if (matches.row.size() % 4096 == 4095 && (total += 4096) > c.mostrows) return false;
            matches.parent.push_back(static_cast<uint32_t>(begin + i));
            matches.row.push_back(match);
            for (size_t k : kept) matchrows.push_back(frontierrows[(begin + i) * width + k]);
            if (keepnew) matchrows.push_back(match);
            return true;
          });
          advance(end - begin - counted);
          found[p] = std::move(matches);
          foundrows[p] = std::move(matchrows);
        });
        size_t count = 0;
        for (const level& l : found) count += l.row.size();
        if (total > c.mostrows || count > c.mostrows) return false;
        std::vector<bigvector<uint32_t>> parents(pieces), rows(pieces);
        for (size_t p = 0; p < pieces; ++p) {
          parents[p] = std::move(found[p].parent);
          rows[p] = std::move(found[p].row);
        }
        next.parent = concatenated(parents);
        next.row = concatenated(rows);
        nextrows = concatenated(foundrows);
      }
      std::vector<size_t> nextfrontier;
      for (size_t k : kept) nextfrontier.push_back(frontier[k]);
      if (keepnew) nextfrontier.push_back(t);
      frontier = std::move(nextfrontier);
      frontierrows = std::move(nextrows);
      levels.push_back(std::move(next));
      return true;
    }

    // The joined rows so far.
    uint64_t count() const { return levels.back().row.size(); }

    // The joined rows, each with a row index per table in the order the
    // tables were added, found by following the parents.
    combinations rows() const {
      combinations j;
      for (const level& l : levels) j.addtable(l.table);
      const size_t width = levels.size(), n = levels.back().row.size();
      j.rows.resize(n * width);
      const size_t pieces = threadsfor(n, c.threads);
      inparallel(pieces, [&](size_t p) {
        for (size_t i = piecestart(n, pieces, p); i < piecestart(n, pieces, p + 1); ++i) {
          size_t at = i;
          for (size_t l = width; l-- > 0;) {
            j.rows[i * width + l] = levels[l].row[at];
            if (l > 0) at = levels[l].parent[at];
          }
        }
      });
      return j;
    }

   private:
    struct level {
      size_t table;
      bigvector<uint32_t> parent;  // empty at the first level
      bigvector<uint32_t> row;
    };

    // Whether a table not yet joined has an equality with table t. Asked
    // of every table of the frontier at every step, so counted, not looked
    // for: a table that all others join (a star's hub) has as many
    // equalities as there are tables.
    bool probedlater(size_t t) const { return c.pending[t] > 0; }

    void markdone(size_t t) {
      done[t] = true;
      for (size_t e : c.touching[t]) --c.pending[c.other(e, t)];
    }

    const hashchain& c;
    std::vector<bool>& done;
    std::vector<level> levels;
    std::vector<size_t> frontier;      // tables, in their slot order
    bigvector<uint32_t> frontierrows;  // per joined row of the last level
  };

  // The product of the groups, in nested order: the first group's rows
  // outermost; nothing where it holds more than the most rows it may.
  std::optional<combinations> product(std::vector<combinations>& groups) const {
    if (groups.size() == 1) return std::move(groups.front());
    combinations p;
    uint64_t count = 1;
    bool overflow = false;
    std::vector<std::vector<size_t>> members;
    for (const combinations& g : groups) {
      for (size_t t : g.tables) p.addtable(t);
      members.push_back(g.tables);
      overflow = overflow || __builtin_mul_overflow(count, uint64_t{g.count()}, &count);
    }
    // An empty group makes the product empty, however large the others.
    if (std::any_of(groups.begin(), groups.end(),
                    [](const combinations& g) { return g.count() == 0; }))
      return p;
    if (overflow) throw toobig(tables, members);
    checkwritable(count, plan);
    if (count > mostrows) return std::nullopt;
    // A product no array can hold fails as an allocation does.
    p.rows.reserve(static_cast<size_t>(saturatingproduct(count, p.tables.size())));
    std::vector<size_t> at(groups.size(), 0);  // the row of each group, as an odometer
    for (;;) {
      for (size_t g = 0; g < groups.size(); ++g) {
        const size_t w = groups[g].tables.size();
        const auto first = groups[g].rows.begin() + static_cast<long>(at[g] * w);
        p.rows.insert(p.rows.end(), first, first + static_cast<long>(w));
      }
      size_t g = groups.size();
      while (g > 0 && ++at[g - 1] == groups[g - 1].count()) at[--g] = 0;
      if (g == 0) return p;
    }
  }

  const std::vector<table>& tables;
  const joinplan& plan;
  const size_t threads;
  const size_t mostrows;
  const indexlists& touching;  // per table: the equalities on it
  // Per table: its equalities with tables not joined yet.
  mutable std::vector<size_t> pending;
  // The row that stands for each row of table t (standins()), or nothing
  // where each stands for itself.
  const bigvector<uint32_t>& standinsof(size_t t) const {
    static const bigvector<uint32_t> none;
    const auto found = standin.find(t);
    return found == standin.end() ? none : found->second;
  }
  // The tables with rows that another stands for: few, and most often none.
  std::unordered_map<size_t, bigvector<uint32_t>> standin;
  // Per table: whether each of its rows has a value for every column, and
  // none past them, so that every row joins as itself.
  std::vector<bool> everyrowjoins;
};

// The result's rows as rows/canonicalorder.h and write/blockwriter.h see them:
// values looked up through the joined row indices.
class joinedrows {
 public:
  // One result row.
  class rowview {
   public:
    rowview(const joinedrows& owner, const uint32_t* rows) : owner(&owner), rows(rows) {}
    rowview() = default;  // not set yet, in an array filled later
    size_t size() const { return owner->columns.size(); }
    std::string_view operator[](size_t k) const {
      const source& c = owner->columns[k];
      return c.t->getline(rows[c.slot])[c.index];
    }
    void prefetch() const {
      for (const source& c : owner->columns) c.t->getline(rows[c.slot]).prefetch();
    }
    const uint32_t* rowindices() const { return rows; }

   private:
    const joinedrows* owner;
    const uint32_t* rows;  // one row index per joined table
  };

  joinedrows(const std::vector<table>& tables, const joinplan& plan, const combinations& j)
      : rows(j.rows), width(j.tables.size()) {
    columns.reserve(plan.source.size());
    for (const columnref& c : plan.source)
      columns.push_back({&tables[c.table], j.slot(c.table), c.index});
  }

  size_t count() const { return rows.size() / width; }
  rowview at(size_t i) const { return rowview(*this, rows.data() + i * width); }

 private:
  struct source {
    const table* t;
    size_t slot, index;
  };

  const bigvector<uint32_t>& rows;
  size_t width;
  std::vector<source> columns;
};

// The rows of each table that take part in a product: those with enough
// values, cut to the table's columns, one of each run of equal ones. In the
// canonical order of the tables' rows these come in canonical order too.
std::vector<bigvector<uint32_t>> productrows(const std::vector<table>& tables) {
  std::vector<bigvector<uint32_t>> kept(tables.size());
  for (size_t t = 0; t < tables.size(); ++t) {
    const size_t width = tables[t].getname().size();
    const table::rowlist rows = tables[t].getlines();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].size() < width) continue;
      bool same = !kept[t].empty();
      for (size_t j = 0; same && j < width; ++j) same = rows[kept[t].back()][j] == rows[i][j];
      if (!same) kept[t].push_back(static_cast<uint32_t>(i));
    }
  }
  return kept;
}

}  // namespace

struct chainresult::evaluated {
  const std::vector<table>& tables;
  const joinplan& plan;
  std::optional<joinfacts> facts;
  combinations rows;
  // For a chain without equalities: the rows of each table in the product,
  // which is then written as it is produced, in nested order, the first
  // table's rows outermost; that order is canonical.
  std::vector<bigvector<uint32_t>> product;
};

chainresult::chainresult(const joinplan& plan, const std::vector<table>& tables, size_t threads,
                         size_t mostrows, bool explaining)
    : result(new evaluated{tables, plan, std::nullopt, combinations{}, {}}) {
  if (explaining) result->facts.emplace();
  if (result->plan.equal.empty()) {
    result->product = productrows(tables);
    if (explaining) {
      // Each table is a group of one step; a row takes part where it has
      // the values of its columns and no table is left without such a row.
      joinfacts& facts = *result->facts;
      bool empty = false;
      for (const bigvector<uint32_t>& kept : result->product) {
        facts.steps.push_back({kept.size()});
        empty = empty || kept.empty();
      }
      std::vector<std::vector<bool>> taking(tables.size());
      for (size_t t = 0; t < tables.size(); ++t) {
        const table::rowlist rows = tables[t].getlines();
        for (size_t i = 0; i < rows.size(); ++i)
          taking[t].push_back(!empty && rows[i].size() >= tables[t].getname().size());
      }
      countunmatched(tables, std::move(taking), facts);
    }
    const std::optional<resultsize> rows = size();
    if (!rows) {
      std::vector<std::vector<size_t>> each;
      for (size_t t = 0; t < tables.size(); ++t) each.push_back({t});
      throw toobig(tables, each);
    }
    checkwritable(rows->rows, plan);
    return;
  }
  std::optional<combinations> joined =
      hashchain(tables, result->plan, threads, mostrows)
          .evaluate(plan.groups, result->facts ? &*result->facts : nullptr);
  if (!joined) {
    outgrown = true;
    return;
  }
  result->rows = std::move(*joined);
  combinations& j = result->rows;
  const size_t width = j.tables.size();
  if (const auto order = canonicalorder(joinedrows(tables, result->plan, j), threads)) {
    // Copied on the threads, whose pages each touches first.
    const size_t n = order->size(), pieces = threadsfor(n, threads);
    bigvector<uint32_t> sorted(n * width);
    inparallel(pieces, [&](size_t p) {
      for (size_t i = piecestart(n, pieces, p); i < piecestart(n, pieces, p + 1); ++i)
        std::copy_n((*order)[i].rowindices(), width, sorted.data() + i * width);
    });
    j.rows = std::move(sorted);
  }
}

std::optional<resultsize> chainresult::size() const {
  const evaluated& r = *result;
  uint64_t rows = 1;
  if (r.plan.equal.empty()) {
    // An empty table makes the product empty, however large the others.
    bool overflow = false;
    for (const bigvector<uint32_t>& kept : r.product)
      overflow = __builtin_mul_overflow(rows, uint64_t{kept.size()}, &rows) || overflow;
    for (const bigvector<uint32_t>& kept : r.product)
      if (kept.empty()) return resultsize{0, 0};
    if (overflow) return std::nullopt;
  } else {
    rows = r.rows.count();
  }
  // A row's text, judged by the first rows of each table: its values, the
  // quotes of char columns, a comma between values and the line feed.
  double perrow = static_cast<double>(r.plan.name.size());
  for (size_t c = 0; c < r.plan.source.size(); ++c) {
    const table& t = r.tables[r.plan.source[c].table];
    const size_t n = std::min<size_t>(64, t.getlines().size());
    double bytes = 0;
    for (size_t i = 0; i < n; ++i) {
      const rowref row = t.getline(static_cast<long>(i));
      if (r.plan.source[c].index < row.size())
        bytes += static_cast<double>(row[r.plan.source[c].index].size());
    }
    perrow += (n > 0 ? bytes / static_cast<double>(n) : 0) + (r.plan.sch[c] > 0 ? 2 : 0);
  }
  const double total = perrow * static_cast<double>(rows);
  return resultsize{rows, total >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(total)};
}

chainresult::chainresult(chainresult&&) noexcept = default;
chainresult::~chainresult() = default;

uint64_t chainresult::print(std::ostream& out, size_t threads, textform form) const {
  const evaluated& r = *result;
  if (r.plan.equal.empty())
    return writestream(
        out, "result", r.plan.name, r.plan.sch, [&](auto put) { printproduct(put); }, threads,
        form);
  return writeblock(out, "result", r.plan.name, r.plan.sch, joinedrows(r.tables, r.plan, r.rows),
                    threads, false, form);
}

std::optional<uint64_t> chainresult::textbytes(textform form) const {
  const evaluated& r = *result;
  if (!r.plan.equal.empty())
    return blockbytes("result", r.plan.name, r.plan.sch, joinedrows(r.tables, r.plan, r.rows),
                      form);
  // A product: each of a table's values comes once with every row of the
  // other tables, and each row has its separators and line feed.
  bytecount text;
  writeschema(text, "result", r.plan.name, r.plan.sch, form);
  if (form == textform::native) text.put('\n');
  __extension__ typedef unsigned __int128 wide;
  wide rows = 1;
  for (const bigvector<uint32_t>& kept : r.product) rows *= kept.size();
  if (rows == 0) return text.bytes;
  wide all = rows * std::max<size_t>(1, r.plan.name.size());
  for (size_t c = 0; c < r.plan.source.size(); ++c) {
    const columnref& from = r.plan.source[c];
    const bigvector<uint32_t>& kept = r.product[from.table];
    bytecount values;
    for (size_t i = 0; i < kept.size(); ++i) {
      const std::string_view v = r.tables[from.table].getline(kept[i])[from.index];
      if (form == textform::native)
        values.bytes += v.size() + (r.plan.sch[c] > 0 ? 2 : 0);
      else
        putfield(values, form, v, r.plan.name.size() == 1);
    }
    all += values.bytes * (rows / kept.size());
    if (all > UINT64_MAX) return UINT64_MAX;
  }
  return saturatingsum(text.bytes, static_cast<uint64_t>(std::min<wide>(all, UINT64_MAX)));
}

void chainresult::eachrow(const std::function<void(const rowvalues&)>& each) const {
  const evaluated& r = *result;
  rowvalues values;
  if (r.plan.equal.empty()) {
    printproduct([&](const auto& row) { each(valuesof(row, values)); });
    return;
  }
  const joinedrows rows(r.tables, r.plan, r.rows);
  for (size_t i = 0, n = rows.count(); i < n; ++i) each(valuesof(rows.at(i), values));
}

const joinfacts* chainresult::facts() const { return result->facts ? &*result->facts : nullptr; }

void chainresult::addunmatched(unmatchedrows& into) const {
  const std::vector<std::vector<bool>>& taking = result->facts->taking;
  for (size_t t = 0; t < taking.size(); ++t)
    for (size_t i = 0; i < taking[t].size(); ++i)
      if (!taking[t][i]) into[t].addrow(result->tables[t].getline(static_cast<long>(i)));
}

void chainresult::appendrows(spillfile& into, size_t threads) const {
  const evaluated& r = *result;
  if (r.plan.equal.empty()) {
    printproduct([&](const auto& row) { appendvalues(into, row); });
    return;
  }
  appendrecords(into, joinedrows(r.tables, r.plan, r.rows), threads);
}

template <class Put>
void chainresult::printproduct(Put put) const {
  const evaluated& r = *result;
  const size_t n = r.tables.size();
  for (const bigvector<uint32_t>& rows : r.product)
    if (rows.empty()) return;
  combinations current;  // one joined row: the row of each table, as an odometer
  for (size_t t = 0; t < n; ++t) current.addtable(t);
  current.rows.assign(n, 0);
  std::vector<size_t> at(n, 0);
  const joinedrows view(r.tables, r.plan, current);
  for (;;) {
    for (size_t t = 0; t < n; ++t) current.rows[t] = r.product[t][at[t]];
    put(view.at(0));
    size_t t = n;
    while (t > 0 && ++at[t - 1] == r.product[t - 1].size()) at[--t] = 0;
    if (t == 0) return;
  }
}
