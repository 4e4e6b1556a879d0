// A table's spilling: its rows written as runs to a temporary file, and
// merged back.

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/budget.h"
#include "rows/canonicalorder.h"
#include "rows/runs.h"
#include "rows/spilling.h"
#include "rows/table.h"

template <class Write>
void table::writerun(Write write) {
  if (!spill) spill = std::make_shared<spilling>(place->tempdir);
  spillfile& file = spill->file;
  const uint64_t begin = file.size();
  runmarker marks;
  spill->rows += write(file, marks);
  spill->distinct.reset();
  // Runs about to be merged are read back from the file.
  if (spill->runs.size() + 1 >= mergefanin) file.flush();
  stackrun(spill->runs, spill->levels, spill->levelfiles, place->tempdir, limit,
           {&file, begin, file.size(), marks.done()});
}

void table::addlargerow(const std::vector<std::string_view>& values) {
  size_t bytes = 0;
  for (std::string_view v : values) bytes += v.size();
  if (!place || recordsize(values.size(), bytes) <= ownrun(limit)) {
    addrow(values);
    return;
  }
  checkrow(values.size(), bytes);
  if (!spill) spill = std::make_shared<spilling>(place->tempdir);
  spillfile& file = spill->file;
  const uint64_t begin = file.size();
  appendvalues(file, values);
  spill->large.push_back(
      {&file, begin, file.size(),
       std::make_shared<const runmarks>(runmarks{{begin}, 1, file.size() - begin})});
  ++spill->rows;
  spill->distinct.reset();
  ++added;
}

void table::mergelargerows() {
  if (spill->large.empty()) return;
  uint64_t largest = 0;
  for (const sortedrun& r : spill->large) largest = std::max(largest, r.end - r.begin);
  reduceruns(spill->large, spill->merged, place->tempdir, limit, largerowsfanin(largest));
  spill->runs.insert(spill->runs.end(), spill->large.begin(), spill->large.end());
  spill->levels.resize(spill->runs.size(), mergefanin);
  spill->large.clear();
}

void table::spillbeyond(size_t limit, std::shared_ptr<const spillplace> place) {
  this->limit = limit;
  this->place = std::move(place);
}

bool table::spilled() const { return spill && (!spill->runs.empty() || !spill->large.empty()); }

uint64_t table::bytes() const {
  uint64_t all = memory();
  if (spill)
    for (const sortedrun& r : spill->all()) all += r.end - r.begin;
  return all;
}

size_t table::distinctrows() const {
  if (!spilled()) return lines.size();
  if (!spill->distinct) {
    const std::vector<sortedrun> runs = spill->all();
    size_t rows = runs.size() == 1 ? spill->rows : 0;
    if (runs.size() > 1) mergeruns(runs, limit, [&](rowref) { ++rows; });
    spill->distinct = rows + lines.size();
  }
  return *spill->distinct;
}

void table::forrows(const std::function<void(rowref)>& each, bool ordered) const {
  if (spilled()) {
    forspilledrows(each, ordered);
    return;
  }
  for (const rowref r : lines) each(r);
}

void table::forspilledrows(const std::function<void(rowref)>& each, bool ordered) const {
  const std::vector<sortedrun> runs = spill->all();
  if (ordered) {
    mergeruns(runs, limit, each);
    return;
  }
  if (!spilled()) return;
  // One buffer for every run, sized for the largest: taken afresh for each,
  // its pages were new to the process every time, and reads into them slow.
  const auto largest = std::max_element(runs.begin(), runs.end(), [](const auto& a, const auto& b) {
    return a.end - a.begin < b.end - b.begin;
  });
  runreader rows(*largest, mostbuffer);
  for (const sortedrun& r : runs) {
    rows.readrun(r);
    while (rows.next()) each(rows.row());
  }
}

void table::spillrows() {
  writerun([&](spillfile& file, runmarker& marks) {
    // The order takes the place of the list it is sorted from.
    canonicalorder(tablerows{*this}, place->threads, lines);
    appendrecords(file, tablerows{*this}, runwriters(runwriting(limit), place->threads), &marks);
    return lines.size();
  });
  // The blocks and the list of rows stay, to take the next rows, as long
  // as they leave room for the rows' places: a run of a few rows each,
  // written at every row, would cost a seek and a heap entry each.
  store.recycle();
  store.trim(blockskept(limit));
  lines.clear();
  canonical = true;
  scattered = false;
}

void table::spillheld() {
  if (!place || lines.empty()) return;
  spillrows();
  store.release();
  lines = bigvector<rowref>();
}

void table::unspill() {
  if (!spilled()) return;
  canonicalize();
  // The rows merged back are held, however many.
  const std::shared_ptr<spilling> runs = std::move(spill);
  const size_t most = std::exchange(limit, budget::unlimited);
  place.reset();
  const size_t read = added;  // the rows merged back were added before
  mergeruns(runs->runs, most, [&](rowref r) { addrow(r); });
  added = read;
  canonical = true;
}

std::unique_ptr<mergedahead> table::aheadruns(size_t buffers) const {
  return std::make_unique<mergedahead>(spill->runs, buffers);
}

std::unique_ptr<runmerger> table::mergedruns(size_t buffers) const {
  return std::make_unique<runmerger>(spill->runs, buffers);
}

const std::vector<sortedrun>& table::runs() const { return spill->runs; }
