#ifndef NATJOIN_JOIN_KEYINDEX_H
#define NATJOIN_JOIN_KEYINDEX_H

#include <cstdint>
#include <string_view>
#include <vector>

#include "rows/table.h"

// A hash index over the rows of a table, keyed on the values of some of its
// columns (compared as exact text). The rows are referenced, not copied: the
// table must outlive the index and stay unchanged.
class keyindex {
 public:
  // Indexes every row of `t` that has at least `width` values, on the values
  // at `keycols` (a column may appear more than once), but for the rows that
  // another stands for: those i where `standin` is not empty and
  // standin[i] != i. With no key columns, every such row matches every key.
  // Made on up to `threads` threads.
  keyindex(const table& t, std::vector<size_t> keycols, size_t width,
           const bigvector<uint32_t>& standin = {}, size_t threads = 1);

  static uint64_t hashkey(const std::vector<std::string_view>& key);

  // Calls each(row) for every indexed row whose key values equal `key`, in
  // the order of the rows.
  template <class F>
  void formatches(const std::vector<std::string_view>& key, F each) const {
    inbucket(hashkey(key), key, [&](uint32_t row) {
      each(row);
      return true;
    });
  }

  // The same for many keys at once: for each probe i in order, calls
  // each(i, row) for every indexed row whose key values equal key(i), where
  // hashes[i] is hashkey(key(i)), until each() gives false. Fetches the
  // buckets of later probes from memory while it works on the current one.
  template <class Key, class F>
  void formatches(const bigvector<uint64_t>& hashes, Key key, F each) const {
    constexpr size_t ahead = 8;
    const size_t n = hashes.size();
    for (size_t i = 0; i < n; ++i) {
      if (i + 2 * ahead < n) __builtin_prefetch(&heads[hashes[i + 2 * ahead] & mask]);
      if (i + ahead < n) {
        if (const uint32_t e = heads[hashes[i + ahead] & mask]; e != none) {
          __builtin_prefetch(&entries[e]);
          t->getline(e).prefetch();
        }
      }
      if (!inbucket(hashes[i], key(i), [&](uint32_t row) { return each(i, row); })) return;
    }
  }

 private:
  static constexpr uint32_t none = UINT32_MAX;

  // Calls each(row) for the rows in the bucket of hash h whose key is
  // `key`, until it gives false; gives whether it never did.
  template <class F>
  bool inbucket(uint64_t h, const std::vector<std::string_view>& key, F each) const {
    for (uint32_t e = heads[h & mask]; e != none; e = entries[e].next)
      if (entries[e].hash == h && matches(e, key) && !each(e)) return false;
    return true;
  }

  bool matches(uint32_t row, const std::vector<std::string_view>& key) const {
    const rowref r = t->getline(row);
    for (size_t j = 0; j < keycols.size(); ++j)
      if (r[keycols[j]] != key[j]) return false;
    return true;
  }

  struct entry {
    uint64_t hash;  // of the row's key
    uint32_t next;  // the next row in the same bucket, or none
  };

  const table* t;
  std::vector<size_t> keycols;
  uint64_t mask = 0;
  bigvector<uint32_t> heads;  // per bucket: its first row, or none
  bigvector<entry> entries;   // per row
};

#endif
