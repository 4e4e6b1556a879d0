/*
 * Joins two tables on the columns that agree in both name and type. The right table is indexed by
 * its key columns, and each left row probes the index, so result rows follow the order of the left
 * rows. Each match is copied into the result at once.
 */
#include "join.h"

#include "keyindex.h"

table join(const table& left, const table& right) {
  const std::vector<std::string>& leftname = left.getname();
  const std::vector<std::string>& rightname = right.getname();
  const std::vector<int32_t>& leftsch = left.getsch();
  const std::vector<int32_t>& rightsch = right.getsch();
  const size_t width = leftname.size();

  std::vector<size_t> leftkey, rightkey;
  std::vector<bool> keep(rightname.size(), true);
  for (size_t i = 0; i < leftname.size(); ++i) {
    for (size_t k = 0; k < rightname.size(); ++k) {
      // For left (a, b) and right (b, c) with equal types, leftkey is {1}, rightkey is {0} and the
      // result has a, b, c. If the types of b differ, both b columns stay.
      if (leftsch[i] == rightsch[k] && leftname[i] == rightname[k]) {
        leftkey.push_back(i);
        rightkey.push_back(k);
        keep[k] = false;
      }
    }
  }

  std::vector<std::string> name = leftname;
  std::vector<int32_t> sch = leftsch;
  std::vector<size_t> kept;
  for (size_t k = 0; k < rightname.size(); ++k) {
    if (!keep[k]) continue;
    kept.push_back(k);
    name.push_back(rightname[k]);
    sch.push_back(rightsch[k]);
  }
  table result("result", std::move(name), std::move(sch));

  const keyindex index(right.getlines(), std::move(rightkey), rightname.size());
  std::vector<std::string_view> key(leftkey.size());
  for (const row& l : left.getlines()) {
    if (l.size() < width) continue;
    for (size_t j = 0; j < key.size(); ++j) key[j] = l[leftkey[j]];
    index.formatches(key, [&](uint32_t match) {
      const row& r = right.getline(match);
      row joined;
      joined.reserve(width + kept.size());
      // Values past the left table's columns are cut, or they would shift the right table's
      // values.
      joined.assign(l.begin(), l.begin() + static_cast<long>(width));
      for (size_t k : kept) joined.push_back(r[k]);
      result.addrow(std::move(joined));
    });
  }
  return result;
}
