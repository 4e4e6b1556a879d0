/*
 * Picks at construction where rows come from, a merge, a merge run ahead or the held lines, and
 * next() then steps through that source.
 */
#include "rows/orderedrows.h"

orderedrows::orderedrows(const table& t, size_t buffers, bool aheadofreader)
    : t(t), end(t.getlines().size()) {
  if (!t.spilled()) return;
  if (aheadofreader)
    ahead = t.aheadruns(buffers);
  else
    merged = t.mergedruns(buffers);
}

orderedrows::orderedrows(const table& t, size_t begin, size_t end,
                         const std::vector<sortedrun>& runs, size_t buffers)
    : t(t), at(begin - 1), end(end) {
  if (t.spilled()) merged = std::make_unique<runmerger>(runs, buffers);
}

bool orderedrows::next() {
  if (merged) return merged->next();
  if (ahead) return ahead->next();
  // `at` starts one before the first row: for a begin of 0 it is SIZE_MAX, which this increment
  // wraps to 0.
  return ++at < end;
}
