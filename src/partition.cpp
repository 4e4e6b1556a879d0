#include "partition.h"

#include <functional>

#include "blocktext.h"
#include "chain.h"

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

// A row cut to its table's columns.
struct cutrow {
  rowref r;
  size_t width;
  size_t size() const { return width; }
  std::string_view operator[](size_t j) const { return r[j]; }
};

// Table t's rows split into `parts` files by their value in column
// `column`, cut to t's columns; rows too short to join are left out. A
// row may come twice: the join's result, sorted, has it once.
std::vector<std::unique_ptr<spillfile>> splitrows(const table& t, size_t column, size_t parts,
                                                  const budget& memory) {
  const size_t buffer = std::max<size_t>(
      size_t{16} << 10, std::min<size_t>(size_t{1} << 20, memory.bytes / 8 / parts));
  std::vector<std::unique_ptr<spillfile>> files;
  for (size_t p = 0; p < parts; ++p)
    files.push_back(std::make_unique<spillfile>(memory.tempdir, buffer));
  const size_t width = t.getname().size();
  forallrows(t, [&](rowref r) {
    if (r.size() >= width) appendvalues(*files[partof(r[column], parts)], cutrow{r, width});
  });
  for (auto& f : files) f->flush();
  return files;
}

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

std::unique_ptr<partitionedchain> partitionedchain::evaluate(std::vector<table>& tables,
                                                             const budget& memory, size_t threads) {
  // The class whose tables hold the most, among those that leave the rest
  // within half the budget.
  const std::vector<std::vector<long>> classes = equalcolumns(tables);
  const std::vector<long>* best = nullptr;
  uint64_t split = 0, whole = 0;
  for (const std::vector<long>& c : classes) {
    uint64_t in = 0, out = 0;
    for (size_t t = 0; t < tables.size(); ++t) (c[t] >= 0 ? in : out) += tables[t].bytes();
    if (out <= memory.bytes / 2 && in > split) {
      best = &c;
      split = in;
      whole = out;
    }
  }
  if (!best) return nullptr;
  const size_t parts = static_cast<size_t>(
      std::min<uint64_t>(4096, std::max<uint64_t>(2, 3 * split / (memory.bytes - whole) + 1)));

  std::unique_ptr<partitionedchain> result(new partitionedchain(memory));
  std::vector<std::vector<std::unique_ptr<spillfile>>> splits(tables.size());
  for (size_t t = 0; t < tables.size(); ++t) {
    if ((*best)[t] < 0) {
      tables[t].unspill();
    } else {
      splits[t] = splitrows(tables[t], static_cast<size_t>((*best)[t]), parts, memory);
    }
  }
  // A part meant to fit a third of what the whole tables leave; one that
  // holds more than half of it, as a frequent value makes it, is joined in
  // pieces of its largest table, each with all of the part's other rows.
  const uint64_t room = memory.bytes - whole;
  for (size_t part = 0; part < parts; ++part) {
    size_t largest = tables.size();
    uint64_t partbytes = 0;
    for (size_t t = 0; t < tables.size(); ++t) {
      if (splits[t].empty()) continue;
      const uint64_t size = splits[t][part]->size();
      partbytes += size;
      if (largest == tables.size() || size > splits[largest][part]->size()) largest = t;
    }
    const uint64_t others = partbytes - splits[largest][part]->size();
    const uint64_t piece =
        partbytes <= room / 2 ? UINT64_MAX : std::max(room / 8, room / 4 - std::min(others, room / 4));
    std::vector<std::unique_ptr<runreader>> readers;
    for (size_t t = 0; t < tables.size(); ++t) {
      const spillfile* file = splits[t].empty() ? nullptr : splits[t][part].get();
      readers.push_back(file ? std::make_unique<runreader>(sortedrun{file, 0, file->size()},
                                                           size_t{64} << 10)
                             : nullptr);
    }
    std::vector<table> these;
    bool more = true;
    for (size_t t = 0; t < tables.size(); ++t)
      these.push_back(t == largest ? table()
                      : readers[t] ? share(tables[t], *readers[t], UINT64_MAX, more)
                                   : tables[t]);
    for (more = true; more;) {
      these[largest] = share(tables[largest], *readers[largest], piece, more);
      const chainresult joined(these, threads);
      if (result->name.empty()) {
        result->name = joined.getname();
        result->sch = joined.getsch();
      }
      const uint64_t begin = result->file.size();
      joined.appendrows(result->file);
      result->runs.push_back({&result->file, begin, result->file.size()});
    }
  }
  result->file.flush();
  return result;
}

void partitionedchain::print(std::ostream& out, size_t threads) const {
  writestream(
      out, "result", name, sch, [&](auto put) { mergeruns(runs, memory.bytes, put); }, threads);
}
