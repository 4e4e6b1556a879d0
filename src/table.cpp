#include "table.h"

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

void table::endrow() {
  if (rowstart.size() > UINT32_MAX) throw std::length_error("too many rows in table " + tablename);
  lines.push_back(static_cast<uint32_t>(rowstart.size() - 1));
  rowstart.push_back(valuestart.size() - 1);
}

void table::print(std::ostream& out) {
  const std::vector<uint32_t> order = canonicalorder(tablerows{*this});
  if (order.size() < lines.size() || !std::is_sorted(order.begin(), order.end())) {
    std::vector<uint32_t> sorted;
    sorted.reserve(order.size());
    for (uint32_t i : order) sorted.push_back(lines[i]);
    lines = std::move(sorted);
  }
  writeblock(out, tablename, name, sch, tablerows{*this});
}
