#ifndef NATJOIN_READ_DELIMITED_H
#define NATJOIN_READ_DELIMITED_H

#include <istream>
#include <memory>
#include <string>

#include "base/budget.h"
#include "read/readinput.h"
#include "write/textform.h"

// Tables read from CSV or TSV files, a table a file, named after the file.
//
// CSV is read as RFC 4180 has it: fields separated by commas; a field in
// double quotes may hold commas, line breaks and quotes, each written
// twice; lines end in CRLF or LF. A double quote within a field that does
// not begin with one, anything but a comma or the line's end after a
// closing quote, and a quote still open at the end of the file are errors.
// TSV fields are separated by tabs and never quoted; `\t`, `\n`, `\r` and
// `\\` within one are read as a tab, a line feed, a carriage return and a
// backslash, as PostgreSQL's and MySQL's text exports write them, and a
// backslash before anything else stays as it is. In both, a UTF-8
// byte-order mark at the start is dropped, and an empty line is passed
// over, except in a table of one column, where it is a row of one empty
// value.
//
// The first row names the columns. A cell that ends in a blank and a type,
// `int` or `char(N)` with N a positive number, gives its column that type;
// any other cell is a bare name, blanks and all. Once every file is read, a
// bare name takes the type that a header cell gives the name, the first
// where several do; else int where every value under the name, in every
// table, is an integer (an optional sign and digits); else char(W), W the
// widest of those values, at least 1. So columns of one name join.
//
// A row with another number of fields than the header is kept as the
// native reader keeps one with another number of values, with a warning.
// How a CSV or TSV file is written, beyond its form.
struct dialect {
  textform form = textform::csv;
  // TSV as MySQL's and MariaDB's SELECT ... INTO OUTFILE write it: a
  // backslash before a tab or a line feed makes it part of the value, and
  // \0 is NUL, \Z is Ctrl-Z; else PostgreSQL's text form.
  bool mysql = false;
  // CSV: a double quote within a field that does not begin with one is
  // part of the field, as Python's csv module and DuckDB without
  // strict_mode read it, not an error.
  bool lenientquotes = false;
};

class delimitedreader {
 public:
  // Reads the tables within the budget `memory`, on its threads, as the
  // native reader keeps them (readinput.h). Where `native`, the report is
  // in the native form, and each table notes the first name or value that
  // form cannot hold (inputdata::unwritables).
  delimitedreader(const budget& memory, const std::string& tempdir, bool native = false);
  ~delimitedreader();
  delimitedreader(const delimitedreader&) = delete;
  delimitedreader& operator=(const delimitedreader&) = delete;

  // Reads the table of the file `path` ("-" for standard input, named
  // "stdin") from `in`; its warnings are those of input `source`. Throws
  // inputerror for a file that holds no row of names or a field of no
  // accepted form.
  void read(std::istream& in, const std::string& path, size_t source, const dialect& form);
  // Reads the tables of a native input, among the others in their order,
  // within the same budget.
  void readnative(std::istream& in, size_t source);

  // The tables read, in order, their bare columns typed (a native table's
  // types count as a header cell's), with a header `join(name,...)` and
  // their warnings, then those of type clashes.
  inputdata finish();

 private:
  struct state;
  std::unique_ptr<state> s;
};

// The name of the table that a file holds: its name without directory and
// extension.
std::string tablenameof(const std::string& path);

#endif
