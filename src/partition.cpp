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

// The rows of a file as a table with t's columns.
table share(const table& t, const spillfile& file) {
  table s(t.gettablename(), t.getname(), t.getsch());
  runreader rows({&file, 0, file.size()}, size_t{64} << 10);
  while (rows.next()) s.addrow(rows.row());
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
  for (size_t part = 0; part < parts; ++part) {
    std::vector<table> these;
    for (size_t t = 0; t < tables.size(); ++t)
      these.push_back(splits[t].empty() ? tables[t] : share(tables[t], *splits[t][part]));
    const chainresult joined(these, threads);
    if (part == 0) {
      result->name = joined.getname();
      result->sch = joined.getsch();
    }
    const uint64_t begin = result->file.size();
    joined.appendrows(result->file);
    result->runs.push_back({&result->file, begin, result->file.size()});
  }
  result->file.flush();
  return result;
}

void partitionedchain::print(std::ostream& out, size_t threads) const {
  writestream(
      out, "result", name, sch, [&](auto put) { mergeruns(runs, memory.bytes, put); }, threads);
}
