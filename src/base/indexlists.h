#ifndef NATJOIN_BASE_INDEXLISTS_H
#define NATJOIN_BASE_INDEXLISTS_H

#include <cstddef>
#include <utility>

#include "base/bigvector.h"

// A list of indices for each of a number of items, all held in one array:
// a chain of many tables has as many lists, most of one or two entries,
// and small arrays of their own would cost more than what they hold.
class indexlists {
 public:
  class list {
   public:
    list(const size_t* first, const size_t* last) : first(first), last(last) {}
    const size_t* begin() const { return first; }
    const size_t* end() const { return last; }
    size_t size() const { return static_cast<size_t>(last - first); }
    bool empty() const { return first == last; }

   private:
    const size_t *first, *last;
  };

  indexlists() = default;
  // The lists of `items` items from pairs of an item and an index, each
  // list in the order of its pairs.
  indexlists(size_t items, const bigvector<std::pair<size_t, size_t>>& pairs)
      : start(items + 1, 0), index(pairs.size()) {
    for (const auto& [item, i] : pairs) ++start[item + 1];
    for (size_t k = 0; k < items; ++k) start[k + 1] += start[k];
    bigvector<size_t> at(start.begin(), start.end() - 1);
    for (const auto& [item, i] : pairs) index[at[item]++] = i;
  }

  list operator[](size_t item) const {
    if (index.empty()) return {nullptr, nullptr};
    return {index.data() + start[item], index.data() + start[item + 1]};
  }

 private:
  bigvector<size_t> start;  // of each item's list, and the end of the last
  bigvector<size_t> index;
};

#endif
