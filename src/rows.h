#ifndef NATJOIN_ROWS_H
#define NATJOIN_ROWS_H

// The canonical order of rows and the text of a table block, for any list of
// rows that offers count(), width(i) (the number of values of row i) and
// value(i, j) (a std::string_view). table::print() and the final block of a
// join chain both go through here.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "table.h"

// Appends the schema line `tablename(col type, ...)` and its line feed.
inline void writeschema(std::string& out, std::string_view tablename,
                        const std::vector<std::string>& name, const std::vector<int32_t>& sch) {
  out += tablename;
  out += '(';
  for (size_t j = 0; j < name.size(); ++j) {
    if (j > 0) out += ", ";
    out += name[j];
    if (sch[j] > 0) {
      out += " char(";
      out += std::to_string(sch[j]);
      out += ')';
    } else {
      out += " int";
    }
  }
  out += ")\n";
}

// Appends one value of a row line, quoted when `code` is a char width.
inline void writevalue(std::string& out, std::string_view value, int32_t code) {
  if (code > 0) {
    out += '\'';
    out += value;
    out += '\'';
  } else {
    out += value;
  }
}

// Negative, zero or positive as row a orders before, equal to or after row
// b: value by value, bytes as unsigned values, a proper prefix first.
template <class Rows>
int comparerows(const Rows& rows, size_t a, size_t b) {
  const size_t wa = rows.width(a), wb = rows.width(b);
  for (size_t j = 0; j < wa && j < wb; ++j) {
    if (int c = rows.value(a, j).compare(rows.value(b, j)); c != 0) return c;
  }
  return wa < wb ? -1 : wa > wb ? 1 : 0;
}

// The first eight bytes of a value as a big-endian number, zero-padded.
// Values whose keys differ order as their keys do.
inline uint64_t prefixkey(std::string_view value) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i)
    key = key << 8 | (i < value.size() ? static_cast<unsigned char>(value[i]) : 0u);
  return key;
}

// The indices of the rows in canonical order, one index for each run of equal
// rows. Rows that are already strictly ascending cost one comparison each.
template <class Rows>
std::vector<uint32_t> canonicalorder(const Rows& rows) {
  const size_t n = rows.count();
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  size_t i = 1;
  while (i < n && comparerows(rows, i - 1, i) < 0) ++i;
  if (i >= n) return order;

  // Sorting by the first value's prefix settles most comparisons without
  // touching the rows.
  std::vector<std::pair<uint64_t, uint32_t>> keyed(n);
  for (uint32_t r = 0; r < n; ++r)
    keyed[r] = {rows.width(r) > 0 ? prefixkey(rows.value(r, 0)) : 0, r};
  std::sort(keyed.begin(), keyed.end(), [&rows](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : comparerows(rows, a.second, b.second) < 0;
  });
  order.clear();
  for (size_t k = 0; k < n; ++k) {
    if (k == 0 || keyed[k].first != keyed[k - 1].first ||
        comparerows(rows, keyed[k - 1].second, keyed[k].second) != 0)
      order.push_back(keyed[k].second);
  }
  return order;
}

// Writes a table block: the schema line, then every row in the order of
// `rows`, values of char columns quoted and values past the last column
// bare, then an empty line.
template <class Rows>
void writeblock(std::ostream& out, std::string_view tablename, const std::vector<std::string>& name,
                const std::vector<int32_t>& sch, const Rows& rows) {
  std::string buf;
  writeschema(buf, tablename, name, sch);
  for (size_t i = 0, n = rows.count(); i < n; ++i) {
    for (size_t j = 0, w = rows.width(i); j < w; ++j) {
      if (j > 0) buf += ',';
      writevalue(buf, rows.value(i, j), j < sch.size() ? sch[j] : 0);
    }
    buf += '\n';
    if (buf.size() >= (1 << 16)) {
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      buf.clear();
    }
  }
  buf += '\n';
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
}

// The rows of a table, as the functions above see them.
struct tablerows {
  const table& t;
  size_t count() const { return t.getlines().size(); }
  size_t width(size_t i) const { return t.getline(static_cast<long>(i)).size(); }
  std::string_view value(size_t i, size_t j) const { return t.getline(static_cast<long>(i))[j]; }
};

#endif
