#ifndef NATJOIN_WRITE_BLOCKWRITER_H
#define NATJOIN_WRITE_BLOCKWRITER_H

// The text of a table block: its schema line, a line per row, an empty
// line; or in CSV or TSV, a row of the columns' names and a row per row.
// table::print() and every join strategy write their blocks through here,
// for any list of rows as rows/canonicalorder.h describes it, or rows
// handed over one at a time.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/budget.h"
#include "base/bytebuffer.h"
#include "base/parallel.h"
#include "base/progress.h"
#include "base/record.h"
#include "base/typecode.h"
#include "write/textform.h"

// Counts the bytes put rather than keeping them: the size of a text before
// it is written, through the same code that writes it.
struct bytecount {
  uint64_t bytes = 0;
  void put(char) { ++bytes; }
  void put(std::string_view text) { bytes += text.size(); }
};

// The rows written between counts for the progress line.
constexpr size_t progressrows = size_t{1} << 16;

// Puts the schema line `tablename(col type, ...)` and its line feed; in CSV
// or TSV, the columns' names as a row.
template <class Out>
void writeschema(Out& out, std::string_view tablename, const std::vector<std::string>& name,
                 const std::vector<int32_t>& sch, textform form = textform::native) {
  if (form != textform::native) {
    putfields(out, form, name);
    return;
  }
  out.put(tablename);
  out.put('(');
  for (size_t j = 0; j < name.size(); ++j) {
    if (j > 0) out.put(", ");
    out.put(name[j]);
    out.put(' ');
    out.put(typetext(sch[j]));
  }
  out.put(")\n");
}

// Puts a row line: values of char columns quoted, values past the last
// column bare; in CSV or TSV, a row of fields.
template <class Out, class Row>
void writerow(Out& out, const std::vector<int32_t>& sch, const Row& r,
              textform form = textform::native) {
  if (form != textform::native) {
    putfields(out, form, r);
    return;
  }
  forvalues(r, [&](size_t j, std::string_view value) {
    if (j > 0) out.put(',');
    if (j < sch.size() && sch[j] > 0) {
      out.put('\'');
      out.put(value);
      out.put('\'');
    } else {
      out.put(value);
    }
  });
  out.put('\n');
}

// A row line put straight into text, in room made once for the row rather
// than at every put: a line takes at most its values' bytes, two quotes
// and a comma a value, and the line feed.
class linewriter {
 public:
  linewriter(textbuffer& out, const std::vector<int32_t>& sch, size_t values, size_t bytes)
      : out(out),
        start(out.room(bytes + 3 * values + 1)),
        at(start),
        types(sch.data()),
        columns(sch.size()) {}
  // Puts value j, j = 0, 1, ... in turn. The place is kept in a local
  // while the bytes go in: stores of chars may alias the writer's members,
  // which would otherwise be read again after each.
  void put(size_t j, std::string_view value) {
    char* p = at;
    if (j > 0) *p++ = ',';
    const bool quoted = j < columns && types[j] > 0;
    if (quoted) *p++ = '\'';
    copyshort(p, value.data(), value.size());
    p += value.size();
    if (quoted) *p++ = '\'';
    at = p;
  }
  // Ends the line.
  void end() {
    *at++ = '\n';
    out.commit(static_cast<size_t>(at - start));
  }

 private:
  textbuffer& out;
  char* const start;
  char* at;
  const int32_t* const types;
  const size_t columns;
};

// writerow() into text, the writer threads' case.
template <class Row>
void writerow(textbuffer& out, const std::vector<int32_t>& sch, const Row& r,
              textform form = textform::native) {
  if (form != textform::native) {
    putfields(out, form, r);
    return;
  }
  withvalues(r, [&](const auto& values, size_t n, size_t bytes) {
    linewriter line(out, sch, n, bytes);
    size_t j = 0;
    for (std::string_view value : values) line.put(j++, value);
    line.end();
  });
}

// The same for a stored row, whose record tells its bytes and whose
// values are read straight through.
inline void writerow(textbuffer& out, const std::vector<int32_t>& sch, const rowref& r,
                     textform form = textform::native) {
  if (form != textform::native) {
    putfields(out, form, r);
    return;
  }
  linewriter line(out, sch, r.size(), rowref::valuebytes(r.data()));
  forvalues(r, [&](size_t j, std::string_view value) { line.put(j, value); });
  line.end();
}

// A row line as writerow() puts it, without its line feed.
template <class Row>
std::string rowline(const std::vector<int32_t>& sch, const Row& r) {
  textbuffer text;
  writerow(text, sch, r);
  return std::string(text.text().substr(0, text.text().size() - 1));
}

// Puts a row as a record (record.h), unless the record would take more
// than `most` bytes; returns whether it did.
template <class Row>
bool putrecord(textbuffer& into, const Row& r, size_t most = SIZE_MAX) {
  return withvalues(r, [&](const auto& values, size_t n, size_t bytes) {
    const size_t size = recordsize(n, bytes);
    if (size > most) return false;
    writerecord(into.extend(size), values, n, bytes);
    return true;
  });
}

inline bool putrecord(textbuffer& into, const rowref& r, size_t most = SIZE_MAX) {
  if (r.bytes() > most) return false;
  into.put(std::string_view(r.data(), r.bytes()));
  return true;
}

// Puts the row lines of rows begin .. end-1. Rows that lie `scattered`
// in memory, in another order than theirs, are first copied side by side,
// a batch at a time, in a loop that does nothing else: put into text
// between fetches, they had far fewer fetches in flight at once, and took
// three times as long.
template <class Out, class Rows>
void writerows(Out& out, const std::vector<int32_t>& sch, const Rows& rows, size_t begin,
               size_t end, bool scattered, textform form) {
  if (!scattered) {
    for (size_t i = begin; i < end; ++i) {
      if (i + prefetchdistance < end) rows.at(i + prefetchdistance).prefetch();
      writerow(out, sch, rows.at(i), form);
    }
    return;
  }
  textbuffer batch;
  for (size_t i = begin; i < end;) {
    batch.clear();
    for (; i < end && batch.text().size() < batchtext; ++i) {
      if (i + prefetchdistance < end) rows.at(i + prefetchdistance).prefetch();
      putrecord(batch, rows.at(i));
    }
    const std::string_view records = batch.text();
    forrecords(records.data(), records.size(),
               [&](const char* r) { writerow(out, sch, rowref(r), form); });
  }
}

// The bytes of the block writeblock() writes of `rows`, counted row by row.
template <class Rows>
uint64_t blockbytes(std::string_view tablename, const std::vector<std::string>& name,
                    const std::vector<int32_t>& sch, const Rows& rows,
                    textform form = textform::native) {
  bytecount text;
  writeschema(text, tablename, name, sch, form);
  for (size_t i = 0, n = rows.count(); i < n; ++i) writerow(text, sch, rows.at(i), form);
  if (form == textform::native) text.put('\n');
  return text.bytes;
}

// About the bytes a row of `rows` takes as text or as a record, judged by
// the first rows.
template <class Rows>
size_t sampledrowbytes(const Rows& rows) {
  const size_t n = std::min<size_t>(64, rows.count());
  size_t sample = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto r = rows.at(i);
    for (size_t j = 0; j < r.size(); ++j) sample += r[j].size() + 3;
  }
  return std::max<size_t>(1, sample / std::max<size_t>(1, n));
}

// Puts n rows into buffers on `threads` threads side by side, a piece of
// `piece` rows each at a time, and hands the buffers out in order:
// put(buffer, begin, end) puts rows begin .. end-1 into a cleared buffer,
// and out(buffer) hands it out; done(rows) follows. The thread that puts
// the next piece to go out hands it out, and those after it that are put
// by then, while the others go on putting: no thread waits for a round to
// end, nor one more runs beside them. Up to two pieces a thread are held.
//
// A piece whose buffer may grow large is put by put(buffer, begin, end,
// now) instead: now(buffer) waits until the pieces before it are out,
// hands out what the buffer holds and clears it, so that the piece goes
// on from there, out as it is put; false, handing out nothing, where
// another thread failed, and the piece may stop.
template <class Buffer, class Put, class Out, class Done>
void putinorder(size_t n, size_t threads, size_t piece, Put put, Out out, Done done) {
  const size_t pieces = (n + piece - 1) / piece, held = 2 * threads;
  std::vector<Buffer> buffers(held);
  std::vector<char> ready(held, 0);
  std::mutex lock;
  std::condition_variable moved;  // the pieces handed out, or a failure
  size_t taken = 0, handed = 0;   // pieces taken to be put, and handed out
  size_t turns = 0;               // pieces that wait to hand out what they hold
  bool handing = false, failed = false;
  inparallel(threads, [&](size_t) {
    std::unique_lock<std::mutex> hold(lock);
    try {
      for (;;) {
        moved.wait(hold, [&] { return failed || taken == pieces || taken < handed + held; });
        if (failed || taken == pieces) return;
        const size_t k = taken++;
        Buffer& buffer = buffers[k % held];
        hold.unlock();
        buffer.clear();
        const size_t begin = k * piece;
        if constexpr (std::is_invocable_v<Put, Buffer&, size_t, size_t,
                                          const std::function<bool(Buffer&)>&>) {
          const std::function<bool(Buffer&)> now = [&](Buffer& b) {
            std::unique_lock<std::mutex> turn(lock);
            ++turns;
            moved.wait(turn, [&] { return failed || (handed == k && !handing); });
            --turns;
            if (failed) return false;
            handing = true;
            turn.unlock();
            out(b);
            b.clear();
            turn.lock();
            handing = false;
            moved.notify_all();
            return true;
          };
          put(buffer, begin, std::min(n, begin + piece), now);
        } else {
          put(buffer, begin, std::min(n, begin + piece));
        }
        hold.lock();
        ready[k % held] = 1;
        if (handing) continue;
        handing = true;
        while (ready[handed % held]) {
          const size_t k = handed;
          hold.unlock();
          out(buffers[k % held]);
          done(std::min(n, (k + 1) * piece) - k * piece);
          hold.lock();
          ready[k % held] = 0;
          ++handed;
          moved.notify_all();
        }
        handing = false;
        if (turns > 0) moved.notify_all();
      }
    } catch (...) {
      if (!hold.owns_lock()) hold.lock();
      failed = true;
      moved.notify_all();
      throw;
    }
  });
}

// Writes a block whose rows come in `ranges` ranges, in order: each(r, put)
// calls put(row) for the rows of range r. The ranges are made and put into
// text on `threads` threads side by side and go out in order; a range's
// text goes out as it passes `most` bytes, once the ranges before it are
// out. Returns the number of rows.
template <class Each>
uint64_t writeranges(std::ostream& out, std::string_view tablename,
                     const std::vector<std::string>& name, const std::vector<int32_t>& sch,
                     size_t ranges, size_t threads, size_t most, Each each,
                     textform form = textform::native) {
  {
    outbuffer buf(out);
    writeschema(buf, tablename, name, sch, form);
    buf.flush();
  }
  std::atomic<uint64_t> rows{0};
  putinorder<textbuffer>(
      ranges, threads, 1,
      [&](textbuffer& text, size_t r, size_t, const std::function<bool(textbuffer&)>& now) {
        uint64_t made = 0;
        bool going = true;
        each(r, [&](const auto& row) {
          if (!going) return;
          writerow(text, sch, row, form);
          if (++made % progressrows == 0) advance(progressrows);
          if (text.text().size() >= most) going = now(text);
        });
        advance(made % progressrows);
        rows += made;
      },
      [&](const textbuffer& text) {
        out.write(text.text().data(), static_cast<std::streamsize>(text.text().size()));
      },
      [](size_t) {});
  if (form == textform::native) out.put('\n');
  return rows;
}

// Writes a table block in `form`: the schema line, then every row in the
// order of `rows`, then an empty line (in CSV and TSV, none). With more than
// one thread, the threads put pieces of the rows into text side by side,
// and the text goes out in order. `scattered` is for writerows(). Returns
// the number of rows.
template <class Rows>
uint64_t writeblock(std::ostream& out, std::string_view tablename,
                    const std::vector<std::string>& name, const std::vector<int32_t>& sch,
                    const Rows& rows, size_t threads = 1, bool scattered = false,
                    textform form = textform::native) {
  outbuffer buf(out);
  writeschema(buf, tablename, name, sch, form);
  const size_t n = rows.count();
  threads = threadsfor(n, threads);
  if (threads == 1) {
    for (size_t begin = 0; begin < n; begin += progressrows) {
      const size_t end = std::min(n, begin + progressrows);
      writerows(buf, sch, rows, begin, end, scattered, form);
      advance(end - begin);
    }
  } else {
    buf.flush();
    // Pieces of about 1 MiB of text each, so that the threads' text stays
    // in memory they already have.
    const size_t piece = piecerowsoftext(sampledrowbytes(rows), tuned().writepiece);
    putinorder<textbuffer>(
        n, threads, piece,
        [&](textbuffer& text, size_t begin, size_t end) {
          writerows(text, sch, rows, begin, end, scattered, form);
        },
        [&](const textbuffer& text) {
          out.write(text.text().data(), static_cast<std::streamsize>(text.text().size()));
        },
        advance);
  }
  if (form == textform::native) buf.put('\n');
  buf.flush();
  return n;
}

// Writes a table block in `form` whose rows come one at a time: each(put)
// calls put(row) for every row, in order. With more than one thread, the rows are
// gathered as records in rounds of a batch of tuned().writebatch bytes a
// thread; while
// the threads put one round into text and write it out, the caller gathers
// the next. Returns the number of rows.
template <class Each>
uint64_t writestream(std::ostream& out, std::string_view tablename,
                     const std::vector<std::string>& name, const std::vector<int32_t>& sch,
                     Each each, size_t threads = 1, textform form = textform::native) {
  outbuffer buf(out);
  writeschema(buf, tablename, name, sch, form);
  uint64_t rows = 0;
  if (threads <= 1) {
    each([&](const auto& r) {
      writerow(buf, sch, r, form);
      if (++rows % progressrows == 0) advance(progressrows);
    });
    advance(rows % progressrows);
    if (form == textform::native) buf.put('\n');
    buf.flush();
    return rows;
  }
  buf.flush();
  struct round {
    std::vector<textbuffer> records, texts;
    size_t filled = 0;  // the batches that hold rows
  };
  round rounds[2];
  for (round& r : rounds) r.records.resize(threads), r.texts.resize(threads);
  const auto writeround = [&out, &sch, form](round& r) {
    inparallel(r.filled, [&](size_t k) {
      // What every row needs is held here, on this thread: the frame it
      // comes from shares cache lines with what the caller writes as it
      // gathers the next round, and reading it row by row cost as much as
      // the rows.
      const std::vector<int32_t>& columns = sch;
      const textform how = form;
      textbuffer& text = r.texts[k];
      text.clear();
      const std::string_view records = r.records[k].text();
      forrecords(records.data(), records.size(),
                 [&](const char* p) { writerow(text, columns, rowref(p), how); });
    });
    for (size_t k = 0; k < r.filled; ++k)
      out.write(r.texts[k].text().data(), static_cast<std::streamsize>(r.texts[k].text().size()));
  };
  // Writes out a round on a kept thread while the next is gathered; the
  // round handed over before has been written out by then.
  backgroundtask writing;
  const auto handover = [&](round& r) { writing.start([&writeround, &r] { writeround(r); }); };
  const size_t batch = tuned().writebatch;
  round* now = &rounds[0];
  const auto start = [&](round& r) {
    for (textbuffer& b : r.records) b.clear();
    r.filled = 0;
  };
  start(*now);
  each([&](const auto& r) {
    if (++rows % progressrows == 0) advance(progressrows);
    if (now->filled == 0 || now->records[now->filled - 1].text().size() >= batch) {
      if (now->filled == threads) {
        handover(*now);
        now = now == &rounds[0] ? &rounds[1] : &rounds[0];
        start(*now);
      }
      ++now->filled;
    }
    if (putrecord(now->records[now->filled - 1], r, batch)) return;
    // A row larger than a batch goes out on its own, once the rows before
    // it are out: it is not copied on its way.
    handover(*now);
    now = now == &rounds[0] ? &rounds[1] : &rounds[0];
    start(*now);
    writing.wait();
    outbuffer alone(out);
    writerow(alone, sch, r, form);
    alone.flush();
  });
  handover(*now);
  writing.wait();
  advance(rows % progressrows);
  if (form == textform::native) out.put('\n');
  return rows;
}

#endif
