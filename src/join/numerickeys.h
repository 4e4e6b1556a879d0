#ifndef NATJOIN_JOIN_NUMERICKEYS_H
#define NATJOIN_JOIN_NUMERICKEYS_H

// The chain joined with its integer keys compared as numbers (-n): 0001, 1
// and +1 pair, as they do for `sort -n`, and the result keeps the text of
// the table each paired column comes from.
//
// Each table that has an int column the chain pairs is copied with that
// column's integers written plainly (no sign but a minus, no leading zero),
// and its text as it was in a column of its own, under a name no table
// has, so that it pairs nothing. The copies are joined as any tables are
// (in memory, merging, in parts; natural or outer), and the result is
// made again with each paired column's own text in place of its plain one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/budget.h"
#include "join/evaluator.h"
#include "join/plan.h"
#include "rows/table.h"

// The integer `v` written plainly: no '+', no leading zeros, no minus
// before zero; any other value as it is.
std::string plaininteger(std::string_view v);

class numericchain : public tableresult {
 public:
  // Joins `tables` (canonical), whose chain `plan` is, as `options` says,
  // within `memory`, on its threads; `unmatched`, where given,
  // gets each table's rows in no row of the result, with their own text.
  numericchain(const std::vector<table>& tables, const joinplan& plan, const joinoptions& options,
               const budget& memory, const std::string& tempdir, bool explaining,
               unmatchedrows* unmatched);

  const joinfacts* facts() const override { return seen ? &*seen : nullptr; }

 private:
  std::optional<joinfacts> seen;
};

#endif
