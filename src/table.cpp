/*
 * Keeps rows as packed records in large blocks, while lines points at each record in the table's
 * order. startrow() carves a record from the last block; canonicalize() rearranges the pointers,
 * and compact() then copies the records in that order into a single block. Since lines points into
 * blocks, the two have to change together. Printing canonicalizes first, so it modifies the table.
 */
#include "table.h"

#include <algorithm>
#include <stdexcept>

#include "blocktext.h"
#include "order.h"

table::table(std::string tablename, std::vector<std::string> name, std::vector<int32_t> sch)
    : tablename(std::move(tablename)), name(std::move(name)), sch(std::move(sch)) {}

row rowref::torow() const {
  row r;
  for (size_t j = 0; j < size(); ++j) r.emplace_back((*this)[j]);
  return r;
}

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
      canonical(other.canonical) {
  compact();  // copies the records that lines still shares with other
}

// The argument is already a separate copy, so a failed copy leaves this table untouched, and the
// old rows are freed with it.
table& table::operator=(table other) {
  std::swap(tablename, other.tablename);
  std::swap(name, other.name);
  std::swap(sch, other.sch);
  std::swap(blocks, other.blocks);
  std::swap(lastsize, other.lastsize);
  std::swap(room, other.room);
  std::swap(lines, other.lines);
  std::swap(canonical, other.canonical);
  return *this;
}

// Writes only the value count; the caller must fill the other 4 * n + bytes bytes before the row
// is read. Two values of 5 bytes together take 4 + 8 + 5 = 17.
char* table::startrow(size_t n, size_t bytes) {
  if (bytes > UINT32_MAX || n > UINT32_MAX)
    throw std::length_error("a row of table " + tablename + " holds 4 GiB or more");
  if (lines.size() >= UINT32_MAX)
    throw std::length_error("table " + tablename + " holds too many rows");
  const size_t size = 4 + 4 * n + bytes;
  if (room < size) {
    // Blocks grow with the table, up to 16 MiB, or hold one big row alone.
    const size_t blocksize =
        std::max({size, std::min(2 * lastsize, size_t{16} << 20), size_t{4096}});
    blocks.emplace_back(static_cast<char*>(allocatebig(blocksize)));
    lastsize = room = blocksize;
  }
  // After one 17-byte record in a 4096-byte block, room is 4079, so the next starts at offset 17.
  char* record = blocks.back().get() + (lastsize - room);
  room -= size;
  lines.push_back(record);
  canonical = false;
  const uint32_t count = static_cast<uint32_t>(n);
  std::memcpy(record, &count, 4);
  return record;
}

void table::compact() {
  if (lines.empty()) {
    blocks.clear();
    lastsize = room = 0;
    return;
  }
  size_t total = 0;
  for (const char* record : lines) total += rowref(record).bytes();
  std::unique_ptr<char, freeblock> block(static_cast<char*>(allocatebig(total)));
  char* next = block.get();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i + prefetchdistance < lines.size()) rowref(lines[i + prefetchdistance]).prefetch();
    const size_t size = rowref(lines[i]).bytes();
    std::memcpy(next, lines[i], size);
    lines[i] = next;
    next += size;
  }
  // Freed only after the loop, which still reads records from these blocks; both copies exist
  // until here.
  blocks.clear();
  blocks.push_back(std::move(block));
  lastsize = total;
  // The block is exactly full, so the next row opens a new one.
  room = 0;
}

void table::canonicalize(size_t threads) {
  if (!canonical) {
    // When no order comes back, lines stays as it is and nothing is copied.
    if (const auto order = canonicalorder(tablerows{*this}, threads)) {
      lines.resize(order->size());
      for (size_t i = 0; i < order->size(); ++i) lines[i] = (*order)[i].record;
      compact();
    }
    canonical = true;
  }
}

void table::print(std::ostream& out, size_t threads) {
  canonicalize(threads);
  writeblock(out, tablename, name, sch, tablerows{*this}, threads);
}
