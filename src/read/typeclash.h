#ifndef NATJOIN_READ_TYPECLASH_H
#define NATJOIN_READ_TYPECLASH_H

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <utility>
#include <vector>

#include "base/budget.h"
#include "base/hashedindex.h"
#include "read/input.h"
#include "rows/table.h"

// The columns of the tables read so far, by name, to warn where a column
// has the name of a column of an earlier table but another type code: the
// two then do not join, which is seldom what was meant (an int column
// against a char one, or char columns of two widths).
class typeclashes {
 public:
  // Adds the columns of table t, the next in the chain, whose schema line
  // is line `line`. Gives a warning, into `warnings`, for each earlier
  // table that has a column of the same name but none of the same type
  // code: ten for a table at most, then one that counts the rest.
  void add(const table& t, long line, std::vector<warning>& warnings);

 private:
  // A chain of many tables has many names: what is kept of them is taken
  // from one arena and given back at once, not a few small blocks a name
  // left free among the tables' rows; its large blocks are kept for the
  // arrays of the plan.
  std::pmr::monotonic_buffer_resource arena{firstarena, bigmemory()};
  std::string_view keep(std::string_view text);

  struct named {
    named(std::string_view name, std::pmr::memory_resource* arena) : name(name), bytype(arena) {}

    std::string_view name;
    size_t tables = 0;       // that have a column of the name
    size_t last = SIZE_MAX;  // the last of them
    // The tables, in order, that have a column of the name, by type code,
    // the codes as first met: a name has few, most often one.
    std::pmr::vector<std::pair<int32_t, std::pmr::vector<size_t>>> bytype;
  };
  // The entry of a name, made where there is none.
  named& entry(std::string_view name);
  // By name, found through `byname`; grown into memory that earlier
  // growth freed.
  bigvector<named> columns;
  hashedindex byname;
  std::pmr::vector<std::string_view> names{&arena};  // of the tables added
};

#endif
