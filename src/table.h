#ifndef NATJOIN_TABLE_H
#define NATJOIN_TABLE_H

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// One row: its values as text, normally one per column in column order.
using row = std::vector<std::string>;

// A named relation: ordered columns, a type code per column and a list of
// rows. A type code greater than 0 is a char column of that width; any other
// code is an int column. The code only decides whether values are quoted in
// the report and which columns join; values are never checked against it.
//
// Nothing ties the rows to the columns: addrow() takes a row of any length,
// and the reader produces short and long rows from odd input lines.
class table {
 public:
  table() = default;
  table(std::string tablename, std::vector<std::string> name, std::vector<int32_t> sch);

  void change_name(std::string tablename) { this->tablename = std::move(tablename); }
  std::string gettablename() const { return tablename; }
  std::vector<std::string>& getname() { return name; }
  const std::vector<std::string>& getname() const { return name; }
  std::vector<int32_t>& getsch() { return sch; }
  const std::vector<int32_t>& getsch() const { return sch; }

  // Row i. No bounds check.
  const row& getline(long i) const { return lines[static_cast<size_t>(i)]; }
  const std::vector<row>& getlines() const { return lines; }
  void addrow(row r) { lines.push_back(std::move(r)); }

  // Puts the rows into canonical order in place (sorted byte-wise, duplicates
  // removed) and writes the table's block: the schema line, one line per row,
  // an empty line. Values of char columns are quoted; values past the last
  // column are written bare, like int values. Stream errors are left on `out`.
  void print(std::ostream& out);

 private:
  std::string tablename;
  std::vector<std::string> name;
  std::vector<int32_t> sch;
  std::vector<row> lines;
};

// Sorts rows byte-wise (a proper prefix first, value by value) and removes
// duplicates. Rows that are already strictly ascending are left as they are.
void canonicalize(std::vector<row>& rows);

// Writes the schema line `tablename(col type, ...)` and its line feed.
void writeschema(std::string& out, std::string_view tablename, const std::vector<std::string>& name,
                 const std::vector<int32_t>& sch);

// Appends one value of a row line: quoted when `code` is a char width.
inline void writevalue(std::string& out, std::string_view value, int32_t code) {
  if (code > 0) {
    out += '\'';
    out += value;
    out += '\'';
  } else {
    out += value;
  }
}

#endif
