#include "rows/runs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "base/budget.h"
#include "base/parallel.h"
#include "base/progress.h"
#include "rows/canonicalorder.h"

runreader::runreader(const sortedrun& r, size_t bytes)
    : r(r),
      offset(r.begin),
      buffer(static_cast<size_t>(std::min<uint64_t>(bytes, r.end - r.begin + 4))),
      buf(buffer) {}

void runreader::rewind() {
  offset = r.begin;
  at = length = current = 0;
}

void runreader::readrun(const sortedrun& next) {
  r = next;
  rewind();
}

bool runreader::fill(size_t needed) {
  // Keeps the bytes not yet taken, at the front, and reads after them.
  std::memmove(buf.data(), buf.data() + at, length - at);
  length -= at;
  at = 0;
  if (needed > buf.size()) {
    // Memory of the record's size, which the read below fills, and no more:
    // a large value is held once.
    bigblock bigger(needed);
    std::memcpy(bigger.data(), buf.data(), length);
    buf = std::move(bigger);
  }
  const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size() - length, r.end - offset));
  const size_t got = r.file->readat(buf.data() + length, want, offset);
  offset += got;
  length += got;
  return length >= needed;
}

records runreader::nextrecords() {
  if (!next()) return {nullptr, 0, 0};
  records rows{buf.data() + at, current, 1};
  for (;;) {
    // The next record, if its count, its ends and its bytes are all in.
    const rowref r(buf.data() + at + current);
    const size_t left = length - at - current;
    if (left < 1 || left < rowref::headstart(r.data()) || left < rowref::headbytes(r.data()) ||
        left < r.bytes())
      break;
    current += r.bytes();
    ++rows.count;
  }
  rows.bytes = current;
  return rows;
}

std::optional<bigblock> runreader::take() {
  if (buf.size() == buffer || at != 0 || current != length) return std::nullopt;
  std::optional<bigblock> record = std::exchange(buf, bigblock(buffer));
  at = length = current = 0;
  return record;
}

bool runreader::next() {
  at += current;
  current = 0;
  if (buf.size() > buffer && at == length) {
    // Past a large record: back to the buffer's size.
    buf = bigblock(buffer);
    at = length = 0;
  }
  if (length - at < 1 && !fill(1)) return false;
  const size_t start = rowref::headstart(buf.data() + at);
  if (length - at < start && !fill(start)) return false;
  const size_t head = rowref::headbytes(buf.data() + at);
  if (length - at < head && !fill(head)) return false;
  current = head + rowref::valuebytes(buf.data() + at);
  if (length - at < current && !fill(current)) return false;
  return true;
}

runmerger::runmerger(const std::vector<sortedrun>& runs, size_t buffers) : first(runs.size()) {
  const size_t buffer = runbuffer(buffers, runs.size());
  readers.reserve(runs.size());
  for (const sortedrun& r : runs) readers.emplace_back(r, buffer);
  for (size_t i = 0; i < readers.size(); ++i)
    if (advance(i)) heap.push_back(i);
  std::make_heap(heap.begin(), heap.end(), byrow());
}

bool runmerger::advance(size_t i) {
  if (!readers[i].next()) return false;
  ordercursor at{};
  first[i] = orderword(readers[i].row(), at);
  return true;
}

bool runmerger::after(size_t a, size_t b) const {
  return first[a] != first[b] ? first[a] > first[b]
                              : comparerows(readers[a].row(), readers[b].row()) > 0;
}

void runmerger::moveon(size_t at) {
  if (!advance(heap[at])) {
    heap[at] = heap.back();
    heap.pop_back();
    if (at == heap.size()) return;
  }
  // Down from `at` to where the run's new row belongs.
  const size_t run = heap[at];
  for (size_t child; (child = 2 * at + 1) < heap.size(); at = child) {
    if (child + 1 < heap.size() && after(heap[child], heap[child + 1])) ++child;
    if (!after(run, heap[child])) break;
    heap[at] = heap[child];
  }
  heap[at] = run;
}

bool runmerger::next() {
  // The current run stays on top of the heap until it moves on.
  if (current != none) moveon(0);
  current = none;
  if (heap.empty()) return false;
  // A run holds a row once at most: the other runs that hold this one move
  // past it. They sit right below the top, as no row in the heap comes
  // before the ones above it.
  for (bool moved = true; moved;) {
    moved = false;
    for (size_t child = 1; child <= 2 && child < heap.size(); ++child)
      if (!after(heap[child], heap[0])) {
        moveon(child);
        moved = true;
        break;
      }
  }
  current = heap[0];
  return true;
}

namespace {

// Appends the rows of runs merged to a file, as the progress line counts
// their bytes, and gives the run they make there.
sortedrun mergeinto(spillfile& into, const std::vector<sortedrun>& runs, size_t buffers) {
  uint64_t bytes = 0, counted = 0;
  for (const sortedrun& r : runs) bytes += r.end - r.begin;
  stagepart shown("merging runs", bytes, units::bytes);
  const uint64_t begin = into.size();
  runmarker marks;
  mergeruns(runs, buffers, [&](rowref r) {
    marks.mark(into.size());
    marks.sized(r.bytes());
    appendrow(into, r);
    if (into.size() - begin - counted >= (uint64_t{1} << 20)) {
      advance(into.size() - begin - counted);
      counted = into.size() - begin;
    }
  });
  return {&into, begin, into.size(), marks.done()};
}

}  // namespace

void reduceruns(std::vector<sortedrun>& runs, std::vector<std::unique_ptr<spillfile>>& files,
                const std::string& tempdir, size_t buffers, size_t fanin, size_t most) {
  if (most == 0) most = fanin;
  while (runs.size() > most) {
    files.push_back(std::make_unique<spillfile>(tempdir));
    spillfile& into = *files.back();
    std::vector<sortedrun> fewer;
    for (size_t first = 0; first < runs.size(); first += fanin) {
      const std::vector<sortedrun> group(
          runs.begin() + static_cast<long>(first),
          runs.begin() + static_cast<long>(std::min(runs.size(), first + fanin)));
      fewer.push_back(mergeinto(into, group, buffers));
    }
    into.flush();
    runs = std::move(fewer);
  }
}

void stackrun(std::vector<sortedrun>& runs, std::vector<size_t>& levels,
              std::vector<std::unique_ptr<spillfile>>& levelfiles, const std::string& tempdir,
              size_t buffers, const sortedrun& run, size_t fanin) {
  runs.push_back(run);
  levels.push_back(0);
  while (runs.size() >= fanin) {
    const size_t first = runs.size() - fanin, level = levels.back();
    if (!std::all_of(levels.begin() + static_cast<long>(first), levels.end(),
                     [&](size_t l) { return l == level; }))
      return;
    if (levelfiles.size() <= level) levelfiles.resize(level + 1);
    if (!levelfiles[level]) levelfiles[level] = std::make_unique<spillfile>(tempdir);
    spillfile& into = *levelfiles[level];
    const std::vector<sortedrun> group(runs.begin() + static_cast<long>(first), runs.end());
    const sortedrun merged = mergeinto(into, group, buffers);
    into.finish();
    runs.resize(first);
    levels.resize(first);
    runs.push_back(merged);
    levels.push_back(level + 1);
  }
}

bool marked(const std::vector<sortedrun>& runs) {
  return std::all_of(runs.begin(), runs.end(), [](const sortedrun& r) { return r.marks; });
}

std::string recordat(const sortedrun& run, uint64_t offset) {
  // A few hundred bytes read: most records take fewer, and a larger one is
  // read on to its end.
  runreader reader({run.file, offset, run.end}, 256);
  if (!reader.next()) return std::string();
  return std::string(reader.row().data(), reader.row().bytes());
}

std::vector<std::string> runcuts(const std::vector<sortedrun>& runs, size_t ranges,
                                 size_t threads) {
  // The rows at every so many marks, some sixteen a range, each standing
  // for the bytes from it to the next one read of its run.
  struct sample {
    const sortedrun* run;
    uint64_t at, bytes;
    std::string record;
  };
  size_t marks = 0;
  uint64_t bytes = 0;
  for (const sortedrun& r : runs) {
    marks += r.marks->starts.size();
    bytes += r.end - r.begin;
  }
  const size_t every = std::max<size_t>(1, marks / (16 * std::max<size_t>(ranges, 1)));
  std::vector<sample> samples;
  for (const sortedrun& r : runs) {
    const std::vector<uint64_t>& starts = r.marks->starts;
    for (size_t m = 0; m < starts.size(); m += every) {
      const uint64_t next = m + every < starts.size() ? starts[m + every] : r.end;
      samples.push_back({&r, starts[m], next - starts[m], std::string()});
    }
  }
  foreachinparallel(samples.size(), threads, [&](size_t k) {
    samples[k].record = recordat(*samples[k].run, samples[k].at);
  });
  std::sort(samples.begin(), samples.end(), [](const sample& a, const sample& b) {
    return comparerows(rowref(a.record.data()), rowref(b.record.data())) < 0;
  });
  // A cut where the rows before it since the last cut fill a range's share.
  std::vector<std::string> cuts;
  const uint64_t share = bytes / std::max<size_t>(ranges, 1) + 1;
  uint64_t filled = 0;
  for (sample& s : samples) {
    if (filled >= share &&
        (cuts.empty() || comparerows(rowref(cuts.back().data()), rowref(s.record.data())) < 0)) {
      cuts.push_back(std::move(s.record));
      filled = 0;
    }
    filled += s.bytes;
  }
  return cuts;
}

size_t rangesfor(const std::vector<sortedrun>& runs, uint64_t bytes, size_t range, size_t room,
                 size_t places) {
  uint64_t records = 0, held = 0;
  for (const sortedrun& r : runs) {
    records += r.marks->records;
    held += r.end - r.begin;
  }
  const uint64_t record = held / std::max<uint64_t>(1, records);
  // A cut and its sixteen samples; a place and a part, a sortedrun, a run.
  const uint64_t each = 17 * (record + sizeof(std::string) + 16) + places * (8 + sizeof(sortedrun));
  return static_cast<size_t>(std::clamp<uint64_t>(bytes / std::max<size_t>(range, 1) + 1, 1,
                                                  std::max<uint64_t>(1, room / each)));
}

uint64_t writemerged(std::ostream& out, std::string_view tablename,
                     const std::vector<std::string>& name, const std::vector<int32_t>& sch,
                     const std::vector<sortedrun>& runs, size_t buffers, size_t threads,
                     textform form) {
  uint64_t bytes = 0, largest = 0;
  for (const sortedrun& r : runs) {
    bytes += r.end - r.begin;
    if (r.marks) largest = std::max(largest, r.marks->largest);
  }
  // A large row is merged, and its text written, where it is met: in a
  // range, it would be held until the ranges before it are out.
  const size_t range = mergerange(buffers, threads);
  if (threads <= 1 || bytes < 2 * uint64_t{range} || !marked(runs) || largest > range / 4)
    return writestream(
        out, tablename, name, sch, [&](auto put) { mergeruns(runs, buffers, put); }, threads, form);
  const std::vector<std::vector<sortedrun>> ranges =
      cutruns(runs, runcuts(runs, rangesfor(runs, bytes, range, buffers / 8, runs.size()), threads),
              threads, [](rowref row, rowref cut) { return comparerows(row, cut) < 0; });
  // A range larger than its share, where the budget kept the ranges few,
  // goes out as it is merged once the ranges before it are out.
  return writeranges(
      out, tablename, name, sch, ranges.size(), threads, 2 * range,
      [&](size_t r, auto put) { mergeruns(ranges[r], 2 * range, put); }, form);
}

// The batches between the merging thread and the reader.
struct mergedahead::state {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> full;    // merged, not yet read
  std::vector<std::string> spare;  // read, to be filled again
  size_t most = 0;                 // batches merged ahead at most
  size_t batchbytes = 0;
  std::unique_ptr<runmerger> rows;
  // Set as the merge ends: with `rows` at a row larger than a batch, for
  // the reader to go on from.
  bool stopping = false, ended = false, running = true, handedover = false;
  std::exception_ptr failure;

  // A batch to fill: a spare one, or a new one.
  std::string fresh() {
    std::lock_guard<std::mutex> hold(lock);
    if (spare.empty()) return std::string();
    std::string b = std::move(spare.back());
    spare.pop_back();
    b.clear();
    return b;
  }
  // Hands a batch to the reader, once it has room; false where the reader
  // stopped the merge.
  bool put(std::string&& b) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return full.size() < most || stopping; });
    if (stopping) return false;
    full.push_back(std::move(b));
    changed.notify_all();
    return true;
  }
  void merge() {
    try {
      std::string b = fresh();
      while (rows->next()) {
        const rowref r = rows->row();
        if (r.bytes() > batchbytes) {
          if (!b.empty() && !put(std::move(b))) return;
          handedover = true;
          return;
        }
        b.append(r.data(), r.bytes());
        if (b.size() >= batchbytes) {
          if (!put(std::move(b))) return;
          b = fresh();
        }
      }
      if (!b.empty()) put(std::move(b));
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock);
      failure = std::current_exception();
    }
  }
};

mergedahead::mergedahead(const std::vector<sortedrun>& runs, size_t buffers)
    : s(std::make_shared<state>()) {
  s->most = aheadbatches;
  s->batchbytes = aheadbatch(buffers);
  s->rows = std::make_unique<runmerger>(runs, buffers / 2);
  const bool started = startonworker([s = s] {
    s->merge();
    std::lock_guard<std::mutex> hold(s->lock);
    s->ended = true;
    s->running = false;
    s->changed.notify_all();
  });
  if (!started) {
    s->running = false;
    merging = std::move(s->rows);
  }
}

mergedahead::~mergedahead() {
  std::unique_lock<std::mutex> hold(s->lock);
  s->stopping = true;
  s->changed.notify_all();
  s->changed.wait(hold, [&] { return !s->running; });
}

bool mergedahead::takebatch() {
  std::unique_lock<std::mutex> hold(s->lock);
  if (!batch.empty()) s->spare.push_back(std::move(batch));
  batch.clear();
  s->changed.wait(hold, [&] { return !s->full.empty() || s->ended; });
  if (s->full.empty()) {
    if (s->failure) std::rethrow_exception(s->failure);
    if (s->handedover) {
      merging = std::move(s->rows);
      standing = true;
    }
    return false;
  }
  batch = std::move(s->full.front());
  s->full.pop_front();
  s->changed.notify_all();
  at = batch.data();
  return true;
}

bool mergedahead::next() {
  if (!merging) {
    if (at != nullptr) at += rowref(at).bytes();
    if (at != nullptr && at != batch.data() + batch.size()) return true;
    at = nullptr;
    if (takebatch()) return true;
    if (!merging) return false;
  }
  return std::exchange(standing, false) || merging->next();
}
