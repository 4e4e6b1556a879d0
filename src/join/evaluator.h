#ifndef NATJOIN_JOIN_EVALUATOR_H
#define NATJOIN_JOIN_EVALUATOR_H

#include <cstddef>
#include <ostream>

// The join of a chain of tables as one of the strategies of plan.h
// evaluates it: what the report writes as its final block.
class evaluator {
 public:
  virtual ~evaluator() = default;
  // Writes the block of the result, named "result", in canonical order, on
  // up to `threads` threads. Stream errors are left on `out`.
  virtual void print(std::ostream& out, size_t threads = 1) const = 0;
};

#endif
