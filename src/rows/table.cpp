#include "rows/table.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/budget.h"
#include "base/parallel.h"
#include "base/saturating.h"
#include "base/shown.h"
#include "rows/canonicalorder.h"
#include "rows/runs.h"
#include "rows/spilling.h"
#include "write/blockwriter.h"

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
  if (bytes > UINT32_MAX)
    throw rowlimit("a row of table " + shownname(tablename) + " holds 4 GiB or more");
  if (n > mostvalues)
    throw rowlimit("a row of table " + shownname(tablename) + " holds 2^30 values or more");
}

char* table::startrow(size_t n, size_t bytes) {
  checkrow(n, bytes);
  checkonemore();
  const size_t size = recordsize(n, bytes);
  // A row takes memory for its place in the order at once, and for its
  // record only where no block has room for it.
  if (place && !lines.empty() &&
      memory() + place->keptbytes() + store.growth(size, blockmost()) + rowcost(place->threads) >
          limit)
    spillrows();
  char* record = store.take(size, blockmost());
  lines.push_back(rowref(record));
  ++added;
  canonical = false;
  return record;
}

void table::checkonemore() const {
  if (lines.size() >= UINT32_MAX)
    throw rowlimit("table " + shownname(tablename) + " holds 2^32 rows or more");
}

void table::adoptrow(bigblock record) {
  const rowref r(record.data());
  checkrow(r.size(), r.bytes());
  checkonemore();
  lines.push_back(r);
  std::vector<bigblock> block;
  block.push_back(std::move(record));
  store.adopt(std::move(block));
  ++added;
  canonical = false;
}

void table::addrecords(const std::vector<records>& pieces) {
  size_t bytes = 0, rows = 0;
  for (const records& p : pieces) {
    bytes += p.bytes;
    rows += p.count;
  }
  if ((place && memory() + place->keptbytes() + bytes + rows * rowcost(place->threads) > limit) ||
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
    bigvector<rowref> grown;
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
    forrecords(into, pieces[k].bytes, [&](const char* r) { lines[i++] = rowref(r); });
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
      if (i + prefetchdistance < end) lines[i + prefetchdistance].prefetch();
      const size_t size = lines[i].bytes();
      if (size > left) {
        const size_t last = copies[k].empty() ? 0 : copies[k].back().size();
        copies[k].emplace_back(recordstore::blocksizeafter(last, size));
        next = copies[k].back().data();
        left = copies[k].back().size();
      }
      std::memcpy(next, lines[i].data(), size);
      lines[i] = rowref(next);
      next += size;
      left -= size;
    }
  });
  store.release();
  for (std::vector<bigblock>& copy : copies) store.adopt(std::move(copy));
  scattered = false;
}

void table::canonicalize(size_t threads, const sortcount* counted) {
  if (spilled()) {
    if (!lines.empty()) spillrows();
    release();
    spill->file.flush();
    reduceruns(spill->runs, spill->merged, place->tempdir, limit);
    // Runs added later merge among themselves, not with these.
    spill->levels.assign(spill->runs.size(), mergefanin);
    mergelargerows();
    return;
  }
  if (!canonical) {
    // The order takes the place of the list it is sorted from.
    if (canonicalorder(tablerows{*this}, threads, lines, counted)) scattered = true;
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
    printed = writemerged(out, tablename, name, sch, spill->runs, limit, threads, form);
  } else {
    printed = writeblock(out, tablename, name, sch, tablerows{*this}, threads, scattered, form);
  }
}

size_t table::blockmost() const { return place ? recordblock(limit) : budget::unlimited; }

size_t table::rowcount() const { return lines.size() + (spill ? spill->rows : 0); }

uint64_t table::textbytes(textform form) const {
  bytecount text;
  writeschema(text, tablename, name, sch, form);
  forrows([&](rowref r) { writerow(text, sch, r, form); });
  if (form == textform::native) text.put('\n');
  return text.bytes;
}

uint64_t table::textbound(textform form) const {
  bytecount schema;
  writeschema(schema, tablename, name, sch, form);
  // A CSV or TSV field takes at most twice its bytes and two quotes.
  if (form != textform::native)
    return saturatingsum(schema.bytes + 1, saturatingproduct(bytes(), 3));
  const auto quoted =
      static_cast<uint64_t>(std::count_if(sch.begin(), sch.end(), [](int32_t c) { return c > 0; }));
  return saturatingsum(schema.bytes + 1,
                       saturatingsum(bytes(), saturatingproduct(rowcount(), 2 * quoted + 1)));
}

size_t table::memory() const {
  return store.allocated() + lines.size() * rowcost(place ? place->threads : 1);
}

void table::release() {
  store.release();
  lines = bigvector<rowref>();
  canonical = true;
  scattered = false;
}

void table::addrow(rowref r) {
  std::memcpy(startrow(r.size(), rowref::valuebytes(r.data())), r.data(), r.bytes());
}
