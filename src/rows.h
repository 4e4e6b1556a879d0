#ifndef NATJOIN_ROWS_H
#define NATJOIN_ROWS_H

// The canonical order of rows and the text of a table block, for any list of
// rows that offers count() and at(i), row i as a small value with size(),
// operator[](j) (a std::string_view) and prefetch() (a hint that the row is
// needed soon). table::print() and the final block of a join chain both go
// through here.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bigvector.h"
#include "table.h"

// Collects text for a stream and hands it over in large writes.
class outbuffer {
 public:
  explicit outbuffer(std::ostream& out) : out(out), buf(new char[capacity]) {}

  void put(char c) {
    if (used == capacity) flush();
    buf[used++] = c;
  }
  void put(std::string_view text) {
    if (text.size() > capacity - used) {
      flush();
      if (text.size() > capacity) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return;
      }
    }
    std::memcpy(buf.get() + used, text.data(), text.size());
    used += text.size();
  }
  // Writes what is collected to the stream; stream errors are left on it.
  // The buffer grows from 4 KiB to 256 KiB, so that a small block costs
  // little.
  void flush() {
    out.write(buf.get(), static_cast<std::streamsize>(used));
    used = 0;
    if (capacity < (size_t{1} << 18)) {
      capacity *= 4;
      buf.reset(new char[capacity]);
    }
  }

 private:
  size_t capacity = 4096;
  std::ostream& out;
  std::unique_ptr<char[]> buf;
  size_t used = 0;
};

// Puts the schema line `tablename(col type, ...)` and its line feed.
inline void writeschema(outbuffer& out, std::string_view tablename,
                        const std::vector<std::string>& name, const std::vector<int32_t>& sch) {
  out.put(tablename);
  out.put('(');
  for (size_t j = 0; j < name.size(); ++j) {
    if (j > 0) out.put(", ");
    out.put(name[j]);
    out.put(' ');
    out.put(typetext(sch[j]));
  }
  out.put(")\n");
}

// Puts one value of a row line, quoted when `code` is a char width.
inline void writevalue(outbuffer& out, std::string_view value, int32_t code) {
  if (code > 0) {
    out.put('\'');
    out.put(value);
    out.put('\'');
  } else {
    out.put(value);
  }
}

// Negative, zero or positive as row a orders before, equal to or after row
// b: value by value, bytes as unsigned values, a proper prefix first.
template <class Row>
int comparerows(const Row& a, const Row& b) {
  const size_t wa = a.size(), wb = b.size();
  for (size_t j = 0; j < wa && j < wb; ++j) {
    if (int c = a[j].compare(b[j]); c != 0) return c;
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

// How many rows ahead a pass over rows in an order of their own fetches
// them: far enough for the memory to answer, near enough to stay in cache.
constexpr size_t prefetchdistance = 16;

// The rows in canonical order, as given by at(), one of each run of equal
// rows; nothing when they are in that order already, which costs one
// comparison per row to find out.
template <class Rows>
auto canonicalorder(const Rows& rows) -> std::optional<bigvector<decltype(rows.at(0))>> {
  using row_t = decltype(rows.at(0));
  const size_t n = rows.count();
  size_t i = 1;
  for (; i < n; ++i) {
    if (i + prefetchdistance < n) rows.at(i + prefetchdistance).prefetch();
    if (comparerows(rows.at(i - 1), rows.at(i)) >= 0) break;
  }
  if (i >= n) return std::nullopt;

  // Sort by the first value's prefix alone, without touching the rows; then
  // put each run of equal prefixes in order, and keep one row of each run of
  // equal rows. Only rows whose prefixes tie are compared in full.
  struct keyedrow {
    uint64_t key;
    row_t r;
  };
  bigvector<keyedrow> keyed;
  keyed.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    const row_t r = rows.at(k);
    keyed.push_back({r.size() > 0 ? prefixkey(r[0]) : 0, r});
  }
  std::sort(keyed.begin(), keyed.end(),
            [](const keyedrow& a, const keyedrow& b) { return a.key < b.key; });
  bigvector<row_t> order;
  order.reserve(n);
  size_t fetched = 0;
  for (size_t start = 0, end; start < n; start = end) {
    for (end = start + 1; end < n && keyed[end].key == keyed[start].key; ++end) {
    }
    for (; fetched < std::min(n, end + prefetchdistance); ++fetched)
      if ((fetched + 1 < n && keyed[fetched].key == keyed[fetched + 1].key) ||
          (fetched > 0 && keyed[fetched].key == keyed[fetched - 1].key))
        keyed[fetched].r.prefetch();
    if (end - start > 1) {
      std::sort(keyed.begin() + static_cast<long>(start), keyed.begin() + static_cast<long>(end),
                [](const keyedrow& a, const keyedrow& b) { return comparerows(a.r, b.r) < 0; });
    }
    for (size_t k = start; k < end; ++k)
      if (k == start || comparerows(keyed[k - 1].r, keyed[k].r) != 0) order.push_back(keyed[k].r);
  }
  return order;
}

// Writes a table block: the schema line, then every row in the order of
// `rows`, values of char columns quoted and values past the last column
// bare, then an empty line.
template <class Rows>
void writeblock(std::ostream& out, std::string_view tablename, const std::vector<std::string>& name,
                const std::vector<int32_t>& sch, const Rows& rows) {
  outbuffer buf(out);
  writeschema(buf, tablename, name, sch);
  for (size_t i = 0, n = rows.count(); i < n; ++i) {
    if (i + prefetchdistance < n) rows.at(i + prefetchdistance).prefetch();
    const auto r = rows.at(i);
    for (size_t j = 0, w = r.size(); j < w; ++j) {
      if (j > 0) buf.put(',');
      writevalue(buf, r[j], j < sch.size() ? sch[j] : 0);
    }
    buf.put('\n');
  }
  buf.put('\n');
  buf.flush();
}

// The rows of a table, as the functions above see them.
struct tablerows {
  const table& t;
  size_t count() const { return t.getlines().size(); }
  rowref at(size_t i) const { return t.getline(static_cast<long>(i)); }
};

#endif
