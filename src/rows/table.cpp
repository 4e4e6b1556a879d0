#include "rows/table.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/parallel.h"
#include "base/shown.h"
#include "rows/canonicalorder.h"
#include "rows/runs.h"
#include "write/blockwriter.h"

namespace {

// What sorting a row takes besides the row: its place in the order and
// the sort's working copy of it; on several threads, its first order word
// too, and the merge's copy of its place.
size_t sortcost(size_t threads) { return threads > 1 ? 48 : 32; }

}  // namespace

struct table::spilling {
  explicit spilling(const std::string& tempdir) : file(tempdir) {}

  spillfile file;
  std::vector<sortedrun> runs;
  size_t rows = 0;                                 // written to the runs
  std::vector<std::unique_ptr<spillfile>> merged;  // runs made of runs
};

table::table(std::string tablename, std::vector<std::string> name, std::vector<int32_t> sch)
    : tablename(std::move(tablename)), name(std::move(name)), sch(std::move(sch)) {}

std::vector<row> table::rowlist::torows() const {
  std::vector<row> rows;
  for (size_t i = 0; i < size(); ++i) rows.push_back((*this)[i].torow());
  return rows;
}

table::table(const table& other)
    : tablename(other.tablename),
      name(other.name),
      sch(other.sch),
      lines(other.lines),
      added(other.added),
      printed(other.printed),
      canonical(other.canonical),
      limit(other.limit),
      place(other.place),
      spill(other.spill) {
  compact();  // copies the records that lines still shares with other
}

void table::checkrow(size_t n, size_t bytes) const {
  if (bytes > UINT32_MAX || n > UINT32_MAX)
    throw rowlimit("a row of table " + shownname(tablename) + " holds 4 GiB or more");
}

char* table::startrow(size_t n, size_t bytes) {
  checkrow(n, bytes);
  if (lines.size() >= UINT32_MAX)
    throw rowlimit("table " + shownname(tablename) + " holds 2^32 rows or more");
  const size_t size = 4 + 4 * n + bytes;
  // A row takes memory for its place in the order at once, and for its
  // record only where no block has room for it.
  if (place && !lines.empty() &&
      memory() + keptmemory() + store.growth(size, blockmost()) + sortcost(place->threads) > limit)
    spillrows();
  char* record = store.take(size, blockmost());
  lines.push_back(record);
  ++added;
  canonical = false;
  return record;
}

template <class Write>
void table::writerun(Write write) {
  if (!spill) spill = std::make_shared<spilling>(place->tempdir);
  spillfile& file = spill->file;
  const uint64_t begin = file.size();
  spill->rows += write(file);
  spill->runs.push_back({&file, begin, file.size()});
}

void table::addlargerow(const std::vector<std::string_view>& values) {
  size_t bytes = 0;
  for (std::string_view v : values) bytes += v.size();
  if (!place || 4 + 4 * values.size() + bytes <= limit / 4) {
    addrow(values);
    return;
  }
  checkrow(values.size(), bytes);
  writerun([&](spillfile& file) {
    appendvalues(file, values);
    return size_t{1};
  });
  ++added;
}

void table::addrecords(const std::vector<records>& pieces) {
  size_t bytes = 0, rows = 0;
  for (const records& p : pieces) {
    bytes += p.bytes;
    rows += p.count;
  }
  if ((place && memory() + keptmemory() + bytes + rows * sortcost(place->threads) > limit) ||
      lines.size() + rows > UINT32_MAX) {
    // One at a time, so that the table spills, or fails, at the row that
    // passes the limit.
    for (const records& p : pieces)
      forrecords(p.data, p.bytes, [&](const char* r) { addrow(rowref(r)); });
    return;
  }
  if (rows == 0) return;
  added += rows;
  char* const at = store.take(bytes, blockmost());
  const size_t first = lines.size();
  if (lines.capacity() < first + rows) {
    // Grown here rather than by the vector, so that the rows held are
    // copied on the threads.
    bigvector<const char*> grown;
    grown.reserve(std::max(2 * lines.capacity(), first + rows));
    grown.resize(first + rows);
    inparallel(pieces.size(), [&](size_t k) {
      const size_t begin = piecestart(first, pieces.size(), k);
      std::copy(lines.begin() + static_cast<long>(begin),
                lines.begin() + static_cast<long>(piecestart(first, pieces.size(), k + 1)),
                grown.begin() + static_cast<long>(begin));
    });
    lines = std::move(grown);
  } else {
    lines.resize(first + rows);
  }
  canonical = false;
  std::vector<std::pair<size_t, size_t>> start(pieces.size() + 1, {0, first});
  for (size_t k = 0; k < pieces.size(); ++k)
    start[k + 1] = {start[k].first + pieces[k].bytes, start[k].second + pieces[k].count};
  inparallel(pieces.size(), [&](size_t k) {
    if (pieces[k].count == 0) return;
    char* const into = at + start[k].first;
    std::memcpy(into, pieces[k].data, pieces[k].bytes);
    size_t i = start[k].second;
    forrecords(into, pieces[k].bytes, [&](const char* r) { lines[i++] = r; });
  });
}

void table::compact(size_t threads) {
  if (lines.empty()) {
    release();
    return;
  }
  // Each thread copies a piece of the rows into blocks of its own, which
  // grow as take() makes them: no pass first to add up where each piece
  // starts.
  const size_t pieces = threadsfor(lines.size(), threads);
  std::vector<std::vector<bigblock>> copies(pieces);
  inparallel(pieces, [&](size_t k) {
    const size_t end = piecestart(lines.size(), pieces, k + 1);
    char* next = nullptr;
    size_t left = 0;
    for (size_t i = piecestart(lines.size(), pieces, k); i < end; ++i) {
      if (i + prefetchdistance < end) rowref(lines[i + prefetchdistance]).prefetch();
      const size_t size = rowref(lines[i]).bytes();
      if (size > left) {
        const size_t last = copies[k].empty() ? 0 : copies[k].back().size();
        copies[k].emplace_back(recordstore::blocksizeafter(last, size));
        next = copies[k].back().data();
        left = copies[k].back().size();
      }
      std::memcpy(next, lines[i], size);
      lines[i] = next;
      next += size;
      left -= size;
    }
  });
  store.release();
  for (std::vector<bigblock>& copy : copies) store.adopt(std::move(copy));
  scattered = false;
}

void table::canonicalize(size_t threads) {
  if (spilled()) {
    if (!lines.empty()) spillrows();
    release();
    spill->file.flush();
    reduceruns(spill->runs, spill->merged, place->tempdir, limit);
    return;
  }
  if (!canonical) {
    if (auto order = canonicalorder(tablerows{*this}, threads)) {
      lines.resize(order->size());
      const size_t pieces = threadsfor(lines.size(), threads);
      inparallel(pieces, [&](size_t k) {
        const size_t end = piecestart(lines.size(), pieces, k + 1);
        for (size_t i = piecestart(lines.size(), pieces, k); i < end; ++i)
          lines[i] = (*order)[i].record;
      });
      scattered = true;
    }
    canonical = true;
  }
}

void table::copyintoorder(size_t threads) {
  // The copy takes the rows' memory once more.
  if (scattered && (!place || memory() + store.allocated() <= limit)) compact(threads);
}

void table::print(std::ostream& out, size_t threads, textform form) {
  canonicalize(threads);
  if (spilled()) {
    printed = writestream(
        out, tablename, name, sch, [&](auto put) { mergeruns(spill->runs, limit, put); }, threads,
        form);
  } else {
    printed = writeblock(out, tablename, name, sch, tablerows{*this}, threads, scattered, form);
  }
}

void table::spillbeyond(size_t limit, std::shared_ptr<const spillplace> place) {
  this->limit = limit;
  this->place = std::move(place);
}

bool table::spilled() const { return spill && !spill->runs.empty(); }

uint64_t table::bytes() const {
  uint64_t all = memory();
  if (spill)
    for (const sortedrun& r : spill->runs) all += r.end - r.begin;
  return all;
}

void table::forspilledrows(const std::function<void(rowref)>& each, bool ordered) const {
  if (ordered) {
    mergeruns(spill->runs, limit, each);
    return;
  }
  for (const sortedrun& r : spill->runs) {
    runreader rows(r, size_t{1} << 20);
    while (rows.next()) each(rows.row());
  }
}

size_t table::blockmost() const { return place ? limit / 8 : SIZE_MAX; }

size_t table::rowcount() const { return lines.size() + (spill ? spill->rows : 0); }

size_t table::memory() const {
  return store.allocated() + lines.size() * sortcost(place ? place->threads : 1);
}

void table::release() {
  store.release();
  lines = bigvector<const char*>();
  canonical = true;
  scattered = false;
}

void table::addrow(rowref r) {
  std::memcpy(startrow(r.size(), r.bytes() - 4 - 4 * r.size()), r.data(), r.bytes());
}

void table::spillrows() {
  writerun([&](spillfile& file) {
    if (const auto order = canonicalorder(tablerows{*this}, place->threads)) {
      const bigvector<rowref>& rows = *order;
      for (size_t i = 0; i < rows.size(); ++i) {
        if (i + prefetchdistance < rows.size()) rows[i + prefetchdistance].prefetch();
        appendrow(file, rows[i]);
      }
      return rows.size();
    }
    for (size_t i = 0; i < lines.size(); ++i) appendrow(file, getline(static_cast<long>(i)));
    return lines.size();
  });
  // The blocks and the list of rows stay, to take the next rows, as long
  // as they leave room for the rows' places: a run of a few rows each,
  // written at every row, would cost a seek and a heap entry each.
  store.recycle();
  store.trim(limit / 2);
  lines.clear();
  canonical = true;
  scattered = false;
}

void table::unspill() {
  if (!spilled()) return;
  canonicalize();
  // The rows merged back are held, however many.
  const std::shared_ptr<spilling> runs = std::move(spill);
  const size_t most = std::exchange(limit, SIZE_MAX);
  place.reset();
  const size_t read = added;  // the rows merged back were added before
  mergeruns(runs->runs, most, [&](rowref r) { addrow(r); });
  added = read;
  canonical = true;
}

std::unique_ptr<runmerger> table::mergedruns(size_t memory) const {
  return std::make_unique<runmerger>(spill->runs, memory);
}
