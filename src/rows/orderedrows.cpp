#include "rows/orderedrows.h"

orderedrows::orderedrows(const table& t, size_t buffers, bool aheadofreader) : t(t) {
  if (!t.spilled()) return;
  if (aheadofreader)
    ahead = t.aheadruns(buffers);
  else
    merged = t.mergedruns(buffers);
}

bool orderedrows::next() {
  if (merged) return merged->next();
  if (ahead) return ahead->next();
  return ++at < t.getlines().size();
}
