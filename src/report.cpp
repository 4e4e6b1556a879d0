/*
 * Reads a whole input into tables and warnings, then puts the tables in canonical order, joins
 * them where there are several, and writes the header, the tables and the final block. Row counts
 * are checked while reading, since a row's position gives its line only until the constructor
 * reorders the rows.
 */
#include "report.h"

#include <optional>
#include <sstream>

#include "chain.h"
#include "reader.h"

namespace {

// A warning for the rows of `t` whose value count is not its column count,
// or nothing. The rows are still as read, one per line from `firstline`.
std::optional<warning> checkrows(const table& t, long firstline) {
  const size_t columns = t.getname().size();
  const table::rowlist rows = t.getlines();
  size_t first = rows.size(), count = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].size() == columns) continue;
    if (count++ == 0) first = i;
  }
  if (count == 0) return std::nullopt;
  return warning{firstline + static_cast<long>(first),
                 "table " + shown(t.gettablename()) + " expects " + std::to_string(columns) +
                     " values per row, but " + std::to_string(count) +
                     (count == 1 ? " row has" : " rows have") +
                     " another number, the first on this line"};
}

}  // namespace

inputdata readinput(std::istream& stream) {
  input in(stream);
  inputdata data;
  std::ostringstream header;
  const int64_t count = preread(in, header);
  data.header = header.str();
  for (int64_t i = 0; i < count; ++i) {
    data.tables.push_back(readschema(in));
    // Taken before readtable() moves the input on: the rows begin on the line after the schema's.
    const long firstline = in.line() + 1;
    readtable(in, data.tables.back());
    if (auto w = checkrows(data.tables.back(), firstline)) data.warnings.push_back(*w);
  }
  return data;
}

report::report(inputdata input) : data(std::move(input)) {
  for (table& t : data.tables) t.canonicalize();
  // With one table `result` stays empty, and write() prints that table a second time instead.
  if (data.tables.size() > 1) result.emplace(data.tables);
}

void report::write(std::ostream& out) {
  out << data.header;
  for (table& t : data.tables) t.print(out);
  if (result)
    result->print(out);
  else
    data.tables.front().print(out);
}
