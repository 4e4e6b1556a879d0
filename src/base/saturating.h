#ifndef NATJOIN_BASE_SATURATING_H
#define NATJOIN_BASE_SATURATING_H

#include <cstdint>

// Products and sums of counts that stop at the most 64 bits count.
inline uint64_t saturatingproduct(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t saturatingsum(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

#endif
