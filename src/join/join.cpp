/*
 * Joins two tables by hashing. findpairs() settles which columns must agree, the right table is
 * indexed on its paired columns, and each left row then probes that index. The pair lists stay
 * parallel, so the j-th value of a probe key meets the j-th key column of the index.
 */
#include "join/join.h"

#include "join/keyindex.h"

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
  // With left columns a, b and right columns b, c of equal types, pairs.left is {1}, pairs.right
  // {0} and kept {1}, giving a, b, c.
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
    // Must precede the key, as a pair may name a column this row lacks; the index leaves out short
    // right rows, so r[k] below stays in range.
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
