#include "join/keyindex.h"

#include <algorithm>
#include <functional>

#include "base/parallel.h"

uint64_t keyindex::hashkey(const std::vector<std::string_view>& key) {
  uint64_t h = 0;
  for (std::string_view v : key) {
    h = (h ^ std::hash<std::string_view>()(v)) * 0x9e3779b97f4a7c15u;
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
  heads.assign(buckets, none);
  entries.assign(rows, {0, none});
  // The keys are hashed on the threads, a piece of the rows each: reading
  // the rows is most of the work. The rows left out keep the mark `none`.
  bigvector<uint8_t> indexed(rows, 0);
  const size_t pieces = threadsfor(rows, threads);
  inparallel(pieces, [&](size_t p) {
    std::vector<std::string_view> key(this->keycols.size());
    for (size_t i = piecestart(rows, pieces, p), end = piecestart(rows, pieces, p + 1); i < end;
         ++i) {
      const rowref r = t.getline(static_cast<long>(i));
      if (r.size() < width || (!standin.empty() && standin[i] != i)) continue;
      for (size_t j = 0; j < key.size(); ++j) key[j] = r[this->keycols[j]];
      entries[i].hash = hashkey(key);
      indexed[i] = 1;
    }
  });
  // Then each thread links the rows of its own range of buckets, from the
  // back at the front of each bucket, which keeps the rows in order within
  // it.
  const size_t ranges = std::min(pieces, buckets);
  inparallel(ranges, [&](size_t k) {
    const uint64_t first = piecestart(buckets, ranges, k),
                   last = piecestart(buckets, ranges, k + 1);
    for (size_t i = rows; i-- > 0;) {
      const uint64_t b = entries[i].hash & mask;
      if (!indexed[i] || b < first || b >= last) continue;
      entries[i].next = heads[b];
      heads[b] = static_cast<uint32_t>(i);
    }
  });
}
