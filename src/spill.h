#ifndef NATJOIN_SPILL_H
#define NATJOIN_SPILL_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "order.h"
#include "record.h"

// How much memory the rows of a run may take, in bytes, and where what does
// not fit goes.
struct budget {
  size_t bytes = SIZE_MAX;
  std::string tempdir = "/tmp";
};

// A temporary file that cannot be made or written: the directory, and an
// errno.
class spillerror : public std::runtime_error {
 public:
  spillerror(const std::string& dir, int err);
  std::string dir;
};

// A temporary file in a directory, removed from it as soon as it is made,
// so that nothing is left behind however the run ends. Written once, at
// its end, then read back any number of times.
class spillfile {
 public:
  // Writes through a buffer of `buffer` bytes.
  explicit spillfile(const std::string& dir, size_t buffer = size_t{1} << 20);
  ~spillfile();
  spillfile(const spillfile&) = delete;
  spillfile& operator=(const spillfile&) = delete;

  // Appends bytes, through a buffer; throws spillerror.
  void append(const char* data, size_t n);
  // Writes out what the buffer holds; throws spillerror.
  void flush();
  // The bytes appended so far.
  uint64_t size() const { return written + used; }
  // Reads up to n bytes from `offset` (flushed ones only); throws
  // spillerror.
  size_t readat(char* into, size_t n, uint64_t offset) const;

 private:
  std::string dir;
  int fd;
  uint64_t written = 0;
  std::unique_ptr<char[]> buf;
  size_t capacity, used = 0;
};

// A run: rows in canonical order without duplicates, as records back to
// back in a spill file.
struct sortedrun {
  const spillfile* file;
  uint64_t begin, end;
};

// Reads a run's rows in order through a buffer of its own.
class runreader {
 public:
  runreader(const sortedrun& r, size_t buffer);
  // Moves to the next row; false after the last.
  bool next();
  // Goes back to before the first row.
  void rewind();
  // The current row, valid until the next call of next().
  rowref row() const { return rowref(buf.get() + at); }

 private:
  bool fill(size_t needed);

  sortedrun r;
  uint64_t offset;  // of the first byte after the buffer's
  std::unique_ptr<char[]> buf;
  size_t size, at = 0, length = 0, current = 0;
};

// Appends a row's record to a file.
inline void appendrow(spillfile& file, rowref r) { file.append(r.data(), r.bytes()); }

// Appends the record of a row given by its values (putvalues).
template <class Row>
void appendvalues(spillfile& file, const Row& r) {
  putvalues(r, [&](const char* data, size_t n) { file.append(data, n); });
}

// The most runs merged at once; more are first merged in groups of this
// many.
constexpr size_t mergefanin = 64;

// Runs merged into one order, one of each run of equal rows, read a row at
// a time. Each run is read through a buffer of about `memory` divided by
// their number.
class runmerger {
 public:
  runmerger(const std::vector<sortedrun>& runs, size_t memory);
  // Moves to the next row; false after the last.
  bool next();
  // The current row, valid until the next call of next().
  rowref row() const { return readers[current].row(); }

 private:
  // Moves run i to its next row; false after its last.
  bool advance(size_t i);
  // Whether run a's row comes after run b's.
  bool after(size_t a, size_t b) const;
  // after() as the heap's comparison.
  auto byrow() const {
    return [this](size_t a, size_t b) { return after(a, b); };
  }
  void push(size_t i);
  size_t pop();

  std::vector<runreader> readers;
  // The runs that have a row, in a heap with the least row on top. Rows are
  // compared by their first order words, and read further only where those
  // tie.
  std::vector<size_t> heap;
  std::vector<uint64_t> first;
  static constexpr size_t none = SIZE_MAX;
  size_t current = none;  // the run whose row is the current one
};

// Merges runs as runmerger does, calling each(row) for every row; the row
// is valid during the call only.
template <class Each>
void mergeruns(const std::vector<sortedrun>& runs, size_t memory, Each each) {
  for (runmerger rows(runs, memory); rows.next();) each(rows.row());
}

// Merges runs in groups of mergefanin, into new files added to `files` in
// `tempdir`, until no more than mergefanin are left; reads through buffers
// of about `memory` bytes.
void reduceruns(std::vector<sortedrun>& runs, std::vector<std::unique_ptr<spillfile>>& files,
                const std::string& tempdir, size_t memory);

#endif
