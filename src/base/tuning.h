#ifndef NATJOIN_BASE_TUNING_H
#define NATJOIN_BASE_TUNING_H

#include <cstddef>

// The sizes in which the stages cut their work, gathered in one place. The
// program never changes them; tests make them small, through a tuningguard,
// so that small inputs run on several threads and in several pieces.
struct tuning {
  // The least number of items (rows, lines) a stage splits between
  // threads: one thread for each this many.
  size_t splitminimum = size_t{1} << 15;
  // The most rows in a piece of a block that a thread puts into text.
  size_t writepiece = size_t{1} << 15;
  // The input a thread reads rows from at a time, as long as memory allows.
  size_t readpiece = size_t{2} << 20;
  // The records a thread gathers at a time for a block whose rows come one
  // at a time.
  size_t writebatch = size_t{512} << 10;
  // The least joined rows a join holds before it is halved, however small
  // the budget: fewer would write a run for every few rows.
  size_t leastjoinedrows = 4096;
  // The least bytes of a table read in pieces, each joined with the other
  // tables, however small the budget.
  size_t leastpiece = size_t{256} << 10;

  // Sizes in the same proportions as the program's, for pieces of `least`
  // rows: what tests take to run many pieces on small inputs, and joins
  // halved down to a row, and pieces of a row.
  static tuning scaled(size_t least) { return {least, least, least * 64, least * 16, 1, 1}; }
};

namespace detail {
inline tuning& currenttuning() {
  static tuning t;
  return t;
}
}  // namespace detail

// The sizes in force.
inline const tuning& tuned() { return detail::currenttuning(); }

// Puts other sizes in force for its life, and the ones before back when it
// ends, however the scope is left.
class tuningguard {
 public:
  explicit tuningguard(const tuning& t) : saved(tuned()) { detail::currenttuning() = t; }
  ~tuningguard() { detail::currenttuning() = saved; }
  tuningguard(const tuningguard&) = delete;
  tuningguard& operator=(const tuningguard&) = delete;

 private:
  tuning saved;
};

#endif
