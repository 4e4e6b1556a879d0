#ifndef NATJOIN_READ_READER_H
#define NATJOIN_READ_READER_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "base/tuning.h"
#include "read/input.h"
#include "rows/table.h"

// The input ended before the "(" of a schema line. `text` is what was read
// as the table's name, from line `textline` on; it is empty when nothing
// but whitespace followed.
class endbeforeschema : public inputerror {
 public:
  endbeforeschema(long line, const std::string& message, std::string text, long textline)
      : inputerror(line, message), text(std::move(text)), textline(textline) {}
  std::string text;
  long textline;
};

// Reads the header: everything up to the first ")" after the first "(".
// Writes its non-whitespace characters, a line feed and an empty line to
// `out`, and returns 1 plus the number of commas between the parentheses.
// At the end of the input it writes what it has read and returns the count
// so far.
int64_t preread(input& in, std::ostream& out);

// Reads one schema line, `name(col type, col type)`, including its line
// feed, and returns the table with those columns and no rows. The name is
// read skipping whitespace, so empty lines before it are passed over. A type
// that begins with "i" is int (code 0); any other is `word(N)` with code N.
// After the ")" one more character is taken; when the line goes on past it
// with more than blanks and tabs, the next column starts there. The last
// line of the input may end without a line feed.
//
// A line not of exactly that form (one blank after a column name, ", "
// between columns, names without blanks, parentheses, commas or quotes, a
// positive decimal width) gives a warning that says what was read; a width
// that is not a positive number one that says the column is int. Text on
// line `headerline` before the name gives a warning that the header's line
// goes on. Throws endbeforeschema when the input ends before the "(", and
// inputerror when it ends before the line does, when the column list runs
// past the line feed, and when a width does not fit a 32-bit integer.
table readschema(input& in, long headerline = 0);

// The size of the pieces of input a thread reads rows from at a time, as
// long as memory allows.
inline size_t readpiece() { return tuned().readpiece; }

// Reads the row block after a schema line into `t`, one row per line, up to
// and including the first empty line after a row line, or to the end of the
// input. Values are split at single quotes, commas and blanks; empty pieces
// are dropped, so a line can give a row with fewer or more values than `t`
// has columns, or none at all; each such row gives a warning, up to ten a
// table, and one more line counts the rest. Pieces of the block of at least
// `piece` bytes are read side by side on up to `threads` threads; each
// thread holds about three times that while it reads. Returns the line of
// the first row that reads like a schema line (`name(column`, type words,
// and a last value that ends with ")"), or 0.
long readtable(input& in, table& t, size_t threads = 1, size_t piece = readpiece());

// Reads row blocks as readtable() does, one after another, keeping what the
// threads read into from one to the next: a table of a row costs no new
// buffers.
class rowreader {
 public:
  rowreader(size_t threads = 1, size_t piece = readpiece());
  ~rowreader();
  rowreader(const rowreader&) = delete;
  rowreader& operator=(const rowreader&) = delete;

  long read(input& in, table& t);

 private:
  struct buffers;
  std::unique_ptr<buffers> kept;
  size_t piecebytes;
};

#endif
