#include "rows/orderedrows.h"

orderedrows::orderedrows(const table& t, size_t buffers) : t(t) {
  if (t.spilled()) merged = t.mergedruns(buffers);
}

bool orderedrows::next() {
  if (merged) return merged->next();
  return ++at < t.getlines().size();
}
