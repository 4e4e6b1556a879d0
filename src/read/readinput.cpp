#include "read/readinput.h"

#include <algorithm>
#include <sstream>

#include "base/bigvector.h"
#include "base/shown.h"
#include "read/typeclash.h"

namespace {

std::string tables(int64_t n) { return std::to_string(n) + (n == 1 ? " table" : " tables"); }

// Where the input ended early, and what the error says of it.
struct earlyend {
  const inputdata& data;
  int64_t count;               // tables announced
  long headerline;             // the line of the header's ")"
  std::vector<long> rowsline;  // where each table's rows begin
  bool rowstoend;              // the last table's rows ran to the end of the input
  long schemarow;              // the first row that reads like a schema line, or 0

  inputerror error(const endbeforeschema& e) const {
    std::string message = "the header announces " + tables(count) + ", but ";
    long line = headerline;
    if (data.tables.empty()) {
      message += "none follows it";
      if (!e.text.empty()) {
        line = e.textline;
        message += ": the text from this line on holds no '(' of a schema line";
      }
    } else {
      const table& last = data.tables.back();
      const bool norows = last.rowsadded() == 0;
      message += "the input ends after " + std::to_string(data.tables.size()) +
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
    // A header that holds a second "(" is most likely a schema line.
    if (data.header.find('(', data.header.find('(') + 1) != std::string::npos)
      message += "; the first line reads like a schema line: is the header missing?";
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

inputdata readinput(std::istream& stream, const budget& b, size_t threads) {
  keepfreedmemory(b.kept);
  input in(stream);
  inputdata data;
  std::ostringstream header;
  const int64_t count = preread(in, header);
  data.header = header.str();
  if (in.exhausted()) throw headererror(in, data.header.substr(0, data.header.size() - 2));
  earlyend early{data, count, in.line(), {}, false, 0};
  // Room for the tables announced, up to a million, so that a chain of
  // many is not copied as it grows (untouched room costs address space
  // only, should the header announce more than follow).
  data.tables.reserve(static_cast<size_t>(std::min<int64_t>(count, int64_t{1} << 20)));
  usehugepages(data.tables.data(), data.tables.capacity() * sizeof(table));
  // The threads read pieces of the input smaller than the most they take
  // where the budget is small, and no more of them than a quarter of the
  // budget holds, each with three pieces; the memory reading takes is not
  // the tables'.
  const size_t piece = std::max(readpiece() / 8, std::min(readpiece(), b.bytes / 32 / threads));
  const size_t readers =
      threadswithin(b.bytes / 4, 3 * piece, std::min(threads, (size_t{64} << 20) / piece));
  const size_t reading = std::min(3 * piece * readers, b.bytes / 4);
  size_t held = reading;  // memory of reading and of the tables read that did not spill
  const auto place =
      std::make_shared<const table::spillplace>(table::spillplace{b.tempdir, threads});
  typeclashes clashes;
  rowreader rows(readers, piece);
  for (int64_t i = 0; i < count; ++i) {
    try {
      data.tables.push_back(readschema(in, i == 0 ? early.headerline : 0));
    } catch (const endbeforeschema& e) {
      throw early.error(e);
    }
    early.rowsline.push_back(in.line() + 1);
    table& t = data.tables.back();
    clashes.add(t, in.line(), in);
    if (b.bytes != SIZE_MAX) t.spillbeyond(b.bytes - std::min(held, b.bytes), place);
    const long schemarow = rows.read(in, t);
    if (early.schemarow == 0) early.schemarow = schemarow;
    early.rowstoend = in.exhausted();
    if (t.spilled()) {
      // A run that spills has no memory to spare: blocks freed from now on
      // go back to the system at once.
      keepfreedmemory(0);
      t.canonicalize(threads);  // its last run, and its memory free for the next
    } else
      held += t.memory();
  }
  data.warnings = in.warnings();
  if (in.getskip() != input::end)
    data.warnings.push_back({in.line(), "the input goes on after the " + tables(count) +
                                            " the header announces; the rest is not read"});
  return data;
}
