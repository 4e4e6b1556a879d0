#include "join/keyindex.h"

#include <algorithm>
#include <functional>

#include "base/parallel.h"

uint64_t keyindex::hashkey(const std::vector<std::string_view>& key) {
  uint64_t h = 0;
  for (std::string_view v : key) {
    h = (h ^ std::hash<std::string_view>()(v)) * 0x9e3779b97f4a7c15u;
    // Carries high bits down, since the mask keeps only low ones.
    h ^= h >> 29;
  }
  return h;
}

keyindex::keyindex(const table& t, std::vector<size_t> keycols, size_t width,
                   const bigvector<uint32_t>& standin, size_t threads)
    : t(&t), keycols(std::move(keycols)) {
  const size_t rows = t.getlines().size();
  size_t buckets = 1;
  while (buckets < 2 * rows) buckets *= 2;
  mask = buckets - 1;
  // Every array is sized without values and set on the threads, each its
  // own range, which takes the pages of the whole on all of them: set by
  // the one that sizes them, that took longer than hashing the keys on
  // eight.
  heads = bigvector<uint32_t>(buckets);
  entries = bigvector<entry>(rows);
  // The keys are hashed on the threads, a piece of the rows each: reading
  // the rows is most of the work. The rows left out are not indexed.
  bigvector<uint8_t> indexed(rows);
  const size_t pieces = threadsfor(rows, threads);
  inparallel(pieces, [&](size_t p) {
    std::vector<std::string_view> key(this->keycols.size());
    for (size_t i = piecestart(rows, pieces, p), end = piecestart(rows, pieces, p + 1); i < end;
         ++i) {
      const rowref r = t.getline(static_cast<long>(i));
      const bool kept = r.size() >= width && (standin.empty() || standin[i] == i);
      if (kept)
        for (size_t j = 0; j < key.size(); ++j) key[j] = r[this->keycols[j]];
      entries[i] = {kept ? hashkey(key) : 0, none};
      indexed[i] = kept;
    }
  });
  // Then each thread links the rows of its own range of buckets, from the
  // back at the front of each bucket, which keeps the rows in order within
  // it.
  const size_t ranges = std::min(pieces, buckets);
  inparallel(ranges, [&](size_t k) {
    const uint64_t first = piecestart(buckets, ranges, k),
                   last = piecestart(buckets, ranges, k + 1);
    std::fill(heads.begin() + static_cast<long>(first), heads.begin() + static_cast<long>(last),
              none);
    for (size_t i = rows; i-- > 0;) {
      const uint64_t b = entries[i].hash & mask;
      if (!indexed[i] || b < first || b >= last) continue;
      entries[i].next = heads[b];
      heads[b] = static_cast<uint32_t>(i);
    }
  });
}
