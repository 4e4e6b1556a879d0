#ifndef NATJOIN_READ_READER_H
#define NATJOIN_READ_READER_H

#include <algorithm>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "base/parallel.h"
#include "rows/table.h"

// Input that does not form the announced tables. `line` is the line at
// fault, counted from 1.
class inputerror : public std::runtime_error {
 public:
  inputerror(long line, const std::string& message) : std::runtime_error(message), line(line) {}
  long line;
};

// Something odd in the input that still gives a report, at line `line`.
struct warning {
  long line;
  std::string message;
};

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

// Text from the input as a message shows it: at most 40 bytes, control
// characters as "?".
std::string shown(std::string_view text);

// The input as the readers see it: characters one at a time, taken from the
// stream in blocks of up to 1 MiB, the number of the line being read, and
// the warnings the readers gave. A UTF-8 byte-order mark at the very start
// and a carriage return right before a line feed are dropped; a lone
// carriage return is an ordinary character. At the end of the input every read gives `end` and the
// input counts as exhausted; the stream is not read again after it came back short. A read error of
// the stream propagates as the exception its buffer throws. The input reads ahead of what the
// readers have consumed, so the stream should not be used alongside it.
class input {
 public:
  static constexpr int end = -1;

  explicit input(std::istream& in) : buf(*in.rdbuf()) {}

  // Raw mode: the next character, whatever it is.
  int get() {
    if (next == limit && !refill()) {
      exhausted_ = true;
      return end;
    }
    int c = static_cast<unsigned char>(*next++);
    if (c == '\r' && (next < limit || refill()) && *next == '\n') c = *next++;
    if (last == '\n') ++line_;
    last = c;
    return c;
  }

  // Skipping mode: the next character that is not whitespace.
  int getskip();

  // Raw mode, whole lines at once: the characters not yet read up to and
  // including the last line feed among the first `want` of them, or where
  // there is none, the first line feed after them; at the end of the input,
  // all that is left.
  // The characters are only looked at, as they stand in the input (a
  // carriage return before a line feed too): take() reads them. The view is
  // valid until the next read.
  std::string_view peeklines(size_t want);
  // Reads the characters before `upto`, which hold `linefeeds` line feeds,
  // out of the last view peeklines() gave.
  void take(const char* upto, long linefeeds);

  bool exhausted() const { return exhausted_; }

  void warn(long line, std::string message) { warnings_.push_back({line, std::move(message)}); }
  const std::vector<warning>& warnings() const { return warnings_; }

  // The line of the character read last (1 before any read).
  long line() const { return line_; }
  // The line of the next character.
  long nextline() const { return last == '\n' ? line_ + 1 : line_; }

 private:
  // Reads on from the stream after the characters not yet read, which move
  // to the start of the block, into a block of at least `size` bytes.
  // Returns whether any character is left to read.
  bool fill(size_t size);
  bool refill() { return fill(std::min(2 * blocksize, size_t{1} << 20)); }

  std::streambuf& buf;
  // Blocks grow from 4 KiB to 1 MiB, so that a small input costs little, or
  // to what peeklines() is asked for.
  std::unique_ptr<char[]> block;
  size_t blocksize = 0;
  const char* next = nullptr;
  const char* limit = nullptr;
  long line_ = 1;
  int last = end;
  bool exhausted_ = false;
  bool ended = false;  // the stream has given its last block
  std::vector<warning> warnings_;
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
// thread holds about three times that while it reads.
void readtable(input& in, table& t, size_t threads = 1, size_t piece = readpiece());

#endif
