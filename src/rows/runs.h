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

// Where a run's records start, one about every runmark bytes from its
// beginning on, how many it holds, and the bytes of its largest record.
struct runmarks {
  std::vector<uint64_t> starts;
  uint64_t records = 0, largest = 0;
};

// A run: rows in canonical order without duplicates, as records back to
// back in a spill file; and its marks, for cutruns(), or none where they
// were not noted as it was written.
struct sortedrun {
  const spillfile* file;
  uint64_t begin, end;
  std::shared_ptr<const runmarks> marks = nullptr;
};

// Notes a run's marks as it is written.
class runmarker {
 public:
  runmarker() : marks(std::make_shared<runmarks>()) {}
  // A record starts at `offset`.
  void mark(uint64_t offset) {
    if (marks->starts.empty() || offset - marks->starts.back() >= runmark)
      marks->starts.push_back(offset);
  }
  // A record of `bytes` bytes is written; or `records` records, the
  // largest of `bytes`.
  void sized(uint64_t bytes, uint64_t records = 1) {
    marks->records += records;
    marks->largest = std::max(marks->largest, bytes);
  }
  // The marks, for the run written.
  std::shared_ptr<const runmarks> done() { return std::move(marks); }

 private:
  std::shared_ptr<runmarks> marks;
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

// Records put into text, where one starts about every runmark bytes, and
// the bytes of the largest.
struct markedrecords {
  textbuffer records;
  std::vector<size_t> starts;
  size_t count = 0, largest = 0;
  void clear() {
    records.clear();
    starts.clear();
    count = largest = 0;
  }
};

// Appends the records of `rows`, in their order, to a file, put into
// records on up to `threads` threads, a piece of about piecerecords bytes
// each at a time; their marks go to `marks`, where given.
template <class Rows>
void appendrecords(spillfile& into, const Rows& rows, size_t threads, runmarker* marks = nullptr) {
  const size_t n = rows.count();
  const size_t piece = std::max<size_t>(1, piecerecords / sampledrowbytes(rows));
  threads = std::min(threads, (n + piece - 1) / piece);
  if (threads <= 1) {
    for (size_t i = 0; i < n; ++i) {
      if (i + prefetchdistance < n) rows.at(i + prefetchdistance).prefetch();
      const uint64_t at = into.size();
      appendvalues(into, rows.at(i));
      if (marks) {
        marks->mark(at);
        marks->sized(into.size() - at);
      }
    }
    return;
  }
  putinorder<markedrecords>(
      n, threads, piece,
      [&](markedrecords& put, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
          if (i + prefetchdistance < end) rows.at(i + prefetchdistance).prefetch();
          const size_t at = put.records.text().size();
          if (put.starts.empty() || at - put.starts.back() >= runmark) put.starts.push_back(at);
          putrecord(put.records, rows.at(i));
          ++put.count;
          put.largest = std::max(put.largest, put.records.text().size() - at);
        }
      },
      [&](const markedrecords& put) {
        if (marks) {
          for (const size_t start : put.starts) marks->mark(into.size() + start);
          marks->sized(put.largest, put.count);
        }
        into.append(put.records.text().data(), put.records.text().size());
      },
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

// Whether every run has its marks, and so can be cut.
bool marked(const std::vector<sortedrun>& runs);

// The record that starts at `offset` of a run.
std::string recordat(const sortedrun& run, uint64_t offset);

// Records that cut the rows of `runs`, which must be marked, merged, into
// about `ranges` ranges of nearly equal bytes, in canonical order: rows
// read at the runs' marks, on up to `threads` threads.
std::vector<std::string> runcuts(const std::vector<sortedrun>& runs, size_t ranges, size_t threads);

// The ranges of `bytes` bytes of rows cut at cuts of marked `runs`, about
// `range` bytes each, as many as the cuts' bookkeeping keeps within `room`
// bytes: a cut and the rows it is chosen among, records of about the bytes
// of those of `runs`, and for each of `places` runs it cuts, its place and
// its part there.
size_t rangesfor(const std::vector<sortedrun>& runs, uint64_t bytes, size_t range, size_t room,
                 size_t places);

// The place in a marked run of its first row that does not come before
// `cut` (before(row, cut) is false), an order the run's order keeps: found
// among the marks, then read from the one before.
template <class Before>
uint64_t cutplace(const sortedrun& run, rowref cut, Before before) {
  const std::vector<uint64_t>& marks = run.marks->starts;
  size_t low = 0, high = marks.size();  // rows at marks before `low` come before the cut
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const std::string row = recordat(run, marks[mid]);
    if (before(rowref(row.data()), cut))
      low = mid + 1;
    else
      high = mid;
  }
  if (low == 0) return run.begin;
  uint64_t at = marks[low - 1];
  const uint64_t stop = low < marks.size() ? marks[low] : run.end;
  for (runreader rows({run.file, at, stop}, leastbuffer); rows.next(); at += rows.row().bytes())
    if (!before(rows.row(), cut)) return at;
  return stop;
}

// Marked runs cut at `cuts`, records in the order `before` keeps, as
// cutplace() finds them: range r holds, of each run, the rows before cut r
// and not before cut r - 1 (the first, the rows before cut 0; the last,
// the rows not before the last cut), parts without rows left out. Found
// on up to `threads` threads.
template <class Before>
std::vector<std::vector<sortedrun>> cutruns(const std::vector<sortedrun>& runs,
                                            const std::vector<std::string>& cuts, size_t threads,
                                            Before before) {
  const size_t n = runs.size(), c = cuts.size(), places = c + 2;
  std::vector<uint64_t> at(n * places);
  for (size_t i = 0; i < n; ++i) {
    at[i * places] = runs[i].begin;
    at[i * places + c + 1] = runs[i].end;
  }
  foreachinparallel(n * c, threads, [&](size_t k) {
    const size_t i = k / c, j = k % c;
    at[i * places + j + 1] = cutplace(runs[i], rowref(cuts[j].data()), before);
  });
  std::vector<std::vector<sortedrun>> ranges(c + 1);
  for (size_t r = 0; r <= c; ++r)
    for (size_t i = 0; i < n; ++i)
      if (at[i * places + r + 1] > at[i * places + r])
        ranges[r].push_back({runs[i].file, at[i * places + r], at[i * places + r + 1]});
  return ranges;
}

// Writes the block of the rows of runs merged, as writestream() writes it
// (mergeruns() through `buffers` bytes); on several threads, with marked
// runs whose records are small beside a range (mergerange()), the merge is
// cut into ranges merged and put into text side by side, and the text goes
// out in order. Returns the rows.
uint64_t writemerged(std::ostream& out, std::string_view tablename,
                     const std::vector<std::string>& name, const std::vector<int32_t>& sch,
                     const std::vector<sortedrun>& runs, size_t buffers, size_t threads,
                     textform form = textform::native);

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
