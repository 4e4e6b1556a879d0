#ifndef NATJOIN_READ_PIECEROWS_H
#define NATJOIN_READ_PIECEROWS_H

// What every reader of rows in pieces keeps of a piece, whatever form the
// rows are read from, how the pieces' rows reach the table, and the loop
// that reads a table a window of input at a time.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/bytebuffer.h"
#include "base/parallel.h"
#include "base/record.h"
#include "read/input.h"
#include "read/wrongrows.h"
#include "rows/table.h"

// The values of the row a piece reads, written at every row, on cache lines
// of their own.
using piecevalues = std::vector<std::string_view, lineallocator<std::string_view>>;

// The rows of a piece of input, read on a thread of its own into records
// back to back (record.h), and the rows of another length than the table's
// columns. Pieces are used again, keeping their memory; each sits on cache
// lines of its own, as threads fill them side by side.
class alignas(cacheline) piecerows {
 public:
  // The rows read.
  records rows() const { return {data.text().data(), data.text().size(), count}; }

  const char* stop = nullptr;  // where reading stopped
  long linefeeds = 0;          // in what was read
  size_t wrong = 0;            // rows with another number of values than columns
  // The first wrongrows::shown + 1 of them: the line, counted from the
  // piece's first line as 0, the number of values, and the values as the
  // warning shows them.
  std::vector<std::tuple<long, size_t, std::string>> firstwrong;

 protected:
  // Empties the piece for the next.
  void clear() {
    data.clear();
    count = 0;
    linefeeds = 0;
    wrong = 0;
    firstwrong.clear();
  }
  // Adds the row of `values`, `bytes` bytes in all, read at line `line`
  // counted from the piece's first as 0, for table t. Throws
  // rowlimit for a row too large to add.
  template <class Values>
  void add(const table& t, const Values& values, size_t bytes, long line) {
    t.checkrow(values.size(), bytes);
    writerecord(data.extend(recordsize(values.size(), bytes)), values, values.size(), bytes);
    ++count;
    if (values.size() != t.getname().size() && wrong++ <= wrongrows::shown)
      firstwrong.emplace_back(
          line, values.size(),
          wrongrows::readas(std::vector<std::string_view>(values.begin(), values.end())));
  }

 private:
  textbuffer data;  // the records
  size_t count = 0;
};

// The start of the first line that starts at or after `p`, or `end`.
inline const char* linestart(const char* begin, const char* p, const char* end) {
  if (p == begin || p[-1] == '\n') return p;
  const void* feed = std::memchr(p, '\n', static_cast<size_t>(end - p));
  return feed ? static_cast<const char*>(feed) + 1 : end;
}

// Adds the rows of the first `used` pieces to t, in order, and the
// warnings of those of another length to `wrong`; calls each(piece, line)
// with the line each piece starts at; and reads the input up to where the
// last of them stopped.
template <class Piece, class Each>
void takepieces(input& in, table& t, wrongrows& wrong, const std::vector<Piece>& pieces,
                size_t used, Each each) {
  std::vector<records> rows;
  for (size_t k = 0; k < used; ++k) rows.push_back(pieces[k].rows());
  t.addrecords(rows);
  long line = in.nextline();
  long linefeeds = 0;
  for (size_t k = 0; k < used; ++k) {
    const Piece& piece = pieces[k];
    for (const auto& [offset, count, shown] : piece.firstwrong)
      wrong.add(line + offset, count, shown, in);
    wrong.more(piece.wrong - piece.firstwrong.size());
    each(piece, line);
    line += piece.linefeeds;
    linefeeds += piece.linefeeds;
  }
  in.take(pieces[used - 1].stop, linefeeds);
}

// Reads a table's rows from `in` a window of input at a time, whatever its
// form, which `form` reads. The window holds a piece of `piece` bytes for
// each of `pieces`, as many as the text asks, cut where rows start and
// read side by side on the threads; their rows go to t in order. A row
// longer than the window is read alone, where it stands. Reading ends with
// the input, which it reads to its end, or where `form` says the table
// does. `starts`, where the pieces start, is kept by the caller, its memory
// used again from one table to the next. `form` gives:
//
//   bool large(text)          reads the row at the start of `text`, longer
//                             than the window, takes it from `in` and
//                             gives true; false where it goes on past the
//                             text, which more input may end
//   size_t span(text, first)  the bytes of `text` the pieces are counted
//                             by (`first`: the table's first window)
//   bool cut(text, n, starts) the starts of up to n pieces, then where the
//                             last ends; false where the text holds no
//                             whole row and more input may end one
//   void read(k, begin, end, first, whole)
//                             reads piece k on a thread; `whole` where a
//                             row ends at `end` for sure: more pieces
//                             follow, or the text holds all the input left
//   optional<size_t> used(text, count)
//                             the pieces read to take, after they are
//                             read; nothing where the window holds no whole
//                             row, and more input is looked at
//   void take(piece, line)    the notes of a piece taken, which starts at
//                             line `line`
//   bool ended(used)          whether the table ends with those pieces
template <class Piece, class Form>
void readwindows(input& in, table& t, wrongrows& wrong, std::vector<Piece>& pieces,
                 std::vector<const char*>& starts, size_t piece, Form& form) {
  const size_t window = pieces.size() * piece;
  bool first = true;
  for (size_t want = window;;) {
    const std::string_view text = in.peeklines(want);
    if (text.empty()) {
      in.get();  // the end of the input
      return;
    }
    // Looked at again with more input, the text holds a row longer.
    const auto more = [&] { want = std::max(want, text.size()) * 2; };
    if (text.size() > window) {
      if (!form.large(text)) {
        more();
        continue;
      }
    } else {
      // Text that fills fewer pieces than there are is cut into pieces as
      // small as an eighth, so that a small table is read on every thread.
      const size_t least = std::max<size_t>(1, piece / 8);
      const size_t n =
          std::clamp<size_t>((form.span(text, first) + least - 1) / least, 1, pieces.size());
      starts.clear();
      if (!form.cut(text, n, starts)) {
        more();
        continue;
      }
      const size_t count = starts.size() - 1;
      const bool rest = in.holdsrest(text);
      inparallel(count, [&](size_t k) {
        form.read(k, starts[k], starts[k + 1], first && k == 0, k + 1 < count || rest);
      });
      const std::optional<size_t> used = form.used(text, count);
      if (!used) {
        more();
        continue;
      }
      takepieces(in, t, wrong, pieces, *used,
                 [&](const Piece& p, long line) { form.take(p, line); });
      if (form.ended(*used)) return;
    }
    want = window;
    first = false;
  }
}

#endif
