#include "table.h"

#include <algorithm>
#include <stdexcept>

#include "rows.h"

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

char* table::startrow(size_t n, size_t bytes) {
  if (bytes > UINT32_MAX || n > UINT32_MAX)
    throw std::length_error("a row of table " + tablename + " holds 4 GiB or more");
  if (lines.size() >= UINT32_MAX)
    throw std::length_error("table " + tablename + " holds too many rows");
  const size_t size = 4 + 4 * n + bytes;
  if (blocks.empty() || blocks.back().capacity - blocks.back().used < size) {
    // Blocks grow with the table, up to 16 MiB, or hold one big row alone.
    const size_t last = blocks.empty() ? 0 : blocks.back().capacity;
    blocks.emplace_back(std::max({size, std::min(2 * last, size_t{16} << 20), size_t{1} << 16}));
  }
  canonical = false;
  block& b = blocks.back();
  lines.push_back((blocks.size() - 1) << 32 | b.used);
  char* record = b.data.get() + b.used;
  b.used += size;
  const uint32_t count = static_cast<uint32_t>(n);
  std::memcpy(record, &count, 4);
  return record;
}

void table::print(std::ostream& out) {
  if (!canonical) {
    const std::vector<uint32_t> order = canonicalorder(tablerows{*this});
    if (order.size() < lines.size() || !std::is_sorted(order.begin(), order.end())) {
      std::vector<uint64_t> sorted;
      sorted.reserve(order.size());
      for (uint32_t i : order) sorted.push_back(lines[i]);
      lines = std::move(sorted);
    }
    canonical = true;
  }
  writeblock(out, tablename, name, sch, tablerows{*this});
}
