#include "join/join.h"

#include <algorithm>

#include "join/keyindex.h"

void columnindex::reserve(size_t columns) {
  next.reserve(columns);
  size_t slotcount = 16;
  while (slotcount < 2 * columns) slotcount *= 2;
  if (slotcount > slots.size()) rehash(slotcount);
}

void columnindex::rehash(size_t slotcount) {
  std::vector<slot> old(slotcount);
  old.swap(slots);
  mask = slotcount - 1;
  for (const slot& o : old) {
    if (o.first == none) continue;
    size_t s = o.hash & mask;
    while (slots[s].first != none) s = (s + 1) & mask;
    slots[s] = o;
  }
}

void columnindex::add() {
  const size_t position = next.size();
  next.push_back(none);
  if (2 * (used + 1) > slots.size()) rehash(std::max<size_t>(16, 2 * slots.size()));
  const uint64_t h = hashof(name[position], sch[position]);
  size_t s = h & mask;
  for (; slots[s].first != none; s = (s + 1) & mask) {
    const size_t first = slots[s].first;
    if (slots[s].hash == h && name[first] == name[position] && sch[first] == sch[position]) {
      slots[s].last = next[slots[s].last] = position;
      return;
    }
  }
  slots[s] = {h, position, position};
  ++used;
}

joinpairs findpairs(const std::vector<std::string>& leftname, const std::vector<int32_t>& leftsch,
                    const std::vector<std::string>& rightname,
                    const std::vector<int32_t>& rightsch) {
  columnindex left(leftname, leftsch);
  left.reserve(leftname.size());
  for (size_t i = 0; i < leftname.size(); ++i) left.add();
  joinpairs pairs;
  pairs.keep.assign(rightname.size(), true);
  for (size_t k = 0; k < rightname.size(); ++k) {
    left.each(rightname[k], rightsch[k], [&](size_t i) {
      pairs.left.push_back(i);
      pairs.right.push_back(k);
      pairs.keep[k] = false;
    });
  }
  return pairs;
}

table join(const table& left, const table& right) {
  const size_t width = left.getname().size();
  joinpairs pairs = findpairs(left.getname(), left.getsch(), right.getname(), right.getsch());

  std::vector<std::string> name = left.getname();
  std::vector<int32_t> sch = left.getsch();
  std::vector<size_t> kept;
  for (size_t k = 0; k < pairs.keep.size(); ++k) {
    if (!pairs.keep[k]) continue;
    kept.push_back(k);
    name.push_back(right.getname()[k]);
    sch.push_back(right.getsch()[k]);
  }
  table result("result", std::move(name), std::move(sch));

  const keyindex index(right, std::move(pairs.right), right.getname().size());
  std::vector<std::string_view> key(pairs.left.size());
  std::vector<std::string_view> joined;
  for (size_t i = 0; i < left.getlines().size(); ++i) {
    const rowref l = left.getlines()[i];
    if (l.size() < width) continue;
    for (size_t j = 0; j < key.size(); ++j) key[j] = l[pairs.left[j]];
    index.formatches(key, [&](uint32_t match) {
      const rowref r = right.getline(match);
      joined.clear();
      for (size_t j = 0; j < width; ++j) joined.push_back(l[j]);
      for (size_t k : kept) joined.push_back(r[k]);
      result.addrow(joined);
    });
  }
  return result;
}
