#ifndef NATJOIN_TESTUTIL_H
#define NATJOIN_TESTUTIL_H

#include <sstream>
#include <string>

#include "table.h"

// The block print() writes for `t`.
inline std::string block(table t) {
  std::ostringstream out;
  t.print(out);
  return out.str();
}

#endif
