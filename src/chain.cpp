/*
 * Joins a whole list of tables at once, on row indices instead of copied values. planchain() folds
 * the schemas from left to right into the result's columns and the equalities between input
 * columns. chain then hash-joins the tables that equalities link into groups and multiplies the
 * groups. The chainresult constructor reorders the joined indices where canonicalorder() asks for
 * it, and print() looks the values up through joinedrows. The tables are held by reference
 * throughout, so they must outlive the result and stay unchanged.
 */
#include "chain.h"

#include <algorithm>
#include <string_view>

#include "join.h"
#include "keyindex.h"
#include "rows.h"

namespace {

struct column {
  size_t table, index;
};

// The chain read off the schemas: the result's columns, each with the input
// column it comes from, and the equalities between input columns that the
// joins impose (the first of each pair from the earlier table).
struct chainplan {
  std::vector<std::string> name;
  std::vector<int32_t> sch;
  std::vector<column> source;
  std::vector<std::pair<column, column>> equal;
};

// Each table is paired with the result columns gathered so far, and plan.source leads from such a
// column back to its input table. For tables (a, b), (b, c) and (c, d) with matching types, the
// result has the columns a, b, c, d, and the equalities are t0.b = t1.b and t1.c = t2.c.
chainplan planchain(const std::vector<table>& tables) {
  chainplan plan;
  for (size_t t = 0; t < tables.size(); ++t) {
    const std::vector<std::string>& name = tables[t].getname();
    const std::vector<int32_t>& sch = tables[t].getsch();
    const joinpairs pairs = findpairs(plan.name, plan.sch, name, sch);
    for (size_t e = 0; e < pairs.left.size(); ++e)
      plan.equal.push_back({plan.source[pairs.left[e]], {t, pairs.right[e]}});
    for (size_t k = 0; k < name.size(); ++k) {
      if (!pairs.keep[k]) continue;
      plan.name.push_back(name[k]);
      plan.sch.push_back(sch[k]);
      plan.source.push_back({t, k});
    }
  }
  return plan;
}

// Joined rows: each one row index per table of `tables`, held flat.
struct joined {
  std::vector<size_t> tables;
  bigvector<uint32_t> rows;

  // The position of the table within each joined row, or tables.size() when it has not been
  // joined, which is what has() tests for.
  size_t slot(size_t table) const {
    return static_cast<size_t>(std::find(tables.begin(), tables.end(), table) - tables.begin());
  }
  bool has(size_t table) const { return slot(table) < tables.size(); }
  size_t count() const { return tables.empty() ? 0 : rows.size() / tables.size(); }
};

class chain {
 public:
  chain(const std::vector<table>& tables, const chainplan& plan) : tables(tables), plan(plan) {}

  // Every combination of input rows that meets all equalities.
  joined evaluate() {
    std::vector<bool> done(tables.size(), false);
    joined all;
    for (size_t t = 0; t < tables.size(); ++t) {
      if (done[t]) continue;
      joined group = joingroup(t, done);
      // The test is on the tables, not the rows: a first group without rows must still go into the
      // product and make it empty.
      all = all.tables.empty() ? std::move(group) : product(all, group);
    }
    return all;
  }

 private:
  bool linked(size_t t, const joined& j) const {
    return std::any_of(plan.equal.begin(), plan.equal.end(), [&](const auto& e) {
      return (e.first.table == t && j.has(e.second.table)) ||
             (e.second.table == t && j.has(e.first.table));
    });
  }

  // Table `start` and all tables linked to it, directly or not, joined.
  joined joingroup(size_t start, std::vector<bool>& done) {
    joined j;
    j.tables.push_back(start);
    done[start] = true;
    const table::rowlist lines = tables[start].getlines();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].size() >= tables[start].getname().size())
        j.rows.push_back(static_cast<uint32_t>(i));
    // Each round adds the linked table with the fewest rows, the earlier one on a tie, and next ==
    // tables.size() means that none was found. Links are tested against the grown j every time, so
    // a table linked to the start through another one is reached as well.
    for (;;) {
      size_t next = tables.size();
      for (size_t t = 0; t < tables.size(); ++t) {
        if (!done[t] && linked(t, j) &&
            (next == tables.size() || tables[t].getlines().size() < tables[next].getlines().size()))
          next = t;
      }
      if (next == tables.size()) return j;
      done[next] = true;
      extend(j, next);
    }
  }

  // Joins table t to j on the equalities between them.
  void extend(joined& j, size_t t) {
    // Entry k of keycols and entry k of probe are the two sides of one equality: the column in t,
    // and where the joined rows hold the value it must equal.
    std::vector<size_t> keycols;
    std::vector<column> probe;  // table as a slot of j
    for (const auto& [a, b] : plan.equal) {
      if (a.table == t && j.has(b.table)) {
        keycols.push_back(a.index);
        probe.push_back({j.slot(b.table), b.index});
      } else if (b.table == t && j.has(a.table)) {
        keycols.push_back(b.index);
        probe.push_back({j.slot(a.table), a.index});
      }
    }
    const size_t width = j.tables.size();
    bigvector<uint32_t> rows;
    // Without joined rows there is nothing to probe, so no index is built; t still joins the list
    // of tables below, so that every table keeps a slot.
    if (!j.rows.empty()) {
      const keyindex index(tables[t], std::move(keycols), tables[t].getname().size());
      std::vector<std::string_view> key(probe.size());
      const auto keyrow = [&](size_t i, size_t k) {
        return tables[j.tables[probe[k].table]].getline(j.rows[i * width + probe[k].table]);
      };
      // Fills the one shared key vector, so a key holds until the next call.
      const auto keyof = [&](size_t i) -> const std::vector<std::string_view>& {
        for (size_t k = 0; k < probe.size(); ++k) key[k] = keyrow(i, k)[probe[k].index];
        return key;
      };
      const size_t n = j.count();
      bigvector<uint64_t> hashes(n);
      // All hashes are computed in a pass of their own, which prefetches the rows a fixed distance
      // ahead, before the index is probed.
      for (size_t i = 0; i < n; ++i) {
        if (i + prefetchdistance < n)
          for (size_t k = 0; k < probe.size(); ++k) keyrow(i + prefetchdistance, k).prefetch();
        hashes[i] = keyindex::hashkey(keyof(i));
      }
      // Each match copies the whole joined row and adds the index of the matching row, so a row
      // with three matches appears three times and one with none drops out. The output is gathered
      // apart from j.rows, which is still being read.
      index.formatches(hashes, keyof, [&](size_t i, uint32_t match) {
        rows.insert(rows.end(), j.rows.begin() + static_cast<long>(i * width),
                    j.rows.begin() + static_cast<long>((i + 1) * width));
        rows.push_back(match);
      });
    }
    // The slots and width above refer to the rows without t, so the new table is added after the
    // probing is done.
    j.tables.push_back(t);
    j.rows = std::move(rows);
  }

  // Pairs each row of a with each row of b, a outermost. With 2 rows over one table and 3 rows
  // over two tables, this gives 6 rows of 3 indices, 18 in all.
  static joined product(const joined& a, const joined& b) {
    joined p;
    p.tables = a.tables;
    p.tables.insert(p.tables.end(), b.tables.begin(), b.tables.end());
    p.rows.reserve(a.count() * b.count() * p.tables.size());
    const size_t wa = a.tables.size(), wb = b.tables.size();
    for (size_t i = 0; i < a.rows.size(); i += wa) {
      for (size_t k = 0; k < b.rows.size(); k += wb) {
        p.rows.insert(p.rows.end(), a.rows.begin() + static_cast<long>(i),
                      a.rows.begin() + static_cast<long>(i + wa));
        p.rows.insert(p.rows.end(), b.rows.begin() + static_cast<long>(k),
                      b.rows.begin() + static_cast<long>(k + wb));
      }
    }
    return p;
  }

  const std::vector<table>& tables;
  const chainplan& plan;
};

// The result's rows as rows.h sees them: values looked up through the
// joined row indices.
class joinedrows {
 public:
  // One result row.
  class rowview {
   public:
    rowview(const joinedrows& owner, const uint32_t* rows) : owner(&owner), rows(rows) {}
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

  // Slots are looked up once per column here, so reading a value needs no search.
  joinedrows(const std::vector<table>& tables, const chainplan& plan, const joined& j)
      : rows(j.rows), width(j.tables.size()) {
    for (const column& c : plan.source)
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

}  // namespace

struct chainresult::evaluated {
  const std::vector<table>& tables;
  chainplan plan;
  joined rows;
};

chainresult::chainresult(const std::vector<table>& tables)
    : result(new evaluated{tables, planchain(tables), {}}) {
  result->rows = chain(tables, result->plan).evaluate();
  joined& j = result->rows;
  const size_t width = j.tables.size();
  // The row views in the order point into j.rows, so the sorted indices are built apart and moved
  // in at the end. The joinedrows they came from is a temporary already gone in the loop, so
  // nothing but rowindices() may be called on them there. Without an order, the rows stay as
  // joined.
  if (const auto order = canonicalorder(joinedrows(tables, result->plan, j))) {
    bigvector<uint32_t> sorted;
    sorted.reserve(order->size() * width);
    for (const auto& r : *order)
      sorted.insert(sorted.end(), r.rowindices(), r.rowindices() + width);
    j.rows = std::move(sorted);
  }
}

chainresult::chainresult(chainresult&&) noexcept = default;
chainresult::~chainresult() = default;

void chainresult::print(std::ostream& out) const {
  writeblock(out, "result", result->plan.name, result->plan.sch,
             joinedrows(result->tables, result->plan, result->rows));
}
