#include "runcheck.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "base/parallel.h"
#include "join/join.h"
#include "read/reader.h"
#include "report/report.h"

namespace {

inputdata read(std::string_view text, const budget& b = {}, size_t threads = 1) {
  std::istringstream in{std::string(text)};
  return readinput(in, budget{b.bytes, threads}, defaulttempdir);
}

std::string reportof(inputdata data, size_t threads = 1) {
  std::ostringstream out;
  report(std::move(data), budget{budget::unlimited, threads}).write(out);
  return out.str();
}

// The warnings, one line each.
std::string warningsof(const inputdata& data) {
  std::string text;
  for (const warning& w : data.warnings) text += std::to_string(w.line) + ": " + w.message + "\n";
  return text;
}

// The warnings and the report, read and worked out on three threads, each
// stage split into pieces of two rows, and the input into pieces of 128
// bytes.
std::string threadedreportof(std::string_view text) {
  const tuningguard small(tuning::scaled(2));
  inputdata data = read(text, {}, 3);
  std::string result = warningsof(data);
  return result + reportof(std::move(data), 3);
}

// The report with every table spilled to temporary files a few rows at a
// time, within a budget of `bytes`, on `threads` threads that take small
// pieces.
std::string spilledreportof(std::string_view text, size_t threads, size_t bytes) {
  const tuningguard small(tuning::scaled(2));
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string dir = tmpdir && *tmpdir ? tmpdir : defaulttempdir;
  const budget b{bytes, threads};
  std::ostringstream out;
  std::istringstream in{std::string(text)};
  report(readinput(in, b, dir), b, dir).write(out);
  return out.str();
}

std::string block(table t) {
  std::ostringstream out;
  t.print(out);
  return out.str();
}

bool readsback(const std::vector<table>& tables) {
  for (const table& t : tables) {
    const table::rowlist rows = t.getlines();
    if (rows.size() == 0) return false;
    for (size_t i = 0; i < rows.size(); ++i)
      for (size_t j = 0; j < rows[i].size(); ++j)
        if (!rows[i][j].empty() && rows[i][j].back() == '\r') return false;
  }
  return true;
}

// A bound on the number of rows the join of all tables can have, and on
// the sizes of the products of the chain joined step by step.
double productbound(const inputdata& data) {
  double product = 1;
  for (const table& t : data.tables) product *= static_cast<double>(t.getlines().size()) + 1;
  return product;
}

// The report as the chain joined step by step would give it, or nothing
// when its products could grow large.
std::string stepbystep(const inputdata& data) {
  if (productbound(data) > 20000) return "";
  std::string expected = data.header;
  for (const table& t : data.tables) expected += block(t);
  table result = data.tables[0];
  for (size_t i = 1; i < data.tables.size(); ++i) result = join(result, data.tables[i]);
  return expected + block(result);
}

}  // namespace

std::string runcheck(std::string_view input) {
  inputdata data;
  try {
    data = read(input);
  } catch (const inputerror& e) {
    const long lines = 1 + std::count(input.begin(), input.end(), '\n');
    if (e.line < 1 || e.line > lines)
      return "input error on line " + std::to_string(e.line) + " of " + std::to_string(lines);
    return "";
  }
  // Joins of many rows say no more than small ones, and slow the fuzzer.
  if (productbound(data) > 1e4) return "";
  const std::string first = reportof(data);
  if (reportof(data) != first) return "two runs give different reports";
  if (threadedreportof(input) != warningsof(data) + first)
    return "three threads give another report or other warnings than one";
  // Budgets from none at all to a few rows' worth, one for each thread
  // count, chosen by the input.
  const size_t budgets[] = {0, 1, 256, 10240};
  const size_t pick = std::hash<std::string_view>()(input);
  for (const size_t threads : {1, 3}) {
    const size_t bytes = budgets[(pick >> (4 * threads)) % 4];
    if (spilledreportof(input, threads, bytes) != first)
      return "spilling to temporary files within " + std::to_string(bytes) + " bytes on " +
             std::to_string(threads) + " threads gives another report";
  }
  for (table& t : data.tables) t.canonicalize();

  const std::string expected = stepbystep(data);
  if (!expected.empty() && expected != first)
    return "final block differs from the chain joined step by step:\n" + first + "\nexpected:\n" +
           expected;

  if (readsback(data.tables)) {
    inputdata back;
    try {
      back = read(first);
    } catch (const inputerror& e) {
      return "report does not read back: line " + std::to_string(e.line) + ": " + e.what();
    }
    // A header echo that starts with a byte-order mark loses it on the way
    // back, as any input does.
    if (back.header != data.header && data.header.rfind("\xEF\xBB\xBF", 0) != 0)
      return "header echo does not read back";
    for (size_t i = 0; i < data.tables.size(); ++i)
      if (block(back.tables[i]) != block(data.tables[i]))
        return "table " + std::to_string(i + 1) + " reads back as another table";
  }
  return "";
}
