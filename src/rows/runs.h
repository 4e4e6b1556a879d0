#ifndef NATJOIN_ROWS_RUNS_H
#define NATJOIN_ROWS_RUNS_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bigvector.h"
#include "base/record.h"
#include "base/spillfile.h"
#include "write/blockwriter.h"

// A run: rows in canonical order without duplicates, as records back to
// back in a spill file.
struct sortedrun {
  const spillfile* file;
  uint64_t begin, end;
};

// Reads a run's rows in order through a buffer of its own. A record larger
// than the buffer is read into memory of its own, just its size, let go
// once the reader moves past it, or given away (take()).
class runreader {
 public:
  runreader(const sortedrun& r, size_t buffer);
  // Moves to the next row; false after the last.
  bool next();
  // Moves past the next rows, as many whole ones as the buffer holds, one
  // at least, and gives their records, back to back; none after the last.
  // They are valid until the next move.
  records nextrecords();
  // Goes back to before the first row.
  void rewind();
  // Goes to before the first row of another run, keeping the buffer.
  void readrun(const sortedrun& next);
  // The current row, valid until the next call of next().
  rowref row() const { return rowref(buf.data() + at); }
  // The memory of the current row's record, and of it alone, where it has
  // memory of its own, for the caller to keep; else none. Either way row()
  // and the records nextrecords() gave are invalid after it.
  std::optional<bigblock> take();

 private:
  bool fill(size_t needed);

  sortedrun r;
  uint64_t offset;  // of the first byte after the buffer's
  size_t buffer;    // the buffer's size between large records
  bigblock buf;
  size_t at = 0, length = 0, current = 0;
};

// Appends a row's record to a file.
inline void appendrow(spillfile& file, rowref r) { file.append(r.data(), r.bytes()); }

// Appends the record of a row given by its values (putvalues), or, of a
// stored row, its record as it is.
template <class Row>
void appendvalues(spillfile& file, const Row& r) {
  putvalues(r, [&](const char* data, size_t n) { file.append(data, n); });
}
inline void appendvalues(spillfile& file, rowref r) { appendrow(file, r); }

// Appends the records of `rows`, in their order, to a file, put into
// records on up to `threads` threads, a piece of about piecerecords bytes
// each at a time.
template <class Rows>
void appendrecords(spillfile& into, const Rows& rows, size_t threads) {
  const size_t n = rows.count();
  const size_t piece = std::max<size_t>(1, piecerecords / sampledrowbytes(rows));
  threads = std::min(threads, (n + piece - 1) / piece);
  if (threads <= 1) {
    for (size_t i = 0; i < n; ++i) {
      if (i + prefetchdistance < n) rows.at(i + prefetchdistance).prefetch();
      appendvalues(into, rows.at(i));
    }
    return;
  }
  putinorder<textbuffer>(
      n, threads, piece,
      [&](textbuffer& records, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
          if (i + prefetchdistance < end) rows.at(i + prefetchdistance).prefetch();
          putrecord(records, rows.at(i));
        }
      },
      [&](const textbuffer& records) { into.append(records.text().data(), records.text().size()); },
      [](size_t) {});
}

// The most runs merged at once; more are first merged in groups of this
// many.
constexpr size_t mergefanin = 64;

// Runs merged into one order, one of each run of equal rows, read a row at
// a time. Each run is read through a buffer of about `buffers` divided by
// their number, from 64 KiB to 1 MiB: larger ones are no fewer reads
// that matter, and leave the cache, and take fresh pages from the system.
class runmerger {
 public:
  runmerger(const std::vector<sortedrun>& runs, size_t buffers);
  // Moves to the next row; false after the last.
  bool next();
  // The current row, valid until the next call of next().
  rowref row() const { return readers[current].row(); }
  // runreader::take() of the current row.
  std::optional<bigblock> take() { return readers[current].take(); }

 private:
  // Moves run i to its next row; false after its last.
  bool advance(size_t i);
  // Whether run a's row comes after run b's.
  bool after(size_t a, size_t b) const;
  // after() as the heap's comparison.
  auto byrow() const {
    return [this](size_t a, size_t b) { return after(a, b); };
  }
  // Moves the run at place `at` of the heap on to its next row, and puts
  // it where that row belongs, or out of the heap after its last.
  void moveon(size_t at);

  std::vector<runreader> readers;
  // The runs that have a row, in a heap with the least row on top. Rows are
  // compared by their first order words, and read further only where those
  // tie.
  std::vector<size_t> heap;
  std::vector<uint64_t> first;
  static constexpr size_t none = SIZE_MAX;
  size_t current = none;  // the run whose row is the current one
};

// Runs merged as runmerger merges them, on a thread of their own, ahead of
// the reader, who takes the rows in batches of records: the merge is then
// not the reader's work. Through about `buffers` bytes, half of them the
// runs' buffers, half the batches, a few of them. From a row larger than a
// batch on, and where no thread is to be had, the reader merges them
// itself, so that a large row is held once, as runmerger holds it. A
// failed read of a run is thrown by next().
class mergedahead {
 public:
  mergedahead(const std::vector<sortedrun>& runs, size_t buffers);
  // Stops the merge, and waits for its thread.
  ~mergedahead();
  mergedahead(const mergedahead&) = delete;
  mergedahead& operator=(const mergedahead&) = delete;

  // Moves to the next row; false after the last.
  bool next();
  // The current row, valid until the next call of next().
  rowref row() const { return merging ? merging->row() : rowref(at); }
  // runmerger::take() of the current row, once the reader merges them.
  std::optional<bigblock> take() { return merging ? merging->take() : std::nullopt; }

 private:
  struct state;
  // Takes the next batch; false after the last.
  bool takebatch();

  std::shared_ptr<state> s;  // shared with the merging thread
  // The merge, once the reader has it, and whether it stands at a row not
  // read yet.
  std::unique_ptr<runmerger> merging;
  bool standing = false;
  std::string batch;  // the records being read
  const char* at = nullptr;
};

// Merges runs as runmerger does, calling each(row) for every row; the row
// is valid during the call only.
template <class Each>
void mergeruns(const std::vector<sortedrun>& runs, size_t buffers, Each each) {
  for (runmerger rows(runs, buffers); rows.next();) each(rows.row());
}

// Runs added one at a time, kept few by merging them as they come: where
// the last `fanin` runs are of one level (a run added is of level 0), they
// are merged into one run of the next level, at the end of that level's
// file in `levelfiles`, made in `tempdir` when first needed; through
// buffers of about `buffers` bytes. A row is so merged once a level at
// most, and a level holds fewer than `fanin` runs: a table that spills
// every row keeps a few hundred runs, not one a row.
void stackrun(std::vector<sortedrun>& runs, std::vector<size_t>& levels,
              std::vector<std::unique_ptr<spillfile>>& levelfiles, const std::string& tempdir,
              size_t buffers, const sortedrun& run, size_t fanin = mergefanin);

// Merges runs in groups of `fanin`, into new files added to `files` in
// `tempdir`, until no more than `most` are left (`fanin` where not given);
// reads through buffers of about `buffers` bytes.
void reduceruns(std::vector<sortedrun>& runs, std::vector<std::unique_ptr<spillfile>>& files,
                const std::string& tempdir, size_t buffers, size_t fanin = mergefanin,
                size_t most = 0);

#endif
