#include "join/mergejoin.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/budget.h"
#include "base/saturating.h"
#include "rows/canonicalorder.h"
#include "rows/orderedrows.h"
#include "rows/runs.h"
#include "write/blockwriter.h"

namespace {

// Compares the first k values of two rows, as the canonical order does.
int comparekey(rowref a, rowref b, size_t k) {
  for (size_t j = 0; j < k; ++j)
    if (const int c = comparevalues(a[j], b[j]); c != 0) return c;
  return 0;
}

// A table's rows that have at least as many values as it has columns, cut
// to its columns, in canonical order and once each: rows that differ only
// past the columns are one row once cut. Each row is valid until the next
// is taken: a held table's row where it lies, a large record its reader
// gives up, or else a copy.
class cutrows {
 public:
  // A spilled table's runs are merged ahead of it where `ahead`.
  cutrows(const table& t, size_t buffers, bool ahead = false)
      : rows(t, buffers, ahead), width(t.getname().size()) {}
  // The rows of a range of the table, as orderedrows reads them.
  cutrows(const table& t, size_t begin, size_t end, const std::vector<sortedrun>& runs,
          size_t buffers)
      : rows(t, begin, end, runs, buffers), width(t.getname().size()) {}

  // Moves to the next row; false after the last, and from then on.
  bool next() {
    while (!ended && rows.next()) {
      const rowref r = rows.row();
      if (r.size() < width) continue;
      if (current.data() != nullptr && repeatscut(current, r, width)) continue;
      keep(r);
      return true;
    }
    ended = true;
    return false;
  }
  rowref row() const { return current; }
  // Whether the last row has been passed.
  bool done() const { return ended; }

 private:
  // Makes r, the reader's current row, the current row, valid past the
  // reader's next move.
  void keep(rowref r) {
    owned.reset();
    if (r.size() == width) {
      if (rows.held()) {
        current = r;
        return;
      }
      if ((owned = rows.take())) {
        current = rowref(owned->data());
        return;
      }
    }
    // The copy of a large row cut is let go with the next row.
    if (copy.capacity() > mostbuffer) std::string().swap(copy);
    copy.clear();
    appendcut(copy, r, width);
    current = rowref(copy.data());
  }

  orderedrows rows;
  size_t width;
  rowref current{nullptr};
  std::string copy;               // the record of a current row copied
  std::optional<bigblock> owned;  // the record of a current row taken
  bool ended = false;
};

// Whether row r comes before the join value of `cut`, its first `key`
// values, in canonical order: a row of fewer values that has the first of
// the cut's comes first.
bool beforevalue(rowref r, rowref cut, size_t key) {
  for (size_t j = 0; j < key && j < r.size(); ++j)
    if (const int c = comparevalues(r[j], cut[j]); c != 0) return c < 0;
  return r.size() < key;
}

// Moves the tables' rows on until all stand at their first row of one join
// value (the first `key` values), and puts its record in `value`; false
// where a table ends first.
bool meet(std::vector<cutrows>& rows, size_t key, std::string& value) {
  for (const cutrows& r : rows)
    if (r.done()) return false;
  size_t top = 0;  // a table whose row has the greatest join value
  for (size_t t = 1; t < rows.size(); ++t)
    if (comparekey(rows[t].row(), rows[top].row(), key) > 0) top = t;
  for (bool met = false; !met;) {
    met = true;
    for (size_t t = 0; t < rows.size(); ++t) {
      int c;
      while ((c = comparekey(rows[t].row(), rows[top].row(), key)) < 0)
        if (!rows[t].next()) return false;
      if (c > 0) {
        top = t;
        met = false;
      }
    }
  }
  value.clear();
  appendcut(value, rows[top].row(), key);
  return true;
}

// The rows of a table that share one join value: held as records, or, past
// `limit` bytes, in a temporary file.
class valuegroup {
 public:
  valuegroup(size_t limit, const std::string& tempdir) : limit(limit), tempdir(tempdir) {}

  void clear() {
    held.clear();
    reader.reset();
  }
  void add(rowref r) {
    if (!spilled && held.size() + r.bytes() > limit) {
      if (!file) file = std::make_unique<spillfile>(tempdir);
      begin = file->size();
      file->append(held.data(), held.size());
      held.clear();
      spilled = true;
    }
    if (spilled)
      appendrow(*file, r);
    else
      held.append(r.data(), r.bytes());
  }
  // Ends a group, before its rows are read.
  void close() {
    if (!spilled) return;
    file->flush();
    reader.emplace(sortedrun{file.get(), begin, file->size()}, bufferwithin(limit));
    spilled = false;
  }
  // Calls each(row) for the rows in the order they were added.
  template <class Each>
  void forrows(Each each) {
    if (!reader) {
      forrecords(held.data(), held.size(), [&](const char* r) { each(rowref(r)); });
      return;
    }
    for (reader->rewind(); reader->next();) each(reader->row());
  }

 private:
  size_t limit;
  std::string tempdir;
  std::string held;
  std::unique_ptr<spillfile> file;  // made when a group first needs it
  uint64_t begin = 0;               // of the group in it
  bool spilled = false;             // while the group is added to
  std::optional<runreader> reader;  // of a group that spilled
};

// A result row: the values of the current row of each table, a column at a
// time from where `source` says. The first table's columns come first, then
// those of each later table past the key.
struct joinedrow {
  const std::vector<rowref>& rows;
  const std::vector<columnref>& source;
  size_t size() const { return source.size(); }
  std::string_view operator[](size_t c) const { return rows[source[c].table][source[c].index]; }
};

}  // namespace

mergejoin::mergejoin(const joinplan& plan, const std::vector<table>& tables, const budget& memory,
                     const std::string& tempdir, unmatchedrows* unmatched, bool explaining)
    : plan(plan),
      tables(tables),
      key(*plan.sharedprefix),
      memory(memory),
      tempdir(tempdir),
      unmatched(unmatched) {
  // The result's rows are counted only where the product of the rows each
  // table read, which bounds them, is too large to write, or as asked.
  if (!mayoverflow(plan, tables) && !(explaining && key > 0)) return;
  bool overflow = false;
  if (key > 0) {
    // A join value's rows are the product of its rows in each table, cut.
    uint64_t all = 0;
    forvalues([&](const std::vector<uint64_t>& count) {
      uint64_t joined = 1;
      for (uint64_t n : count) overflow = __builtin_mul_overflow(joined, n, &joined) || overflow;
      overflow = __builtin_add_overflow(all, joined, &all) || overflow;
    });
    if (overflow) throw toobig(plan);
    checkwritable(all, plan);
    counted = all;
    return;
  }
  // A product: the rows of each table, cut and once each.
  uint64_t rows = 1;
  for (const table& t : tables) {
    uint64_t distinct = 0;
    for (cutrows r(t, memory.mergereaders(1)); r.next();) ++distinct;
    if (distinct == 0) return;
    overflow = overflow || __builtin_mul_overflow(rows, distinct, &rows);
  }
  if (overflow) throw toobig(tables, plan.groups);
  checkwritable(rows, plan);
}

std::optional<resultsize> mergejoin::size() const {
  if (key > 0 && !counted) return std::nullopt;
  // A row's text: about the bytes of a row of each table, the quotes of
  // char columns, a comma between values and the line feed.
  uint64_t perrow = plan.name.size();
  for (const table& t : tables) perrow += t.bytes() / std::max<uint64_t>(1, t.rowcount());
  for (const int32_t code : plan.sch) perrow += code > 0 ? 2 : 0;
  if (key > 0) return resultsize{*counted, saturatingproduct(*counted, perrow)};
  uint64_t rows = 1;
  for (const table& t : tables) rows = saturatingproduct(rows, t.rowcount());
  return resultsize{rows, saturatingproduct(rows, perrow), false};
}

std::vector<std::vector<mergejoin::tablerange>> mergejoin::ranges(size_t threads) const {
  const size_t n = tables.size();
  if (threads <= 1 || key == 0) return {};
  // Cut where the rows of the spilled table of the most bytes fall into as
  // many ranges as the spilled tables' bytes fill.
  const table* most = nullptr;
  uint64_t bytes = 0, largest = 0;
  size_t runs = 0;
  for (const table& t : tables) {
    if (!t.spilled()) continue;
    if (!marked(t.runs())) return {};
    for (const sortedrun& r : t.runs()) largest = std::max(largest, r.marks->largest);
    if (!most || t.bytes() > most->bytes()) most = &t;
    bytes += t.bytes();
    runs += t.runs().size();
  }
  const size_t range = mergerange(memory.mergereaders(n), threads);
  if (!most || bytes < 2 * uint64_t{range} || largest > range / 4) return {};
  std::vector<std::string> cuts =
      runcuts(most->runs(),
              rangesfor(most->runs(), bytes, range, memory.mergereaders(n) / 8, runs + n), threads);
  // A row of fewer values than a join value cuts nowhere, and a cut of the
  // value of the one before cuts nothing more.
  std::vector<std::string> values;
  for (std::string& c : cuts)
    if (rowref(c.data()).size() >= key &&
        (values.empty() || comparekey(rowref(values.back().data()), rowref(c.data()), key) < 0))
      values.push_back(std::move(c));
  const auto before = [k = key](rowref r, rowref cut) { return beforevalue(r, cut, k); };
  std::vector<std::vector<tablerange>> each(values.size() + 1, std::vector<tablerange>(n));
  for (size_t t = 0; t < n; ++t) {
    if (tables[t].spilled()) {
      std::vector<std::vector<sortedrun>> parts =
          cutruns(tables[t].runs(), values, threads, before);
      for (size_t r = 0; r < parts.size(); ++r) each[r][t].runs = std::move(parts[r]);
      continue;
    }
    const table::rowlist rows = tables[t].getlines();
    size_t at = 0;
    for (size_t r = 0; r < each.size(); ++r) {
      size_t low = at, high = rows.size();
      if (r < values.size())
        while (low < high) {
          const size_t mid = low + (high - low) / 2;
          if (before(rows[mid], rowref(values[r].data())))
            low = mid + 1;
          else
            high = mid;
        }
      else
        low = rows.size();
      each[r][t] = {at, low, {}};
      at = low;
    }
  }
  return each;
}

template <class Put>
void mergejoin::forrows(Put put, const std::vector<tablerange>* range, size_t threads) const {
  const size_t n = tables.size();
  std::vector<cutrows> rows;
  std::vector<valuegroup> groups;
  for (size_t t = 0; t < n; ++t) {
    if (range) {
      const tablerange& part = (*range)[t];
      rows.emplace_back(tables[t], part.begin, part.end, part.runs,
                        memory.mergereaders(n) / threads);
    } else {
      rows.emplace_back(tables[t], memory.mergereaders(n), memory.threads > 1);
    }
    groups.emplace_back(memory.valuegroups(n) / threads, tempdir);
  }
  for (cutrows& r : rows)
    if (!r.next()) return;
  std::vector<rowref> current(n, rowref(nullptr));
  const joinedrow joined{current, plan.source};
  // Puts every combination of the current row of table 0 with the rows of
  // the groups from table t on.
  const auto combine = [&](const auto& self, size_t t) -> void {
    if (t == n) {
      put(joined);
      return;
    }
    groups[t].forrows([&](rowref r) {
      current[t] = r;
      self(self, t + 1);
    });
  };
  std::string value;  // the record of the join value met
  while (meet(rows, key, value)) {
    const rowref v(value.data());
    const auto nextwithvalue = [&](cutrows& r) {
      return r.next() && comparekey(r.row(), v, key) == 0;
    };
    for (size_t t = 1; t < n; ++t) {
      groups[t].clear();
      do groups[t].add(rows[t].row());
      while (nextwithvalue(rows[t]));
      groups[t].close();
    }
    do {
      current[0] = rows[0].row();
      combine(combine, 1);
    } while (nextwithvalue(rows[0]));
  }
}

template <class Each>
void mergejoin::forvalues(Each each) const {
  const size_t n = tables.size();
  std::vector<cutrows> rows;
  for (size_t t = 0; t < n; ++t)
    rows.emplace_back(tables[t], memory.mergereaders(n), memory.threads > 1);
  for (cutrows& r : rows)
    if (!r.next()) return;
  std::vector<uint64_t> count(n);
  std::string value;
  while (meet(rows, key, value)) {
    const rowref v(value.data());
    for (size_t t = 0; t < n; ++t) {
      count[t] = 0;
      do ++count[t];
      while (rows[t].next() && comparekey(rows[t].row(), v, key) == 0);
    }
    each(count);
  }
}

uint64_t mergejoin::print(std::ostream& out, size_t threads, textform form) const {
  const std::vector<std::vector<tablerange>> cut = ranges(threads);
  if (cut.empty())
    return writestream(
        out, "result", plan.name, plan.sch, [&](auto put) { forrows(put); }, threads, form);
  // A range's text goes out as it passes its share of the writing's room,
  // once the ranges before it are out: a frequent value may make many rows.
  return writeranges(
      out, "result", plan.name, plan.sch, cut.size(), threads,
      std::max(leastbuffer, memory.writing() / (2 * threads)),
      [&](size_t r, auto put) { forrows(put, &cut[r], threads); }, form);
}

void mergejoin::eachrow(const std::function<void(const rowvalues&)>& each) const {
  rowvalues values;
  forrows([&](const auto& row) { each(valuesof(row, values)); });
}

const joinfacts* mergejoin::facts() const {
  if (seen) return &*seen;
  joinfacts f;
  const size_t n = tables.size();
  // Each table's rows in no result row, found in its order: rows too short
  // to join, and rows whose join value some table lacks.
  std::vector<unmatchedtally> lone;
  for (size_t t = 0; t < n; ++t)
    lone.emplace_back(&f, t, tables[t].getsch(), unmatched ? &(*unmatched)[t] : nullptr);
  if (key == 0) {
    // A product: each table a group of one step, its rows cut to its
    // columns; with one of them empty, no row takes part.
    bool empty = false;
    for (size_t t = 0; t < n; ++t) {
      uint64_t rows = 0;
      for (cutrows r(tables[t], memory.mergereaders(1)); r.next();) ++rows;
      f.steps.push_back({rows});
      empty = empty || rows == 0;
    }
    for (size_t t = 0; t < n; ++t) {
      const size_t width = tables[t].getname().size();
      for (orderedrows r(tables[t], memory.mergereaders(1)); r.next();)
        if (empty || r.row().size() < width) lone[t].add(r.row());
    }
  } else {
    const std::vector<size_t>& order = plan.groups.front();
    f.steps.assign(1, std::vector<uint64_t>(n, 0));
    std::vector<std::unique_ptr<orderedrows>> rows;
    std::vector<bool> ended(n, false);
    // Moves table t to its next row that has a value for each column.
    const auto advance = [&](size_t t) {
      while (rows[t]->next()) {
        if (rows[t]->row().size() >= tables[t].getname().size()) return;
        lone[t].add(rows[t]->row());
      }
      ended[t] = true;
    };
    for (size_t t = 0; t < n; ++t) {
      rows.push_back(std::make_unique<orderedrows>(tables[t], memory.mergereaders(n)));
      advance(t);
    }
    std::string value;
    // Of each table at the value, its rows cut to its columns, which a
    // step counts: rows that differ only past the columns join as one.
    std::vector<uint64_t> count(n);
    std::vector<std::string> cut(n);  // the record of the last row counted, cut
    for (;;) {
      size_t least = n;
      for (size_t t = 0; t < n; ++t)
        if (!ended[t] && (least == n || comparekey(rows[t]->row(), rows[least]->row(), key) < 0))
          least = t;
      if (least == n) break;
      value.clear();
      appendcut(value, rows[least]->row(), key);
      const rowref v(value.data());
      // Every table stands at its first row of the value or past it.
      bool joins = true;
      for (size_t t = 0; t < n; ++t)
        joins = joins && !ended[t] && comparekey(rows[t]->row(), v, key) == 0;
      for (size_t t = 0; t < n; ++t) {
        const size_t width = tables[t].getname().size();
        count[t] = 0;
        for (; !ended[t] && comparekey(rows[t]->row(), v, key) == 0; advance(t)) {
          const rowref r = rows[t]->row();
          if (count[t] == 0 || !repeatscut(rowref(cut[t].data()), r, width)) {
            ++count[t];
            cut[t].clear();
            appendcut(cut[t], r, width);
          }
          if (!joins) lone[t].add(r);
        }
      }
      uint64_t joined = 1;
      for (size_t j = 0; j < n; ++j) {
        joined = saturatingproduct(joined, count[order[j]]);
        f.steps[0][j] = saturatingsum(f.steps[0][j], joined);
      }
    }
  }
  seen = std::move(f);
  return &*seen;
}
