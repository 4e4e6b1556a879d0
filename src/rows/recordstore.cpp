#include "rows/recordstore.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/budget.h"

size_t recordstore::blocksizeafter(size_t last, size_t size, size_t most) {
  // The first block holds what is asked, no more: a table of a row or two,
  // one of many, takes no more than its rows.
  if (last == 0) return size;
  return std::max({size, std::min({2 * last, mostrecordblock, most}), leastrecordblock});
}

size_t recordstore::growth(size_t size, size_t most) const {
  if (room >= size || (!spare.empty() && spare.front().size() >= size)) return 0;
  return blocksizeafter(blocks.empty() ? 0 : blocks.back().size(), size, most);
}

void recordstore::trim(size_t most) {
  // The blocks kept run from the largest to the smallest.
  size_t drop = 0;
  while (drop < spare.size() && bytes > most) bytes -= spare[drop++].size();
  spare.erase(spare.begin(), spare.begin() + static_cast<long>(drop));
}

char* recordstore::take(size_t size, size_t most) {
  // Memory already taken is filled again rather than given back and taken
  // anew: the smallest block kept that holds the record, those smaller let
  // go.
  while (room < size && !spare.empty()) {
    if (spare.back().size() >= size) {
      blocks.push_back(std::move(spare.back()));
      spare.pop_back();
      room = blocks.back().size();
      break;
    }
    bytes -= spare.back().size();
    spare.pop_back();
  }
  if (room < size) {
    const size_t blocksize = blocksizeafter(blocks.empty() ? 0 : blocks.back().size(), size, most);
    blocks.emplace_back(blocksize);
    room = blocksize;
    bytes += blocksize;
  }
  char* at = blocks.back().data() + (blocks.back().size() - room);
  room -= size;
  return at;
}

void recordstore::release() {
  blocks.clear();
  spare.clear();
  room = bytes = 0;
}

void recordstore::recycle() {
  std::move(blocks.begin(), blocks.end(), std::back_inserter(spare));
  std::sort(spare.begin(), spare.end(),
            [](const bigblock& a, const bigblock& b) { return a.size() > b.size(); });
  blocks.clear();
  room = 0;
}

void recordstore::adopt(std::vector<bigblock>&& filled) {
  for (bigblock& b : filled) {
    bytes += b.size();
    blocks.push_back(std::move(b));
  }
  room = 0;
}
