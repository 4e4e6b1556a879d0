#include "join/partition.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "join/chain.h"
#include "write/blockwriter.h"

namespace {

// The part of a row whose value in the splitting column is `value`.
size_t partof(std::string_view value, size_t parts) {
  const uint64_t h = std::hash<std::string_view>()(value) * 0x9e3779b97f4a7c15u;
  return static_cast<size_t>((h >> 32) % parts);
}

// Calls each(row) for every row of t, held or spilled, in no particular
// order; a row that spilled in two runs comes twice.
template <class Each>
void forallrows(const table& t, Each each) {
  if (t.spilled()) {
    t.forspilledrows(each, false);
  } else {
    for (size_t i = 0; i < t.getlines().size(); ++i) each(t.getline(static_cast<long>(i)));
  }
}

// Table t's rows split into `parts` files by their value in column
// `column`, cut to t's columns; rows too short to join are left out, and a
// part without rows has no file. A row may come twice: the join's result,
// sorted, has it once.
std::vector<std::unique_ptr<spillfile>> splitrows(const table& t, size_t column, size_t parts,
                                                  const budget& memory) {
  const size_t buffer = std::max<size_t>(
      size_t{16} << 10, std::min<size_t>(size_t{1} << 20, memory.bytes / 8 / parts));
  std::vector<std::unique_ptr<spillfile>> files(parts);
  const size_t width = t.getname().size();
  forallrows(t, [&](rowref r) {
    if (r.size() < width) return;
    std::unique_ptr<spillfile>& file = files[partof(r[column], parts)];
    if (!file) file = std::make_unique<spillfile>(memory.tempdir, buffer);
    appendvalues(*file, cutrow{r, width});
  });
  for (auto& f : files)
    if (f) f->flush();
  return files;
}

// The bytes of a part's file, if it has one.
uint64_t bytesof(const std::unique_ptr<spillfile>& file) { return file ? file->size() : 0; }

// The rows of a file as a table with t's columns: all of them, or from
// `rows` on, those that fit in about `most` bytes. `more` tells whether
// rows may be left.
table share(const table& t, runreader& rows, uint64_t most, bool& more) {
  table s(t.gettablename(), t.getname(), t.getsch());
  more = false;
  while (!more && rows.next()) {
    s.addrow(rows.row());
    more = s.memory() >= most;
  }
  return s;
}

}  // namespace

std::unique_ptr<partitionedchain> partitionedchain::evaluate(const joinplan& plan,
                                                             std::vector<table>& tables,
                                                             const budget& memory, size_t threads) {
  std::unique_ptr<partitionedchain> result(new partitionedchain(plan, memory));
  // A joined row holds a row number and a parent at each table's level,
  // the row numbers of the tables probed later, and, sorted, the result's
  // row numbers and what sorting them takes.
  result->mostrows = std::max<size_t>(1, memory.bytes / 4 / (48 + 16 * tables.size()));
  if (!result->join(tables, threads, tables.size())) return nullptr;
  result->file.flush();
  reduceruns(result->runs, result->merged, memory.tempdir, memory.bytes);
  return result;
}

bool partitionedchain::join(std::vector<table>& tables, size_t threads, size_t depth) {
  // Tables held are joined as they are.
  if (std::none_of(tables.begin(), tables.end(), [](const table& t) { return t.spilled(); })) {
    addrun(tables, threads);
    return true;
  }
  // The class whose tables hold the most, among those that leave the rest
  // within half the budget.
  std::vector<std::vector<long>> classes;
  for (const std::vector<columnref>& c : plan.classes)
    classes.push_back(classcolumns(c, tables.size()));
  const std::vector<long>* best = nullptr;
  const std::vector<long>* widest = nullptr;  // the same, whatever the rest holds
  uint64_t split = 0, whole = 0, widestbytes = 0;
  for (const std::vector<long>& c : classes) {
    uint64_t in = 0, out = 0, spilledin = 0;
    for (size_t t = 0; t < tables.size(); ++t) {
      (c[t] >= 0 ? in : out) += tables[t].bytes();
      if (c[t] >= 0 && tables[t].spilled()) spilledin += tables[t].bytes();
    }
    if (out <= memory.bytes / 2 && in > split) {
      best = &c;
      split = in;
      whole = out;
    }
    if (spilledin > 0 && in > widestbytes) {
      widest = &c;
      widestbytes = in;
    }
  }
  if (best) {
    const size_t parts = static_cast<size_t>(std::min<uint64_t>(
        4096, std::max<uint64_t>(2, 3 * split / std::max<uint64_t>(1, memory.bytes - whole) + 1)));
    joinparts(tables, *best, parts, memory.bytes - whole, threads, depth);
    return true;
  }
  if (inpieces(tables, threads)) return true;
  // The tables outside every class are too large to hold: those of the
  // class that holds the most are split into parts whose rows take a
  // sixteenth of the budget (held, with what sorting them takes, a few
  // times that), and each part is joined with the other tables as they
  // are, in the same way, a class fewer to go.
  if (!widest || depth == 0) return false;
  const size_t parts = static_cast<size_t>(std::min<uint64_t>(
      256, std::max<uint64_t>(2, 16 * widestbytes / std::max<size_t>(1, memory.bytes) + 1)));
  return joinparts(tables, *widest, parts, 0, threads, depth);
}

bool partitionedchain::joinparts(std::vector<table>& tables, const std::vector<long>& by,
                                 size_t parts, uint64_t room, size_t threads, size_t depth) {
  std::vector<std::vector<std::unique_ptr<spillfile>>> splits(tables.size());
  std::vector<table> these;  // the tables of a part, the whole ones lent
  for (size_t t = 0; t < tables.size(); ++t) {
    if (by[t] < 0) {
      if (room > 0) tables[t].unspill();
      these.push_back(std::move(tables[t]));
    } else {
      splits[t] = splitrows(tables[t], static_cast<size_t>(by[t]), parts, memory);
      these.emplace_back();
    }
  }
  bool done = true;
  for (size_t part = 0; done && part < parts; ++part) {
    // A part is empty unless every table split has rows in it.
    size_t largest = tables.size();
    uint64_t partbytes = 0;
    bool empty = false;
    for (size_t t = 0; t < tables.size(); ++t) {
      if (splits[t].empty()) continue;
      const uint64_t size = bytesof(splits[t][part]);
      empty = empty || size == 0;
      partbytes += size;
      if (largest == tables.size() || size > bytesof(splits[largest][part])) largest = t;
    }
    if (empty) continue;
    std::vector<std::unique_ptr<runreader>> readers(tables.size());
    bool more = true;
    for (size_t t = 0; t < tables.size(); ++t) {
      if (splits[t].empty()) continue;
      const spillfile& file = *splits[t][part];
      readers[t] = std::make_unique<runreader>(sortedrun{&file, 0, file.size()}, size_t{64} << 10);
      if (t != largest || room == 0) these[t] = share(tables[t], *readers[t], UINT64_MAX, more);
    }
    if (room == 0) {
      done = join(these, threads, depth - 1);
      continue;
    }
    // A part meant to fit a third of the room the whole tables leave; one
    // that holds more than half of it, as a frequent value makes it, is
    // joined in pieces of its largest table, each with all of the part's
    // other rows.
    const uint64_t others = partbytes - bytesof(splits[largest][part]);
    const uint64_t piece = partbytes <= room / 2
                               ? UINT64_MAX
                               : std::max(room / 8, room / 4 - std::min(others, room / 4));
    for (more = true; more;) {
      these[largest] = share(tables[largest], *readers[largest], piece, more);
      addrun(these, threads);
    }
  }
  for (size_t t = 0; t < tables.size(); ++t)
    if (splits[t].empty()) tables[t] = std::move(these[t]);
  return done;
}

bool partitionedchain::inpieces(std::vector<table>& tables, size_t threads) {
  size_t largest = tables.size();
  for (size_t t = 0; t < tables.size(); ++t)
    if (tables[t].spilled() &&
        (largest == tables.size() || tables[t].bytes() > tables[largest].bytes()))
      largest = t;
  if (largest == tables.size()) return false;
  // The others are held whole: those that spilled are merged back into
  // memory, if all fit half the budget; those held already stay, however
  // much of it they take.
  uint64_t others = 0;
  bool spilledothers = false;
  for (size_t t = 0; t < tables.size(); ++t) {
    if (t == largest) continue;
    others += tables[t].bytes();
    spilledothers = spilledothers || tables[t].spilled();
  }
  if (spilledothers && others > memory.bytes / 2) return false;

  std::vector<table> these;  // the others lent
  for (size_t t = 0; t < tables.size(); ++t) {
    if (t != largest) tables[t].unspill();
    these.push_back(t == largest ? table() : std::move(tables[t]));
  }
  const table& big = tables[largest];
  const auto empty = [&] { return table(big.gettablename(), big.getname(), big.getsch()); };
  const uint64_t piece =
      std::max<uint64_t>(memory.bytes / 16, (memory.bytes - std::min(others, memory.bytes)) / 4);
  table rows = empty();
  const auto join = [&] {
    these[largest] = std::exchange(rows, empty());
    addrun(these, threads);
  };
  big.forspilledrows([&](rowref r) {
    rows.addrow(r);
    if (rows.memory() >= piece) join();
  });
  if (rows.getlines().size() > 0) join();
  for (size_t t = 0; t < tables.size(); ++t)
    if (t != largest) tables[t] = std::move(these[t]);
  return true;
}

void partitionedchain::addrun(std::vector<table>& these, size_t threads) {
  const uint64_t begin = file.size();
  try {
    chainresult(plan, these, threads, mostrows).appendrows(file);
    runs.push_back({&file, begin, file.size()});
    return;
  } catch (const resulttoolarge&) {
  }
  // The join holds more rows than the budget has room for, as values
  // frequent in several tables make it: the table with the most rows is
  // halved, and each half joined with the others. A run is written only
  // when the whole join of its rows was made, so nothing comes twice.
  size_t largest = 0;
  for (size_t t = 1; t < these.size(); ++t)
    if (these[t].getlines().size() > these[largest].getlines().size()) largest = t;
  table whole = std::move(these[largest]);
  const size_t n = whole.getlines().size();
  if (n < 2) throw std::bad_alloc();  // a row each: the result has a row at most
  for (const auto& [from, to] : {std::pair<size_t, size_t>{0, n / 2}, {n / 2, n}}) {
    these[largest] = table(whole.gettablename(), whole.getname(), whole.getsch());
    for (size_t i = from; i < to; ++i) these[largest].addrow(whole.getline(static_cast<long>(i)));
    addrun(these, threads);
  }
  these[largest] = std::move(whole);
}

uint64_t partitionedchain::print(std::ostream& out, size_t threads) const {
  return writestream(
      out, "result", plan.name, plan.sch, [&](auto put) { mergeruns(runs, memory.bytes, put); },
      threads);
}
