#include "report.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "join.h"
#include "reader.h"

namespace {

// A warning for the rows of `t` whose value count is not its column count,
// or nothing. The rows are still as read, one per line from `firstline`.
std::optional<warning> checkrows(const table& t, long firstline) {
  const size_t columns = t.getname().size();
  const std::vector<row>& rows = t.getlines();
  const auto odd = [columns](const row& r) { return r.size() != columns; };
  const auto first = std::find_if(rows.begin(), rows.end(), odd);
  if (first == rows.end()) return std::nullopt;
  const auto count = std::count_if(first, rows.end(), odd);
  return warning{firstline + (first - rows.begin()),
                 "table " + t.gettablename() + " expects " + std::to_string(columns) +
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
    const long firstline = in.line() + 1;
    readtable(in, data.tables.back());
    if (auto w = checkrows(data.tables.back(), firstline)) data.warnings.push_back(*w);
  }
  return data;
}

void writereport(std::ostream& out, inputdata& data) {
  out << data.header;
  for (table& t : data.tables) t.print(out);
  table result = data.tables.front();
  for (size_t i = 1; i < data.tables.size(); ++i) result = join(result, data.tables[i]);
  result.print(out);
}
