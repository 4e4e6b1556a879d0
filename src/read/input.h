#ifndef NATJOIN_READ_INPUT_H
#define NATJOIN_READ_INPUT_H

#include <algorithm>
#include <cstdlib>
#include <istream>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "base/budget.h"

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
  size_t source = 0;  // the input it is in, where several are read
};

// Whether the readers pass over `c` as whitespace where they skip it.
inline bool iswhitespace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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
  // including the last line feed among the first `want` of them (or among
  // those at hand, when they are at least half of `want`), or where there is
  // none, the first line feed after them; at the end of the input, all that
  // is left.
  // The characters are only looked at, as they stand in the input (a
  // carriage return before a line feed too): take() reads them. The view is
  // valid until the next read.
  std::string_view peeklines(size_t want);
  // Reads the characters before `upto`, which hold `linefeeds` line feeds,
  // out of the last view peeklines() gave.
  void take(const char* upto, long linefeeds);

  // Where the first `look` characters not yet read hold a carriage return
  // and no line feed, as the files of old Mac programs have it, makes every
  // carriage return from here on a line feed, and returns true.
  bool crlineends(size_t look);

  bool exhausted() const { return exhausted_; }
  // Whether the input began with a byte-order mark, dropped.
  bool markdropped() const { return marked; }
  // Whether a view that peeklines() gave holds all of the input left.
  bool holdsrest(std::string_view view) const {
    return ended && view.data() + view.size() == limit;
  }

  void warn(long line, std::string message) { warnings_.push_back({line, std::move(message)}); }
  std::vector<warning>& warnings() { return warnings_; }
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
  bool refill() { return fill(std::min(2 * blocksize, mostbuffer)); }

  std::streambuf& buf;
  // Blocks grow from 4 KiB to 1 MiB, so that a small input costs little, or
  // to what peeklines() is asked for, or, past 64 MiB, to hold a long line
  // until it is read.
  struct freeblock {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, freeblock> block;
  size_t blocksize = 0;
  const char* next = nullptr;
  const char* limit = nullptr;
  long line_ = 1;
  int last = end;
  bool exhausted_ = false;
  bool ended = false;    // the stream has given its last block
  bool crlines = false;  // a carriage return is a line feed
  bool marked = false;   // a byte-order mark was dropped
  std::vector<warning> warnings_;
};

#endif
