#include "read/readinput.h"

#include <algorithm>
#include <sstream>

#include "base/bigvector.h"
#include "base/shown.h"
#include "base/spillfile.h"
#include "read/readingbudget.h"
#include "read/typeclash.h"

namespace {

std::string tables(int64_t n) { return std::to_string(n) + (n == 1 ? " table" : " tables"); }

// Where the input ended early, and what the error says of it.
struct earlyend {
  const inputdata& data;
  size_t first;                // the first of the input's tables in data
  int64_t count;               // tables announced
  long headerline;             // the line of the header's ")"
  std::vector<long> rowsline;  // where each table's rows begin
  bool rowstoend;              // the last table's rows ran to the end of the input
  long schemarow;              // the first row that reads like a schema line, or 0
  long unclosedheader;         // the line of a header that ran into a '(' below it, or 0
  const std::string& header;   // its echo

  inputerror error(const endbeforeschema& e) const {
    std::string message = "the header announces " + tables(count) + ", but ";
    long line = headerline;
    if (data.tables.size() == first) {
      message += "none follows it";
      if (!e.text.empty()) {
        line = e.textline;
        message += ": the text from this line on holds no '(' of a schema line";
      }
    } else {
      const table& last = data.tables.back();
      const bool norows = last.rowsadded() == 0;
      message += "the input ends after " + std::to_string(data.tables.size() - first) +
                 "; the last read is table " + shownname(last.gettablename()) +
                 (norows ? ", which has no rows"
                         : ", its rows from line " + std::to_string(rowsline.back()));
      if (schemarow != 0) {
        line = schemarow;
        message += "; line " + std::to_string(line) + " is a row that reads like a schema line";
      } else if (rowstoend && !norows) {
        line = rowsline.back();
        message += ", which run to the end of the input";
      } else if (!e.text.empty()) {
        line = e.textline;
        message +=
            "; the text from line " + std::to_string(line) + " on holds no '(' of a schema line";
      }
      if (line != headerline)
        message +=
            " (only an empty line after a row ends a table's rows; a line of blanks, "
            "or an empty line right after the schema line, is a row)";
    }
    // A header that ran into a '(' on a later line has most likely lost
    // its ')'; one that holds a second '(' on its line is most likely a
    // schema line.
    if (unclosedheader != 0) {
      line = unclosedheader;
      message += "; the header's ')' is likely missing: no ')' closes its '(' on this line";
    } else if (header.find('(', header.find('(') + 1) != std::string::npos) {
      message += "; the first line reads like a schema line: is the header missing?";
    }
    return inputerror(line, message);
  }
};

// The error for an input that ends inside its header.
inputerror headererror(const input& in, const std::string& echo) {
  if (echo.empty()) return inputerror(in.line(), "the input is empty");
  if (echo.find('(') == std::string::npos)
    return inputerror(in.line(),
                      "the input holds no '(': it has no header, such as "
                      "join(a, b), and no tables");
  return inputerror(in.line(), "the input ends inside the header: no ')' closes its '('");
}

}  // namespace

std::string readnative(std::istream& stream, inputdata& data, readingbudget& reading,
                       bool clashing) {
  input in(stream);
  std::ostringstream echo;
  const int64_t count = preread(in, echo);
  const std::string header = echo.str();
  if (in.exhausted()) throw headererror(in, header.substr(0, header.size() - 2));
  // The header's only warning is of a ')' that may be missing.
  const long unclosedheader = in.warnings().empty() ? 0 : in.warnings().front().line;
  const size_t first = data.tables.size();
  earlyend early{data, first, count, in.line(), {}, false, 0, unclosedheader, header};
  // Room for the tables announced, up to a million, so that a chain of
  // many is not copied as it grows (untouched room costs address space
  // only, should the header announce more than follow).
  data.tables.reserve(first + static_cast<size_t>(std::min<int64_t>(count, int64_t{1} << 20)));
  usehugepages(data.tables.data(), data.tables.capacity() * sizeof(table));
  typeclashes clashes;
  rowreader rows(reading.readers, reading.piece);
  for (int64_t i = 0; i < count; ++i) {
    try {
      data.tables.push_back(readschema(in, i == 0 ? early.headerline : 0));
    } catch (const endbeforeschema& e) {
      throw early.error(e);
    }
    early.rowsline.push_back(in.line() + 1);
    data.origins.push_back({0, in.line()});
    table& t = data.tables.back();
    if (clashing) clashes.add(t, in.line(), in.warnings());
    reading.limit(data.tables);
    const long schemarow = rows.read(in, t);
    if (early.schemarow == 0) early.schemarow = schemarow;
    early.rowstoend = in.exhausted();
    reading.done(data.tables);
  }
  if (in.getskip() != input::end)
    in.warn(in.line(), "the input goes on after the " + tables(count) +
                           " the header announces; the rest is not read");
  data.warnings.insert(data.warnings.end(), in.warnings().begin(), in.warnings().end());
  return header;
}

inputdata readinput(std::istream& stream, const budget& memory, const std::string& tempdir) {
  inputdata data;
  data.spilledbefore = spillfile::allwritten();
  readingbudget reading(memory, tempdir);
  data.kept = reading.kept;
  data.header = readnative(stream, data, reading, true);
  return data;
}
