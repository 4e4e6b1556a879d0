#ifndef NATJOIN_BASE_HASHEDINDEX_H
#define NATJOIN_BASE_HASHEDINDEX_H

#include <cstddef>
#include <cstdint>

#include "base/bigvector.h"

// Entries held elsewhere, by the hash of their key: the index of each in
// one open-addressed array with its hash beside it, so that a probe looks
// at an entry only where the hashes match. A chain of many tables has as
// many names: a map of a small block a name would cost a few reads from
// memory a probe, and a hole a name when freed.
class hashedindex {
 public:
  static constexpr size_t none = SIZE_MAX;

  // The entry of hash h for which same(entry) holds, or none.
  template <class Same>
  size_t find(uint64_t h, Same same) const {
    if (slots.empty()) return none;
    for (size_t s = h & mask; slots[s].entry != none; s = (s + 1) & mask)
      if (slots[s].hash == h && same(slots[s].entry)) return slots[s].entry;
    return none;
  }

  // Adds `entry`, of hash h, which find() does not find.
  void add(uint64_t h, size_t entry) {
    if (2 * (used + 1) > slots.size()) rehash(slots.empty() ? 16 : 2 * slots.size());
    size_t s = h & mask;
    while (slots[s].entry != none) s = (s + 1) & mask;
    slots[s] = {h, entry};
    ++used;
  }

 private:
  struct slot {
    uint64_t hash = 0;
    size_t entry = none;
  };

  // Spreads the entries over `count` slots, a power of two.
  void rehash(size_t count) {
    bigvector<slot> old(count, slot{});
    old.swap(slots);
    mask = count - 1;
    used = 0;
    for (const slot& o : old)
      if (o.entry != none) add(o.hash, o.entry);
  }

  bigvector<slot> slots;
  size_t mask = 0, used = 0;
};

#endif
