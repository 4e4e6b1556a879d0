#ifndef NATJOIN_JOIN_EVALUATOR_H
#define NATJOIN_JOIN_EVALUATOR_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>

// A result with more rows than 64 bits count: a product of groups of
// tables that share no column, found before any of it is written.
class resulttoobig : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The rows of a result, and about how many bytes its block takes.
struct resultsize {
  uint64_t rows, bytes;
};

// The join of a chain of tables as one of the strategies of plan.h
// evaluates it: what the report writes as its final block.
class evaluator {
 public:
  virtual ~evaluator() = default;
  // Writes the block of the result, named "result", in canonical order, on
  // up to `threads` threads. Stream errors are left on `out`.
  virtual void print(std::ostream& out, size_t threads = 1) const = 0;
  // The result's size, where it is known before it is written.
  virtual std::optional<resultsize> size() const { return std::nullopt; }
};

#endif
