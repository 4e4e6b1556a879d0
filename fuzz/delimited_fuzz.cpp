// Fuzzes the CSV and TSV reader: the first byte picks the form and its
// dialect (MySQL's TSV, lenient CSV quotes), the rest is a file. Any bytes give a table or an input
// error; several threads reading small pieces read what one thread reads; and the table written in
// its form and read again has the same rows.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "base/tuning.h"
#include "read/delimited.h"
#include "write/blockwriter.h"

namespace {

// The table of `file` in canonical order.
table readfile(const dialect& form, const std::string& file, size_t threads) {
  delimitedreader reader(budget{budget::unlimited, threads}, defaulttempdir);
  std::istringstream in(file);
  reader.read(in, "t.csv", 0, form);
  table t = std::move(reader.finish().tables.front());
  t.canonicalize();
  return t;
}

std::string rows(const table& t) {
  std::string text;
  for (size_t i = 0; i < t.getlines().size(); ++i) {
    const rowref r = t.getline(static_cast<long>(i));
    text += std::to_string(r.size()) + ":";
    for (size_t j = 0; j < r.size(); ++j)
      text += std::to_string(r[j].size()) + ":" + std::string(r[j]);
    text += "\n";
  }
  return text;
}

}  // namespace

// The rows read, or the error and its line.
std::string outcome(const dialect& form, const std::string& file, size_t threads) {
  try {
    return rows(readfile(form, file, threads));
  } catch (const inputerror& e) {
    return std::to_string(e.line) + ": " + e.what();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  dialect form{data[0] & 1 ? textform::tsv : textform::csv};
  form.mysql = form.form == textform::tsv && (data[0] & 2);
  form.lenientquotes = form.form == textform::csv && (data[0] & 2);
  const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string one = outcome(form, file, 1);
  {
    tuning small = tuned();
    small.readpiece = 16;
    const tuningguard guard(small);
    if (outcome(form, file, 3) != one) std::abort();
  }
  table t;
  try {
    t = readfile(form, file, 1);
  } catch (const inputerror&) {
    return 0;
  }
  std::ostringstream written;
  t.print(written, 1, form.form);
  if (rows(readfile(form, written.str(), 1)) != one) std::abort();
  return 0;
}
