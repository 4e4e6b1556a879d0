#ifndef NATJOIN_READ_PIECEROWS_H
#define NATJOIN_READ_PIECEROWS_H

// What every reader of rows in pieces keeps of a piece, whatever form the
// rows are read from, and how the pieces' rows reach the table.

#include <cstring>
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
  void add(const table& t, const std::vector<std::string_view>& values, size_t bytes, long line) {
    t.checkrow(values.size(), bytes);
    writerecord(data.extend(recordsize(values.size(), bytes)), values, values.size(), bytes);
    ++count;
    if (values.size() != t.getname().size() && wrong++ <= wrongrows::shown)
      firstwrong.emplace_back(line, values.size(), wrongrows::readas(values));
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

#endif
