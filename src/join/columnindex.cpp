/*
 * Threads columns of equal name and code into chains through next, in order of addition.
 */
#include "join/columnindex.h"

void columnindex::add() {
  const size_t position = next.size();
  next.push_back(none);
  last.push_back(none);
  const uint64_t h = hashof(name[position], sch[position]);
  const size_t at = first(name[position], sch[position], h);
  if (at == none) {
    firsts.add(h, position);
    last[position] = position;
  } else {
    // Right to left: the old tail is linked before last moves.
    last[at] = next[last[at]] = position;
  }
}
