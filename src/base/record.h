#ifndef NATJOIN_BASE_RECORD_H
#define NATJOIN_BASE_RECORD_H

// A row as a table stores it and a temporary file holds it: one record of
// its values.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// A row given to a table: its values as text.
using row = std::vector<std::string>;

// How many rows ahead a pass over rows in an order of their own fetches
// them: far enough for the memory to answer, near enough to stay in cache.
constexpr size_t prefetchdistance = 16;

// A record holds, after a head, the end of each value's bytes counted
// from the first, in 1, 2 or 4 bytes each: as few as the row's bytes need,
// so that a row of short values costs a byte a value besides them. The
// head is one byte for a row of up to 31 values: the count n above three
// bits, the lowest two the code of that width. For more values, the byte
// has the third bit set and no count, and the count follows in 4 bytes.
// Counts and ends are little-endian.

// The width code of the ends of a row whose values take `bytes` bytes in
// all: the width is 1 << code bytes.
inline uint32_t endcode(size_t bytes) { return bytes <= 0xff ? 0 : bytes <= 0xffff ? 1 : 2; }

// The most values a record can count.
constexpr size_t mostvalues = (size_t{1} << 30) - 1;

// The most values a one-byte head counts, and the size of a head.
constexpr size_t shorthead = 31;
inline size_t headsize(size_t n) { return n <= shorthead ? 1 : 5; }

// The size of the record of a row of n values of `bytes` bytes in all.
inline size_t recordsize(size_t n, size_t bytes) {
  return headsize(n) + (n << endcode(bytes)) + bytes;
}

// The 4 bytes at p as a little-endian number, and back.
inline uint32_t loadle32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = __builtin_bswap32(v);
  return v;
}
inline void storele32(char* p, uint32_t v) {
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = __builtin_bswap32(v);
  std::memcpy(p, &v, sizeof v);
}

// Writes at `record` the head of a row of n values whose ends have width
// code `code`; returns its size.
inline size_t storehead(char* record, size_t n, uint32_t code) {
  if (n <= shorthead) {
    record[0] = static_cast<char>(n << 3 | code);
    return 1;
  }
  record[0] = static_cast<char>(4 | code);
  storele32(record + 1, static_cast<uint32_t>(n));
  return 5;
}

// One row of a table: its values as views into the table's storage, valid
// until the table is printed (which may move its rows), assigned to or
// destroyed.
class rowref {
 public:
  // `record` is a stored row: its head, the end of each value, then the
  // bytes of all values.
  explicit rowref(const char* record) : record(record) {}
  // A row not set yet, in an array filled later.
  rowref() = default;

  size_t size() const { return read().n; }
  std::string_view operator[](size_t j) const {
    const layout l = read();
    const uint32_t start = j == 0 ? 0 : endat(l.ends, l.code, j - 1);
    return std::string_view(l.ends + (l.n << l.code) + start, endat(l.ends, l.code, j) - start);
  }
  row torow() const {
    row r;
    for (size_t j = 0; j < size(); ++j) r.emplace_back((*this)[j]);
    return r;
  }
  // The record's bytes.
  const char* data() const { return record; }
  // The size of the record in bytes.
  size_t bytes() const { return headbytes(record) + valuebytes(record); }
  // The size of a record's head and ends, read from its head, whose first
  // byte tells its own size (headstart()).
  static size_t headbytes(const char* record) {
    const layout l = rowref(record).read();
    return static_cast<size_t>(l.ends - record) + (l.n << l.code);
  }
  // The size of a record's head, read from its first byte.
  static size_t headstart(const char* record) { return record[0] & 4 ? 5 : 1; }
  // The bytes of a record's values, read from its head and ends.
  static size_t valuebytes(const char* record) {
    const layout l = rowref(record).read();
    return l.n == 0 ? 0 : endat(l.ends, l.code, l.n - 1);
  }

  // Asks the processor to fetch the record ahead of its use.
  void prefetch() const {
    __builtin_prefetch(record);
    __builtin_prefetch(record + 64);
  }

 private:
  // What the head says: the value count, the code of the ends' width, and
  // where the ends start.
  struct layout {
    size_t n;
    uint32_t code;
    const char* ends;
  };
  layout read() const {
    const auto first = static_cast<unsigned char>(record[0]);
    if (__builtin_expect(first & 4, 0)) return {loadle32(record + 1), first & 3u, record + 5};
    return {size_t{first} >> 3, first & 3u, record + 1};
  }
  static uint32_t endat(const char* ends, uint32_t code, size_t j) {
    if (code == 0) return endof<0>(ends, j);
    if (code == 1) return endof<1>(ends, j);
    return endof<2>(ends, j);
  }
  template <uint32_t code>
  static uint32_t endof(const char* ends, size_t j) {
    const auto byte = [&](size_t i) { return uint32_t{static_cast<unsigned char>(ends[i])}; };
    if constexpr (code == 0) return byte(j);
    if constexpr (code == 1) return byte(2 * j) | byte(2 * j + 1) << 8;
    if constexpr (code == 2) return loadle32(ends + 4 * j);
  }

  template <class Each>
  friend void forvalues(const rowref& r, Each each);
  friend int comparerows(const rowref& a, const rowref& b);
  friend class table;
  const char* record;
};

// Negative, zero or positive as value a orders before, equal to or after
// value b: bytes as unsigned values, a proper prefix first. Compared in
// line, eight bytes at a time (as numbers, most significant byte first),
// the last of them in a load that overlaps the one before: values are most
// often short, and a call of memcmp costs more than they do.
inline int comparevalues(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  const auto differ = [](uint64_t x, uint64_t y) {
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
    }
    return x < y ? -1 : 1;
  };
  const auto at = [](const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8)
      if (at(a.data() + i) != at(b.data() + i)) return differ(at(a.data() + i), at(b.data() + i));
    if (n % 8 != 0 && at(a.data() + n - 8) != at(b.data() + n - 8))
      return differ(at(a.data() + n - 8), at(b.data() + n - 8));
  } else {
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i])
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Negative, zero or positive as row a orders before, equal to or after row
// b: value by value, bytes as unsigned values, a proper prefix first. Each
// head is read once.
inline int comparerows(const rowref& a, const rowref& b) {
  const rowref::layout la = a.read(), lb = b.read();
  const char* const da = la.ends + (la.n << la.code);
  const char* const db = lb.ends + (lb.n << lb.code);
  uint32_t sa = 0, sb = 0;
  for (size_t j = 0; j < la.n && j < lb.n; ++j) {
    const uint32_t ea = rowref::endat(la.ends, la.code, j), eb = rowref::endat(lb.ends, lb.code, j);
    if (int c = comparevalues(std::string_view(da + sa, ea - sa), std::string_view(db + sb, eb - sb)))
      return c;
    sa = ea;
    sb = eb;
  }
  return la.n < lb.n ? -1 : la.n > lb.n ? 1 : 0;
}

// Calls each(j, value) for every value of a row in turn: for a stored row,
// read straight through its ends rather than one value at a time.
template <class Row, class Each>
void forvalues(const Row& r, Each each) {
  for (size_t j = 0, n = r.size(); j < n; ++j) each(j, r[j]);
}
template <class Each>
void forvalues(const rowref& r, Each each) {
  const rowref::layout l = r.read();
  const size_t n = l.n;
  const char* const ends = l.ends;
  const auto walk = [&](auto code) {
    const char* const data = ends + (n << code);
    uint32_t start = 0;
    for (size_t j = 0; j < n; ++j) {
      const uint32_t end = rowref::endof<code>(ends, j);
      each(j, std::string_view(data + start, end - start));
      start = end;
    }
  };
  switch (l.code) {
    case 0:
      return walk(std::integral_constant<uint32_t, 0>());
    case 1:
      return walk(std::integral_constant<uint32_t, 1>());
    default:
      return walk(std::integral_constant<uint32_t, 2>());
  }
}

// Writes at `at` the end of a value, in the width of `code`: the low bytes
// of the number, little-endian.
inline void storeend(char* at, uint32_t end, uint32_t code) {
  for (size_t i = 0; i < size_t{1} << code; ++i) at[i] = static_cast<char>(end >> (8 * i));
}

// Copies n bytes, most often a few, in line: two loads and two stores
// that may overlap cover 4 to 16 bytes.
inline void copyshort(char* to, const char* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// Writes at `record` the record of a row of n values (std::string or
// std::string_view) of `bytes` bytes in all; it must have room for
// recordsize(n, bytes) bytes.
template <class Values>
void writerecord(char* record, const Values& values, size_t n, size_t bytes) {
  const uint32_t code = endcode(bytes);
  const size_t head = storehead(record, n, code);
  const auto write = [&](auto code) {
    char* ends = record + head;
    char* const data = ends + (n << code);
    uint32_t end = 0;
    for (std::string_view v : values) {
      copyshort(data + end, v.data(), v.size());
      end += static_cast<uint32_t>(v.size());
      storeend(ends, end, code);
      ends += size_t{1} << code;
    }
  };
  switch (code) {
    case 0:
      return write(std::integral_constant<uint32_t, 0>());
    case 1:
      return write(std::integral_constant<uint32_t, 1>());
    default:
      return write(std::integral_constant<uint32_t, 2>());
  }
}

// Calls use(values, n, bytes) with the n values of a row, any row with
// size() and operator[](j) (a std::string_view), looked up once each (a
// joined row finds each in its table), and their bytes in all.
template <class Row, class Use>
auto withvalues(const Row& r, Use use) {
  struct valuelist {
    const std::string_view *first, *last;
    const std::string_view* begin() const { return first; }
    const std::string_view* end() const { return last; }
  };
  const size_t n = r.size();
  // Room for a few values on the stack, left unset until each is looked up:
  // setting it all first cost more than the row.
  constexpr size_t few = 16;
  alignas(std::string_view) unsigned char room[few * sizeof(std::string_view)];
  std::vector<std::string_view> many;
  std::string_view* const values =
      n <= few ? reinterpret_cast<std::string_view*>(room) : (many.resize(n), many.data());
  size_t bytes = 0;
  for (size_t j = 0; j < n; ++j) {
    ::new (values + j) std::string_view(r[j]);
    bytes += values[j].size();
  }
  return use(valuelist{values, values + n}, n, bytes);
}

// Hands the bytes of the record of a row given by its values, any row with
// size() and operator[](j) (a std::string_view), to put(data, size), a
// piece at a time.
template <class Row, class Put>
void putvalues(const Row& r, Put put) {
  withvalues(r, [&](const auto& values, size_t n, size_t bytes) {
    const uint32_t code = endcode(bytes);
    const size_t width = size_t{1} << code;
    // The head and the ends, gathered a few at a time.
    char ends[256];
    size_t used = storehead(ends, n, code);
    uint32_t end = 0;
    for (std::string_view v : values) {
      if (used + width > sizeof ends) {
        put(ends, used);
        used = 0;
      }
      end += static_cast<uint32_t>(v.size());
      storeend(ends + used, end, code);
      used += width;
    }
    put(ends, used);
    for (std::string_view v : values) put(v.data(), v.size());
  });
}

// A row cut to its first `width` values, for putvalues().
struct cutrow {
  rowref r;
  size_t width;
  size_t size() const { return width; }
  std::string_view operator[](size_t j) const { return r[j]; }
};

// Appends the record of a row's first `width` values to a string.
inline void appendcut(std::string& into, rowref r, size_t width) {
  if (r.size() == width)
    into.append(r.data(), r.bytes());
  else
    putvalues(cutrow{r, width}, [&](const char* data, size_t n) { into.append(data, n); });
}

// Rows as their records, back to back: `count` of them in `bytes` bytes.
struct records {
  const char* data;
  size_t bytes;
  size_t count;
};

// Calls each(record) for each record of `bytes` bytes of records back to
// back from `data`.
template <class Each>
void forrecords(const char* data, size_t bytes, Each each) {
  for (const char* r = data; r < data + bytes; r += rowref(r).bytes()) each(r);
}

#endif
