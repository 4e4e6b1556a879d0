#ifndef NATJOIN_BASE_RECORD_H
#define NATJOIN_BASE_RECORD_H

// A row as a table stores it and a temporary file holds it: one record of
// its values.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// A row given to a table: its values as text.
using row = std::vector<std::string>;

// How many rows ahead a pass over rows in an order of their own fetches
// them: far enough for the memory to answer, near enough to stay in cache.
constexpr size_t prefetchdistance = 16;

// One row of a table: its values as views into the table's storage, valid
// until the table is printed (which may move its rows), assigned to or
// destroyed.
class rowref {
 public:
  // `record` is a stored row: its value count n (4 bytes), then the end of
  // each value's bytes counted from the first (n times 4 bytes), then the
  // bytes of all values.
  explicit rowref(const char* record) : record(record) {}
  // A row not set yet, in an array filled later.
  rowref() = default;

  size_t size() const { return load(record); }
  std::string_view operator[](size_t j) const {
    const char* ends = record + 4;
    const uint32_t start = j == 0 ? 0 : load(ends + 4 * (j - 1));
    return std::string_view(ends + 4 * size() + start, load(ends + 4 * j) - start);
  }
  row torow() const {
    row r;
    for (size_t j = 0; j < size(); ++j) r.emplace_back((*this)[j]);
    return r;
  }
  // The record's bytes.
  const char* data() const { return record; }
  // The size of the record in bytes.
  size_t bytes() const { return 4 + 4 * size() + (size() == 0 ? 0 : load(record + 4 * size())); }

  // Asks the processor to fetch the record ahead of its use.
  void prefetch() const {
    __builtin_prefetch(record);
    __builtin_prefetch(record + 64);
  }

 private:
  static uint32_t load(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  friend class table;
  const char* record;
};

// Writes at `record` the record of a row of n values (std::string or
// std::string_view); it must have room for 4 + 4 n bytes and the values'.
template <class Values>
void writerecord(char* record, const Values& values, size_t n) {
  const auto count = static_cast<uint32_t>(n);
  std::memcpy(record, &count, 4);
  char* ends = record + 4;
  char* data = ends + 4 * n;
  uint32_t end = 0;
  for (std::string_view v : values) {
    std::memcpy(data + end, v.data(), v.size());
    end += static_cast<uint32_t>(v.size());
    std::memcpy(ends, &end, 4);
    ends += 4;
  }
}

// Hands the bytes of the record of a row given by its values, any row with
// size() and operator[](j) (a std::string_view), to put(data, size), a
// piece at a time.
template <class Row, class Put>
void putvalues(const Row& r, Put put) {
  const auto n = static_cast<uint32_t>(r.size());
  put(reinterpret_cast<const char*>(&n), 4);
  uint32_t end = 0;
  for (uint32_t j = 0; j < n; ++j) {
    end += static_cast<uint32_t>(r[j].size());
    put(reinterpret_cast<const char*>(&end), 4);
  }
  for (uint32_t j = 0; j < n; ++j) put(r[j].data(), r[j].size());
}

// The bytes of the record putvalues() hands over for a row.
template <class Row>
size_t recordbytes(const Row& r) {
  size_t bytes = 4 + 4 * r.size();
  for (size_t j = 0; j < r.size(); ++j) bytes += r[j].size();
  return bytes;
}

inline size_t recordbytes(rowref r) { return r.bytes(); }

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
