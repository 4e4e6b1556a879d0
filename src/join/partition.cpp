#include "join/partition.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/parallel.h"
#include "base/progress.h"
#include "base/saturating.h"
#include "base/shown.h"
#include "join/chain.h"
#include "join/resultcount.h"
#include "rows/canonicalorder.h"
#include "rows/orderedrows.h"
#include "write/blockwriter.h"

namespace {

// The part of a row whose value in the splitting column is `value`.
size_t partof(std::string_view value, size_t parts) {
  const uint64_t h = std::hash<std::string_view>()(value) * 0x9e3779b97f4a7c15u;
  return static_cast<size_t>((h >> 32) % parts);
}

// Calls each(row) for every row of t, held or spilled: when `once`, once
// each; else, in no particular order, a row that spilled in two runs
// twice.
template <class Each>
void forallrows(const table& t, bool once, Each each) {
  if (t.spilled()) {
    t.forspilledrows(each, once);
  } else {
    for (size_t i = 0; i < t.getlines().size(); ++i) each(t.getline(static_cast<long>(i)));
  }
}

// Table t's rows split into `parts` files by their value in column
// `column`, cut to t's columns, each written through a buffer of `buffer`
// bytes; rows too short to join are left out, and a part without rows has
// no file, in `tempdir`. Unless `once`, a row may come twice: the join's
// result, sorted, has it once.
std::vector<std::unique_ptr<spillfile>> splitrows(const table& t, size_t column, size_t parts,
                                                  size_t buffer, const std::string& tempdir,
                                                  bool once) {
  std::vector<std::unique_ptr<spillfile>> files(parts);
  const size_t width = t.getname().size();
  std::string last;  // once, the record of the row before, cut
  forallrows(t, once, [&](rowref r) {
    if (r.size() < width) return;
    // Once, rows come in canonical order: a row that repeats the one before
    // once cut goes to the same part, and is left out.
    if (once && !last.empty() && repeatscut(rowref(last.data()), r, width)) return;
    std::unique_ptr<spillfile>& file = files[partof(r[column], parts)];
    if (!file) file = std::make_unique<spillfile>(tempdir, buffer);
    if (r.size() == width)
      appendrow(*file, r);
    else
      appendvalues(*file, cutrow{r, width});
    if (once) {
      last.clear();
      appendcut(last, r, width);
    }
  });
  for (auto& f : files)
    if (f) f->finish();
  return files;
}

// The bytes of a part's file, if it has one.
uint64_t bytesof(const std::unique_ptr<spillfile>& file) { return file ? file->size() : 0; }

// The rows of a file as a table with t's columns: all of them, or from
// `rows` on, those that fit in about `most` bytes; none without a file.
// `more` tells whether rows may be left.
table rowsof(const table& t, runreader* rows, uint64_t most, bool& more) {
  table s(t.gettablename(), t.getname(), t.getsch());
  more = false;
  while (!more && rows) {
    const records batch = rows->nextrecords();
    if (batch.count == 0) break;
    // A large row is taken as the reader holds it, not copied.
    if (std::optional<bigblock> record = rows->take())
      s.adoptrow(std::move(*record));
    else
      s.addrecords({batch});
    more = s.memory() >= most;
  }
  return s;
}

// The class a join in parts splits by: `best`, the one whose tables hold
// the most among those that leave the rest within the share of tables
// held whole, `split` bytes in it and `whole` outside; `widest`, the one
// that holds the most and a spilled table, whatever the rest holds. Each
// as the column of each table in it, -1 for the others.
struct splitchoice {
  std::optional<std::vector<long>> best, widest;
  uint64_t split = 0, whole = 0, widestbytes = 0;
};

splitchoice choosesplit(const joinplan& plan, const std::vector<table>& tables,
                        const budget& memory) {
  splitchoice choice;
  for (const std::vector<columnref>& columns : plan.classes) {
    std::vector<long> c = classcolumns(columns, tables.size());
    uint64_t in = 0, out = 0, spilledin = 0;
    for (size_t t = 0; t < tables.size(); ++t) {
      (c[t] >= 0 ? in : out) += tables[t].bytes();
      if (c[t] >= 0 && tables[t].spilled()) spilledin += tables[t].bytes();
    }
    if (out <= memory.wholetables() && in > choice.split) {
      choice.best = c;
      choice.split = in;
      choice.whole = out;
    }
    if (spilledin > 0 && in > choice.widestbytes) {
      choice.widest = std::move(c);
      choice.widestbytes = in;
    }
  }
  return choice;
}

// The table a join is read in pieces of, each joined with the others held
// whole: the largest that spilled, where the others are held already or,
// spilled, fit the share of tables held whole; else nothing.
std::optional<size_t> piecesof(const std::vector<table>& tables, const budget& memory) {
  size_t largest = tables.size();
  for (size_t t = 0; t < tables.size(); ++t)
    if (tables[t].spilled() &&
        (largest == tables.size() || tables[t].bytes() > tables[largest].bytes()))
      largest = t;
  if (largest == tables.size()) return std::nullopt;
  // Those that spilled are merged back into memory; those held already
  // stay, however much of the share they take.
  uint64_t others = 0;
  bool spilledothers = false;
  for (size_t t = 0; t < tables.size(); ++t) {
    if (t == largest) continue;
    others += tables[t].bytes();
    spilledothers = spilledothers || tables[t].spilled();
  }
  if (spilledothers && others > memory.wholetables()) return std::nullopt;
  return largest;
}

}  // namespace

// The share of the whole join that a join of parts of the tables is, for
// --explain. The rows a step holds in the whole join are the sum of those
// it holds in the parts when a table it joins was divided among them; a
// step with none of them holds the same rows in every part, and counts
// in the first. A row of a table takes part in the result when it takes
// part in the join of some part.
struct partitionedchain::partshare {
  // For each step of each group, whether its rows here count.
  std::vector<std::vector<bool>> counts;
  // For each table, whether each of its rows takes part in some join of
  // parts so far: for a table lent whole, where it is held.
  std::vector<std::vector<bool>> taking;
  // The budget of the joins made in it, and the most joined rows each
  // holds: the whole budget's, or a share of it for parts joined side by
  // side.
  budget memory;
  size_t mostrows = budget::unlimited;
};

// What the joins of the parts saw, for --explain, counted as the whole
// join would have seen it: what the join in parts reports to as it makes
// each join of parts and lets each part's rows go.
struct partitionedchain::partfacts {
  joinfacts facts;
  // For each table, the rows of its parts that take part in the result,
  // in the tables' own order and columns.
  std::vector<table> taking;

  // Counts for the chain `plan` of `tables`, the whole of which `whole`
  // is made to share.
  partfacts(const joinplan& plan, const std::vector<table>& tables, const budget& memory,
            const std::string& tempdir, partshare& whole) {
    for (const std::vector<size_t>& g : plan.groups) {
      facts.steps.emplace_back(g.size(), 0);
      whole.counts.emplace_back(g.size(), true);
    }
    whole.taking.resize(tables.size());
    const auto place = std::make_shared<const table::spillplace>(tempdir, memory.threads);
    for (const table& t : tables) {
      taking.emplace_back(t.gettablename(), t.getname(), t.getsch());
      taking.back().spillbeyond(memory.unmatchedlimit(tables.size()), place);
    }
  }
  // A join of `these`, the share `at` of the whole, saw `seen`: the rows
  // of its steps that count, and the rows that take part.
  void joined(partshare& at, const joinfacts& seen, const std::vector<table>& these) {
    for (size_t g = 0; g < at.counts.size(); ++g)
      for (size_t k = 0; k < at.counts[g].size(); ++k)
        if (at.counts[g][k]) facts.steps[g][k] += seen.steps[g][k];
    for (size_t t = 0; t < these.size(); ++t) {
      std::vector<bool>& marks = at.taking[t];
      marks.resize(these[t].getlines().size());
      for (size_t i = 0; i < marks.size(); ++i)
        if (seen.taking[t][i]) marks[i] = true;
    }
  }
  // The join of a half of table t's `rows` rows, from row `from`, marked
  // in `half` the rows of it that take part.
  static void joinedhalf(partshare& at, size_t t, size_t rows, size_t from, const partshare& half) {
    std::vector<bool>& marks = at.taking[t];
    marks.resize(rows);
    for (size_t i = 0; i < half.taking[t].size(); ++i)
      if (half.taking[t][i]) marks[from + i] = true;
  }
  // The rows of `part`, a part of table `index`, that take part, as the
  // join of `share` marked them.
  void collect(size_t index, const table& part, const partshare& share) {
    const std::vector<bool>& marks = share.taking[index];
    for (size_t i = 0; i < marks.size(); ++i)
      if (marks[i]) taking[index].addrow(part.getline(static_cast<long>(i)));
  }
  // Counts the rows of each of `tables` in no result row, and hands them
  // to `unmatched`, where given.
  void countunmatched(const std::vector<table>& tables, const partshare& whole,
                      const budget& memory, unmatchedrows* unmatched) {
    for (size_t t = 0; t < tables.size(); ++t) {
      table& parts = taking[t];
      parts.canonicalize();
      ::countunmatched(tables[t], whole.taking[t], parts, memory, facts,
                       unmatched ? &(*unmatched)[t] : nullptr);
      parts.release();
    }
  }
};

partitionedchain::partitionedchain(const joinplan& plan, const budget& memory,
                                   const std::string& tempdir)
    : plan(plan), memory(memory), tempdir(tempdir), file(tempdir) {}
partitionedchain::~partitionedchain() = default;

std::unique_ptr<partitionedchain> partitionedchain::evaluate(
    const joinplan& plan, std::vector<table>& tables, const budget& memory,
    const std::string& tempdir, bool explaining, unmatchedrows* unmatched) {
  checkresult(plan, tables);
  std::unique_ptr<partitionedchain> result(new partitionedchain(plan, memory, tempdir));
  result->mostrows = memory.mostjoinedrows(tables.size());
  partshare whole;
  whole.memory = memory;
  whole.mostrows = result->mostrows;
  if (explaining) result->seen = std::make_unique<partfacts>(plan, tables, memory, tempdir, whole);
  if (!result->addruns(tables, tables.size(), whole)) return nullptr;
  result->file.flush();
  reduceruns(result->runs, result->merged, tempdir, memory.runmerging(), memory.resultfanin());
  if (explaining) result->seen->countunmatched(tables, whole, memory, unmatched);
  return result;
}

partitionedchain::split partitionedchain::choose(const std::vector<table>& tables,
                                                 size_t depth) const {
  split s;
  // Tables held are joined as they are.
  if (std::none_of(tables.begin(), tables.end(), [](const table& t) { return t.spilled(); })) {
    s.how = split::asthey;
    return s;
  }
  const splitchoice choice = choosesplit(plan, tables, memory);
  if (choice.best) {
    // Parts meant to fit the room the other tables leave, and, as a join
    // gives about as many rows as its largest table has, to hold half the
    // joined rows the budget has room for: a part that holds more is
    // joined again in halves, the first join lost.
    uint64_t rows = 0;
    for (size_t t = 0; t < tables.size(); ++t)
      if ((*choice.best)[t] >= 0) rows = std::max<uint64_t>(rows, tables[t].rowcount());
    s.how = split::byclass;
    s.by = *choice.best;
    s.whole = choice.whole;
    s.parts = memory.parts(choice.split, choice.whole, rows, mostrows);
    // The parts are joined side by side, each on a share of the threads
    // and of the budget, as many as keep their runs few enough to be merged
    // at once and as copies of the tables held whole, one for each, fit
    // those tables' share: the join of a part has few rows, and much of it
    // would run on one thread. Not when the joins are counted, which go in
    // order.
    if (!seen) {
      const size_t copies =
          choice.whole == 0 ? memory.threads : memory.wholetables() / choice.whole - 1;
      s.together = std::clamp<size_t>(
          std::min({memory.threads, copies, memory.resultfanin() / s.parts, mostparts / s.parts}),
          1, memory.threads);
      const budget share = memory.sidebyside(s.together);
      s.parts = share.parts(choice.split, choice.whole, rows, share.mostjoinedrows(tables.size()));
    }
    return s;
  }
  if (const std::optional<size_t> largest = piecesof(tables, memory)) {
    uint64_t others = 0;
    for (size_t t = 0; t < tables.size(); ++t)
      if (t != *largest) others += tables[t].bytes();
    s.how = split::inpieces;
    s.largest = *largest;
    s.piece = memory.leasttablepiece(others);
    return s;
  }
  // The tables outside every class are too large to hold: those of the
  // class that holds the most are split into parts of the budget's
  // splitpart(), and each part is joined with the other tables as they
  // are, in the same way, a class fewer to go.
  if (choice.widest && depth > 0) {
    s.how = split::bywidest;
    s.by = *choice.widest;
    s.parts = memory.widestparts(choice.widestbytes);
  }
  return s;
}

std::string partitionedchain::shown(const split& s, const std::vector<table>& tables) const {
  const auto classname = [&] {
    for (size_t t = 0; t < s.by.size(); ++t)
      if (s.by[t] >= 0) return shownname(tables[t].getname()[static_cast<size_t>(s.by[t])]);
    return std::string();
  };
  std::string held;
  for (size_t t = 0; t < s.by.size(); ++t)
    if (s.by[t] < 0) held += (held.empty() ? "" : ", ") + shownname(tables[t].gettablename());
  switch (s.how) {
    case split::asthey:
      return "parts: the tables joined as they are held";
    case split::byclass:
      return "parts: split into " + std::to_string(s.parts) + " parts by " + classname() +
             (held.empty() ? "" : ", " + held + " held whole");
    case split::inpieces:
      return "parts: " + shownname(tables[s.largest].gettablename()) + " read in pieces of " +
             std::to_string(s.piece) + " bytes, the others held whole";
    case split::bywidest:
      return "parts: split into " + std::to_string(s.parts) + " parts by " + classname() +
             ", each part split again as it needs";
    case split::none:
      break;
  }
  return {};
}

std::string partitionedchain::params() const {
  const uint64_t halved = this->halved;
  if (halved == 0) return firstsplit;
  return firstsplit + "; " + std::to_string(halved) + (halved == 1 ? " join" : " joins") +
         " of parts halved, their joined rows past their share";
}

bool partitionedchain::addruns(std::vector<table>& tables, size_t depth, partshare& at) {
  const split s = choose(tables, depth);
  if (firstsplit.empty()) firstsplit = shown(s, tables);
  switch (s.how) {
    case split::asthey:
      addrun(tables, at, file);
      return true;
    case split::byclass:
      joinparts(tables, s, s.whole, depth, at);
      return true;
    case split::inpieces:
      inpieces(tables, s, at);
      return true;
    case split::bywidest:
      return joinparts(tables, s, std::nullopt, depth, at);
    case split::none:
      break;
  }
  return false;
}

bool partitionedchain::joinparts(std::vector<table>& tables, const split& s,
                                 std::optional<uint64_t> whole, size_t depth, partshare& at) {
  const std::vector<long>& by = s.by;
  const size_t n = tables.size(), parts = s.parts;
  std::vector<bool> divided(n);
  std::vector<std::vector<std::unique_ptr<spillfile>>> splits(n);
  std::vector<table> these;   // the tables of a part, the whole ones lent
  std::vector<size_t> split;  // the tables divided
  for (size_t t = 0; t < n; ++t) {
    divided[t] = by[t] >= 0;
    if (!divided[t]) {
      if (whole) tables[t].unspill();
      these.push_back(std::move(tables[t]));
    } else {
      split.push_back(t);
      these.emplace_back();
    }
  }
  // The tables are split side by side, their files' buffers sharing the
  // split buffers' room. Counted, a row must come once: the join of a part
  // would hold it twice. Each table's rows are then read in order, its runs
  // merged through buffers of the table's limit, and the tables are split
  // one after another.
  const size_t splitting = seen ? 1 : split.size();  // at once
  const size_t buffer = memory.splitbuffer(parts * splitting);
  foreachinparallel(split.size(), std::min(splitting, memory.threads), [&](size_t i) {
    const size_t t = split[i];
    splits[t] =
        splitrows(tables[t], static_cast<size_t>(by[t]), parts, buffer, tempdir, seen != nullptr);
  });
  bool done = true;
  // The bytes of each part's files. Once a sixteenth of the parts of the
  // first split is joined, the runs they wrote tell about how much the
  // whole result takes.
  std::vector<uint64_t> partbytes(parts, 0);
  for (size_t t : split)
    for (size_t part = 0; part < parts; ++part) partbytes[part] += bytesof(splits[t][part]);
  uint64_t allparts = 0;
  for (const uint64_t bytes : partbytes) allparts += bytes;
  std::atomic<uint64_t> joinedbytes{0};
  std::atomic<size_t> partsjoined{0};
  std::atomic<bool> weighed{depth < n};
  const auto afterpart = [&](size_t part) {
    const uint64_t in = joinedbytes += partbytes[part];
    if (++partsjoined >= std::max<size_t>(1, parts / 16) && !weighed.exchange(true))
      weighresult(in, allparts);
  };
  // A part's files are let go once it is joined, by the thread that joined
  // it: freeing their room in the file system takes a while.
  const auto letgo = [&](size_t part) {
    for (size_t t : split) splits[t][part].reset();
  };
  // Joins part `part` of the tables divided with the others, in `these`,
  // as a share of `at`, and writes its runs to `into`. `first` holds while
  // no part has been joined.
  const auto joinpart = [&](size_t part, std::vector<table>& these, partshare& at, bool& first,
                            spillfile& into) {
    // A part's join is empty unless every table split has rows in it.
    // Counted, the steps before a table without rows are not empty, and
    // the steps of the tables not split count in the first part joined:
    // only a part without any rows is left, and not the last if no part
    // was joined before it.
    size_t largest = n;
    bool empty = false, none = true;
    for (size_t t = 0; t < n; ++t) {
      if (!divided[t]) continue;
      const uint64_t size = bytesof(splits[t][part]);
      empty = empty || size == 0;
      none = none && size == 0;
      if (largest == n || size > bytesof(splits[largest][part])) largest = t;
    }
    if (seen ? none && !(first && part + 1 == parts) : empty) return letgo(part);
    // The part's tables are read side by side.
    std::vector<std::unique_ptr<runreader>> readers(n);
    foreachinparallel(split.size(), at.memory.threads, [&](size_t i) {
      const size_t t = split[i];
      if (const spillfile* file = splits[t][part].get())
        readers[t] = std::make_unique<runreader>(sortedrun{file, 0, file->size()}, leastbuffer);
      bool more = true;
      if (t != largest || !whole) these[t] = rowsof(tables[t], readers[t].get(), UINT64_MAX, more);
    });
    bool more = true;
    divide(at, divided, std::exchange(first, false), [&](partshare& inpart) {
      if (!whole) {
        done = addruns(these, depth - 1, inpart);
      } else {
        // A part meant to fit the room the whole tables leave; one that
        // holds more than twice that, as a frequent value makes it, is
        // joined in pieces of its largest table, each with all of the
        // part's other rows.
        const uint64_t others = partbytes[part] - bytesof(splits[largest][part]);
        const uint64_t piece = inpart.memory.partpieces(partbytes[part], *whole, others);
        std::vector<bool> one(n, false);
        one[largest] = true;
        more = true;
        for (bool first = true; more; first = false) {
          these[largest] = rowsof(tables[largest], readers[largest].get(), piece, more);
          divide(inpart, one, first, [&](partshare& inpiece) {
            addrun(these, inpiece, into);
            if (seen) seen->collect(largest, these[largest], inpiece);
          });
        }
      }
      for (size_t t = 0; t < n; ++t)
        if (seen && divided[t] && (t != largest || !whole)) seen->collect(t, these[t], inpart);
    });
    readers.clear();
    letgo(part);
  };
  std::atomic<uint64_t> joined{0};
  const stagepart shown("part", &joined, parts);
  if (s.together == 1) {
    bool first = true;
    for (size_t part = 0; done && part < parts; joined = ++part) {
      joinpart(part, these, at, first, file);
      afterpart(part);
    }
  } else {
    // Each thread joins a part after another, on its share of the budget,
    // with a copy of its own of the tables held whole, and writes the runs
    // to a file of its own. The runs written before are read back from
    // theirs, if merged.
    file.flush();
    const budget share = memory.sidebyside(s.together);
    const size_t own = ownfiles.size();
    for (size_t k = 0; k < s.together; ++k)
      ownfiles.push_back(
          std::make_unique<spillfile>(tempdir, bufferwithin(memory.runwriting() / s.together)));
    // A thread that fails stops the others at their next part.
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    inparallel(s.together, [&](size_t k) {
      try {
        std::vector<table> mine(n);
        for (size_t t = 0; t < n; ++t)
          if (!divided[t]) mine[t] = these[t];
        partshare mineshare = at;
        mineshare.memory = share;
        mineshare.mostrows = share.mostjoinedrows(n);
        bool first = false;
        for (size_t part; !failed && (part = next++) < parts; ++joined) {
          joinpart(part, mine, mineshare, first, *ownfiles[own + k]);
          afterpart(part);
        }
        ownfiles[own + k]->finish();
      } catch (...) {
        failed = true;
        throw;
      }
    });
  }
  for (size_t t = 0; t < n; ++t)
    if (!divided[t]) tables[t] = std::move(these[t]);
  return done;
}

bool partitionedchain::splitsonce(const joinplan& plan, const std::vector<table>& tables,
                                  const budget& memory) {
  return choosesplit(plan, tables, memory).best || piecesof(tables, memory);
}

void partitionedchain::inpieces(std::vector<table>& tables, const split& s, partshare& at) {
  const size_t largest = s.largest;

  std::vector<table> these;  // the others lent
  for (size_t t = 0; t < tables.size(); ++t) {
    if (t != largest) tables[t].unspill();
    these.push_back(t == largest ? table() : std::move(tables[t]));
  }
  const table& big = tables[largest];
  const size_t width = big.getname().size();
  const auto empty = [&] { return table(big.gettablename(), big.getname(), big.getsch()); };
  const uint64_t piece = s.piece;
  std::vector<bool> divided(tables.size(), false);
  divided[largest] = true;
  bool first = true;
  table rows = empty();
  const auto joinpiece = [&] {
    these[largest] = std::exchange(rows, empty());
    divide(at, divided, std::exchange(first, false), [&](partshare& inpiece) {
      addrun(these, inpiece, file);
      if (seen) seen->collect(largest, these[largest], inpiece);
    });
  };
  big.forspilledrows([&](rowref r) {
    // A piece ends between rows that differ in the table's columns: rows
    // that differ only past them are one row of a product, counted once.
    const size_t n = rows.getlines().size();
    if (n > 0 && rows.memory() >= piece &&
        !samecut(rows.getline(static_cast<long>(n - 1)), r, width))
      joinpiece();
    rows.addrow(r);
  });
  if (rows.getlines().size() > 0) joinpiece();
  for (size_t t = 0; t < tables.size(); ++t)
    if (t != largest) tables[t] = std::move(these[t]);
}

void partitionedchain::weighresult(uint64_t joined, uint64_t all) {
  uint64_t written;
  {
    std::lock_guard<std::mutex> hold(runlock);
    written = resultbytes;
  }
  if (joined == 0) return;
  const auto whole = static_cast<uint64_t>(static_cast<long double>(written) * all / joined);
  // The parts' files left give their room back as their parts are joined.
  const uint64_t left = whole - std::min(whole, written), freed = all - joined;
  if (left > freed) spillfile::expect(left - freed);
}

bool partitionedchain::joinrun(std::vector<table>& these, partshare& at, spillfile& into) {
  const uint64_t begin = into.size();
  const chainresult joined(plan, these, at.memory.threads, at.mostrows, seen != nullptr);
  if (joined.outgrew()) return false;
  joined.appendrows(into, at.memory.runwriters());
  std::lock_guard<std::mutex> hold(runlock);
  resultbytes += into.size() - begin;
  // Runs about to be merged are read back from their files: the shared
  // file's as a merge comes, those of a thread's own file at once, as
  // another thread may merge them.
  if (&into != &file || runs.size() + 1 >= memory.resultfanin()) into.flush();
  stackrun(runs, levels, levelfiles, tempdir, memory.runmerging(), {&into, begin, into.size()},
           memory.resultfanin());
  if (const std::optional<resultsize> size = joined.size()) {
    estimate.rows = saturatingsum(estimate.rows, size->rows);
    estimate.bytes = saturatingsum(estimate.bytes, size->bytes);
  }
  if (const joinfacts* facts = joined.facts()) seen->joined(at, *facts, these);
  return true;
}

void partitionedchain::addrun(std::vector<table>& these, partshare& at, spillfile& into) {
  if (joinrun(these, at, into)) return;
  ++halved;
  // Counted first, a join past what a file holds is refused, however it
  // would be split.
  checkresult(plan, these, false);
  // The join holds more rows than the budget has room for, as values
  // frequent in several tables make it: the table with the most rows is
  // halved, and each half joined with the others. A run is written only
  // when the whole join of its rows was made, so nothing comes twice. The
  // halves part in the middle; where the steps are counted, between rows
  // that differ in the table's columns, nearest the middle: rows that
  // differ only past them join as one, and are next to each other.
  const auto middleof = [&](const table& t) -> size_t {
    const size_t n = t.getlines().size(), width = t.getname().size();
    const auto between = [&](size_t i) {
      return i > 0 && i < n &&
             (!seen || !samecut(t.getline(static_cast<long>(i - 1)),
                                t.getline(static_cast<long>(i)), width));
    };
    for (size_t d = 0; d <= n / 2; ++d) {
      if (between(n / 2 + d)) return n / 2 + d;
      if (between(n / 2 - d)) return n / 2 - d;
    }
    return 0;
  };
  size_t largest = these.size(), middle = 0;
  for (size_t t = 0; t < these.size(); ++t)
    if (largest == these.size() || these[t].getlines().size() > these[largest].getlines().size())
      if (const size_t m = middleof(these[t]); m > 0) {
        largest = t;
        middle = m;
      }
  if (largest == these.size()) {
    // A row each, once cut: the result has a row at most, which is joined
    // whatever the share.
    const size_t share = std::exchange(at.mostrows, budget::unlimited);
    addrun(these, at, into);
    at.mostrows = share;
    return;
  }
  table whole = std::move(these[largest]);
  const size_t n = whole.getlines().size();
  std::vector<bool> divided(these.size(), false);
  divided[largest] = true;
  for (const std::pair<size_t, size_t>& range :
       {std::pair<size_t, size_t>{0, middle}, {middle, n}}) {
    const size_t from = range.first, to = range.second;
    these[largest] = table(whole.gettablename(), whole.getname(), whole.getsch());
    for (size_t i = from; i < to; ++i) these[largest].addrow(whole.getline(static_cast<long>(i)));
    divide(at, divided, from == 0, [&](partshare& half) {
      addrun(these, half, into);
      if (seen) partfacts::joinedhalf(at, largest, n, from, half);
    });
  }
  these[largest] = std::move(whole);
}

void partitionedchain::divide(partshare& at, const std::vector<bool>& divided, bool first,
                              const std::function<void(partshare& part)>& joinpart) {
  partshare part;
  part.counts = at.counts;
  part.memory = at.memory;
  part.mostrows = at.mostrows;
  if (!first)
    for (size_t g = 0; g < part.counts.size(); ++g) {
      bool any = false;  // of the group's tables joined so far
      for (size_t k = 0; k < part.counts[g].size(); ++k) {
        any = any || divided[plan.groups[g][k]];
        part.counts[g][k] = part.counts[g][k] && any;
      }
    }
  part.taking.resize(at.taking.size());
  for (size_t t = 0; t < at.taking.size(); ++t)
    if (!divided[t]) part.taking[t] = std::move(at.taking[t]);
  joinpart(part);
  for (size_t t = 0; t < at.taking.size(); ++t)
    if (!divided[t]) at.taking[t] = std::move(part.taking[t]);
}

const joinfacts* partitionedchain::facts() const { return seen ? &seen->facts : nullptr; }

uint64_t partitionedchain::print(std::ostream& out, size_t threads, textform form) const {
  return writestream(
      out, "result", plan.name, plan.sch,
      [&](auto put) { mergeruns(runs, memory.runmerging(), put); }, threads, form);
}

void partitionedchain::eachrow(const std::function<void(const rowvalues&)>& each) const {
  rowvalues values;
  mergeruns(runs, memory.runmerging(), [&](const auto& row) { each(valuesof(row, values)); });
}
