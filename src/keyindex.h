#ifndef NATJOIN_KEYINDEX_H
#define NATJOIN_KEYINDEX_H

#include <cstdint>
#include <string_view>
#include <vector>

#include "table.h"

// A hash index over the rows of a table, keyed on the values of some of its
// columns (compared as exact text). The rows are referenced, not copied: they
// must outlive the index and stay unchanged.
class keyindex {
 public:
  // Indexes every row of `t` that has at least `width` values, on the values
  // at `keycols` (a column may appear more than once). With no key columns,
  // every such row matches every key.
  keyindex(const table& t, std::vector<size_t> keycols, size_t width);

  // Calls each(i) for every indexed row i whose key values equal `key`, in
  // the order of the rows.
  template <class F>
  void formatches(const std::vector<std::string_view>& key, F each) const {
    const uint64_t h = hashkey(key);
    for (uint32_t e = heads[h & mask]; e != none; e = next[e]) {
      if (hashes[e] == h && matches(t->getline(e), key)) each(e);
    }
  }

  static uint64_t hashkey(const std::vector<std::string_view>& key);

 private:
  static constexpr uint32_t none = UINT32_MAX;

  bool matches(const rowref& r, const std::vector<std::string_view>& key) const {
    for (size_t j = 0; j < keycols.size(); ++j)
      if (r[keycols[j]] != key[j]) return false;
    return true;
  }

  const table* t;
  std::vector<size_t> keycols;
  uint64_t mask = 0;
  std::vector<uint32_t> heads;   // per bucket: the first row in it, or none
  std::vector<uint32_t> next;    // per row: the next row in its bucket, or none
  std::vector<uint64_t> hashes;  // per row: the hash of its key
};

#endif
