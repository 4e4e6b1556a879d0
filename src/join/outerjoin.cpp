#include "join/outerjoin.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "join/evaluate.h"
#include "write/blockwriter.h"

namespace {

// Whether column c is one a row lacks, by the row's mask: a character a
// column, '1' for a value the row lacks; columns past its end it has.
bool lacks(std::string_view mask, size_t c) { return c < mask.size() && mask[c] == '1'; }

}  // namespace

outerchain::outerchain(std::vector<table>& tables, const joinoptions& options, const budget& memory,
                       const std::string& tempdir, unmatchedrows* unmatched)
    : tableresult(memory, tempdir),
      memory(memory),
      tempdir(tempdir),
      unmatched(unmatched),
      // The mask's column has a name no table has, so that it joins nothing.
      maskname(unusedname(tables, "\x01lacking", '\x01')) {
  seen.steps.emplace_back(1, tables[0].distinctrows());
  seen.unmatched.assign(tables.size(), 0);
  seen.firstunmatched.resize(tables.size());
  // The first step joins the first two tables; each later one, the result
  // so far with the next.
  result = step(tables[0], tables[1], 1, options);
  for (size_t k = 2; k < tables.size(); ++k) {
    table sofar = std::move(result);
    result = step(sofar, tables[k], k, options);
  }
  // The result without its masks: a value a row lacks is written empty, so
  // rows that differ only there are one.
  std::vector<std::string> name = result.getname();
  std::vector<int32_t> sch = result.getsch();
  name.erase(name.begin() + static_cast<long>(maskat));
  sch.erase(sch.begin() + static_cast<long>(maskat));
  table written = made("result", name, sch);
  rowvalues values;
  result.forrows(
      [&](rowref r) {
        valuesof(r, values);
        values.erase(values.begin() + static_cast<long>(maskat));
        written.addrow(values);
      },
      false);
  written.canonicalize(memory.threads);
  result = std::move(written);
  ranas(lasthow, std::string(options.keep == outer::left ? "--left" : "--full") +
                     ": the chain as outer joins, a step a table, each joined as its tables' "
                     "sizes need; the last step's: " +
                     lastwhy);
}

table outerchain::step(table& left, table& right, size_t index, const joinoptions& options) {
  // The rows of the result so far that lack a value the step joins on
  // join nothing, as SQL's NULL equals nothing: they are kept aside, and
  // the others joined.
  std::vector<table> schemas;
  for (const table* t : {&left, &right})
    schemas.emplace_back(t->gettablename(), t->getname(), t->getsch());
  std::vector<size_t> keys;
  for (const equality& e : planjoin(schemas, options).equal)
    if (e.first.table == 0) keys.push_back(e.first.index);
  std::optional<table> joinable;
  table lacking = made("result", left.getname(), left.getsch());
  if (maskat >= 0 && !keys.empty()) {
    const auto lackskey = [&](rowref r) {
      const std::string_view mask = r.size() > static_cast<size_t>(maskat) ? r[maskat] : "";
      return std::any_of(keys.begin(), keys.end(), [&](size_t c) { return lacks(mask, c); });
    };
    bool any = false;
    left.forrows([&](rowref r) { any = any || lackskey(r); }, false);
    if (any) {
      joinable = made("result", left.getname(), left.getsch());
      left.forrows([&](rowref r) { (lackskey(r) ? lacking : *joinable).addrow(r); }, false);
      joinable->canonicalize(memory.threads);
      lacking.canonicalize(memory.threads);
    }
  }
  table& joining = joinable ? *joinable : left;

  lentpair lent(joining, right);
  std::vector<table>& pair = lent.tables;

  const joinplan plan = planjoin(pair, options);
  const size_t width = plan.name.size(), leftwidth = pair[0].getname().size();
  // The first step gives the result its mask, a column of its own after
  // the plan's.
  const bool masking = maskat < 0;
  std::vector<std::string> name = plan.name;
  std::vector<int32_t> sch = plan.sch;
  if (masking) {
    name.push_back(maskname);
    sch.push_back(0);
  }
  const size_t mask = masking ? width : static_cast<size_t>(maskat);
  table next = made("result", name, sch);
  unmatchedrows lone;
  for (const table& t : pair) lone.push_back(made("result", t.getname(), t.getsch()));
  rowvalues values;
  {
    std::unique_ptr<evaluator> joined = ::evaluate(plan, pair, memory, tempdir, false, &lone);
    lasthow = joined->how();
    lastwhy = joined->why();
    joined->eachrow([&](const rowvalues& row) {
      if (!masking) {
        next.addrow(row);
        return;
      }
      values = row;
      values.emplace_back();  // lacks nothing
      next.addrow(values);
    });
    joined->facts();  // finds the rows in no joined row, where it counts them
  }
  // A spilled table's last rows are written as a run once it is canonical.
  for (table& t : lone) t.canonicalize(memory.threads);

  // The left side's lone rows and those kept aside: the right side's
  // columns empty, and marked lacking.
  std::string marks;
  const auto keepleft = [&](rowref r) {
    values.assign(name.size(), std::string_view());
    for (size_t c = 0; c < leftwidth && c < r.size(); ++c) values[c] = r[c];
    marks.assign(masking ? std::string_view() : values[mask]);
    marks.resize(leftwidth, '0');
    marks.resize(width, '1');
    values[mask] = marks;
    next.addrow(values);
  };
  lone[0].forrows(keepleft, false);
  lacking.forrows(keepleft, false);
  if (options.keep == outer::full) {
    // The right side's lone rows: a paired column takes the right side's
    // value; the left side's other columns are empty, and marked lacking.
    std::vector<long> from(width, -1);  // the right side's column of each result column
    for (size_t c = 0; c < width; ++c)
      if (plan.source[c].table == 1) from[c] = static_cast<long>(plan.source[c].index);
    for (const equality& e : plan.equal)
      if (e.first.table == 0 && e.second.table == 1)
        from[e.first.index] = static_cast<long>(e.second.index);
    lone[1].forrows(
        [&](rowref r) {
          values.assign(name.size(), std::string_view());
          marks.assign(width, '0');
          for (size_t c = 0; c < width; ++c) {
            if (c == mask) continue;
            if (from[c] >= 0 && static_cast<size_t>(from[c]) < r.size())
              values[c] = r[static_cast<size_t>(from[c])];
            else
              marks[c] = '1';
          }
          values[mask] = marks;
          next.addrow(values);
        },
        false);
  } else {
    // Under --left, a table's rows that join nothing at its step are in no
    // row of the result: later steps keep every row.
    unmatchedtally found(&seen, index, pair[1].getsch(),
                         unmatched ? &(*unmatched)[index] : nullptr);
    lone[1].forrows([&](rowref r) { found.add(r); }, false);
  }
  maskat = static_cast<long>(mask);
  next.canonicalize(memory.threads);
  seen.steps.front().push_back(next.distinctrows());
  next.copyintoorder(memory.threads);
  return next;
}
