#ifndef NATJOIN_READ_FIELDS_H
#define NATJOIN_READ_FIELDS_H

// The field rules of CSV (RFC 4180, with the leniency of common readers)
// and of TSV (PostgreSQL's text form and MySQL's): where a record ends,
// how its fields are split and their quotes or escapes undone, and where
// text can be cut into pieces that start with a record.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "read/delimited.h"

// A field of no accepted form, `linefeeds` line feeds after where the
// piece being read starts.
struct fielderror {
  long linefeeds;
  std::string message;
};

// The fields of a record as views: into the input where a field stands
// there as it is, else into `scratch`, where its quotes or escapes are
// undone. Views into scratch are kept as offsets until the record is whole,
// as scratch may grow meanwhile.
class fields {
 public:
  void clear() {
    values.clear();
    scratched.clear();
    scratch.clear();
  }
  void add(const char* p, size_t n) { values.emplace_back(p, n); }
  // Starts a field made in scratch: put() its bytes, then end it.
  void start() { from = scratch.size(); }
  void put(char c) { scratch.push_back(c); }
  void put(const char* p, size_t n) { scratch.append(p, n); }
  void end() {
    scratched.push_back(values.size());
    values.emplace_back(nullptr, scratch.size() - from);
  }
  // The values, once the record is whole.
  const std::vector<std::string_view>& done() {
    size_t at = 0;
    for (size_t k : scratched) {
      values[k] = std::string_view(scratch.data() + at, values[k].size());
      at += values[k].size();
    }
    return values;
  }

 private:
  std::vector<std::string_view> values;
  std::vector<size_t> scratched;
  std::string scratch;
  size_t from = 0;
};

// The end of the line that starts at p, before its CR LF or LF, and where
// the next starts; for a last line without a line feed, `end`, or before a
// carriage return that ends the file, as a CR LF would. In MySQL's form a
// line feed that a backslash escapes is part of the line.
std::pair<const char*, const char*> lineend(const char* p, const char* end, bool mysql = false);

// Where the last record that [begin, end) holds whole ends: after the last
// line feed that ends one; null where there is none.
const char* lastrecordend(const char* begin, const char* end);

// The start of the first record that starts at or after `p`, or `end`.
const char* recordstart(const char* begin, const char* p, const char* end, bool mysql);

// Splits the line [p, end) into `into`: at commas for CSV (the line holds
// no double quote), at tabs for TSV (in MySQL's form, tabs that no
// backslash escapes), its escapes undone.
void splitline(const char* p, const char* end, const dialect& d, fields& into);

// Reads the CSV record that starts at p, quotes and all, into `into`.
// Returns where the next record starts, or nullptr where the record does
// not end before `end` and `last` is not set (more input may complete it).
// Counts the line feeds it passes in `linefeeds`; throws fielderror, with
// the line feeds before the record, for a field of no accepted form.
const char* readrecord(const char* p, const char* end, bool last, bool lenient, fields& into,
                       long& linefeeds);

// Reads the first record of `text` into `into`: in TSV, or in CSV without
// a double quote, its first line. Gives where the next record starts,
// adding the line feeds passed to `linefeeds`, or null where the record
// goes on past the text and more input may end it (`last` unset). Throws
// fielderror as readrecord() does.
const char* firstrecord(std::string_view text, const dialect& d, bool last, fields& into,
                        long& linefeeds);

// Cuts the CSV text [begin, end), which starts where a record does, into
// up to n pieces of about equal size where records start: after line feeds
// outside double quotes, as the quotes before them tell. Gives the starts
// of the pieces, then `end`. Text of no accepted form may be cut within a
// record, but only after the field that breaks the form, which the piece
// before the cut then finds.
void recordstarts(const char* begin, const char* end, size_t n, std::vector<const char*>& starts);

#endif
