/*
 * Builds a chained hash table in two flat arrays, where a row's number is also its entry's. heads
 * starts each chain and entries links it. Lookups must hash with hashkey() too.
 */
#include "join/keyindex.h"

#include <functional>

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
                   const bigvector<uint32_t>& standin)
    : t(&t), keycols(std::move(keycols)) {
  const size_t rows = t.getlines().size();
  // A power of two, so the mask can pick buckets: 3 rows give 8 buckets and mask 7.
  size_t buckets = 1;
  while (buckets < 2 * rows) buckets *= 2;
  mask = buckets - 1;
  heads.assign(buckets, none);
  entries.assign(rows, {0, none});
  std::vector<std::string_view> key(this->keycols.size());
  // Inserting from the back at the front of each bucket keeps the rows in
  // order within it.
  for (size_t i = rows; i-- > 0;) {
    const rowref r = t.getline(static_cast<long>(i));
    if (r.size() < width || (!standin.empty() && standin[i] != i)) continue;
    for (size_t j = 0; j < key.size(); ++j) key[j] = r[this->keycols[j]];
    const uint64_t h = hashkey(key);
    entries[i] = {h, heads[h & mask]};
    heads[h & mask] = static_cast<uint32_t>(i);
  }
}
