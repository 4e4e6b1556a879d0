#ifndef NATJOIN_RANDOMCSV_H
#define NATJOIN_RANDOMCSV_H

// Random CSV tables for the tests that join them beside an SQL engine.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

// A CSV field, quoted where it must be and now and then where it need not.
inline std::string field(const std::string& value, std::mt19937& random) {
  const bool must = value.find_first_of(",\"\r\n") != std::string::npos;
  if (!must && random() % 4 != 0) return value;
  std::string quoted = "\"";
  for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// A table of one to three distinct columns and up to seven rows, whose
// values often repeat and hold blanks, commas, quotes and line breaks; its
// columns go to `chosen`, where given. Where `sparse`, a value is more often
// empty, as a missing value of an outer join is. The columns are named
// from `names`.
inline std::string randomcsv(std::mt19937& random, std::vector<std::string>* chosen = nullptr,
                             bool sparse = false,
                             const std::vector<std::string>& names = {"a", "b", "c",
                                                                      "first name"}) {
  const std::vector<std::string> values = {"1",   "01",         "x",         "Ann Lee",
                                           "a,b", "say \"hi\"", "New\nYork", "",
                                           " ",   "-2",         "d\r\ne",    "caf\xC3\xA9"};
  std::vector<std::string> columns = names;
  std::shuffle(columns.begin(), columns.end(), random);
  columns.resize(1 + random() % 3);
  if (chosen) *chosen = columns;
  const bool crlf = random() % 3 == 0;
  const std::string end = crlf ? "\r\n" : "\n";
  std::string text;
  for (size_t j = 0; j < columns.size(); ++j) text += (j ? "," : "") + field(columns[j], random);
  text += end;
  for (size_t n = random() % 8, i = 0; i < n; ++i) {
    for (size_t j = 0; j < columns.size(); ++j) {
      // Few values, so that rows match.
      const std::string& v = sparse && random() % 3 == 0
                                 ? values[7]
                                 : values[random() % (random() % 2 ? 3 : values.size())];
      // A row of one empty value is quoted: an empty line is no row to
      // sqlite3.
      text += (j ? "," : "") + (columns.size() == 1 && v.empty() ? "\"\"" : field(v, random));
    }
    text += end;
  }
  // No line break at the end, but after an empty last field, which sqlite3
  // reads at the end of the file as a NULL.
  if (random() % 4 == 0 && text.compare(text.size() - end.size() - 1, 1, ",") != 0)
    text.resize(text.size() - end.size());
  return text;
}

#endif
