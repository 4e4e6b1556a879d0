// The row block of a table: its lines read into records, on the threads a
// piece of the block each.

#include <algorithm>
#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/budget.h"
#include "read/piecerows.h"
#include "read/reader.h"
#include "read/valuenotes.h"
#include "read/wrongrows.h"

namespace {

// A bit for each byte of the 16 at p that is c, the first byte's lowest;
// and for each that is a separator (a single quote, a comma or a blank).
#ifdef __SSE2__
inline __m128i byteswith(const char* p, char c) {
  return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(c));
}
inline uint32_t bytebits(const char* p, char c) {
  return static_cast<uint32_t>(_mm_movemask_epi8(byteswith(p, c)));
}
inline uint32_t separatorbits(const char* p) {
  return static_cast<uint32_t>(_mm_movemask_epi8(
      _mm_or_si128(_mm_or_si128(byteswith(p, '\''), byteswith(p, ',')), byteswith(p, ' '))));
}
#else
// Without SSE2, eight bytes at a time: a high bit in each byte of w that
// is c, and nowhere else, gathered into the low byte of a word.
constexpr uint64_t bytesof(unsigned char c) { return uint64_t{0x0101010101010101} * c; }
inline uint64_t byteswith(uint64_t w, unsigned char c) {
  const uint64_t x = w ^ bytesof(c);
  return ~(((x & bytesof(0x7f)) + bytesof(0x7f)) | x) & bytesof(0x80);
}
// The bits of the bytes that marks(w) marks, of the two words at p.
template <class Marks>
inline uint32_t markedbits(const char* p, Marks marks) {
  uint32_t bits = 0;
  for (int half = 0; half < 2; ++half) {
    uint64_t w;
    std::memcpy(&w, p + 8 * half, sizeof w);
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) w = __builtin_bswap64(w);
    bits |= static_cast<uint32_t>(((marks(w) >> 7) * uint64_t{0x0102040810204080}) >> 56)
            << (8 * half);
  }
  return bits;
}
inline uint32_t bytebits(const char* p, char c) {
  return markedbits(p, [c](uint64_t w) { return byteswith(w, static_cast<unsigned char>(c)); });
}
inline uint32_t separatorbits(const char* p) {
  return markedbits(
      p, [](uint64_t w) { return byteswith(w, '\'') | byteswith(w, ',') | byteswith(w, ' '); });
}
#endif

// Where the empty line that starts at `line` of `text` ends (a line feed
// alone or after a carriage return), or 0 where it is not empty.
size_t emptyline(std::string_view text, size_t line) {
  if (text.substr(line, 1) == "\n") return line + 1;
  if (text.substr(line, 2) == "\r\n") return line + 2;
  return 0;
}

// Where the first empty line of `text` that starts after a line feed, at
// `from` up to `to` (1 <= from), ends; 0 where none does. Sixteen bytes
// are looked at a time for line feeds, each with the two bytes after it.
size_t emptylinein(std::string_view text, size_t from, size_t to) {
  const char* const p = text.data();
  size_t feed = from - 1;  // the byte before a line start, if a line feed
  for (; feed + 18 <= text.size() && feed + 1 < to; feed += 16) {
    const uint32_t feeds = bytebits(p + feed, '\n');
    if (feeds == 0) continue;
    const uint32_t lf = bytebits(p + feed + 1, '\n');
    const uint32_t crlf = bytebits(p + feed + 1, '\r') & bytebits(p + feed + 2, '\n');
    if (const uint32_t empty = feeds & (lf | crlf)) {
      const size_t line = feed + static_cast<size_t>(__builtin_ctz(empty)) + 1;
      return line < to ? emptyline(text, line) : 0;
    }
  }
  for (; feed + 1 < to; ++feed)
    if (p[feed] == '\n')
      if (const size_t end = emptyline(text, feed + 1)) return end;
  return 0;
}

// Where the first empty line of `text`, which starts at a line start, ends,
// the first line not counted when it is the block's `first` (a row even
// when empty); the size of the text when it holds none. Looked for on up
// to `threads` threads, each among the lines that start in a piece of the
// text, of `least` bytes at least.
size_t blockend(std::string_view text, bool first, size_t threads, size_t least) {
  const size_t n = text.size();
  if (!first)
    if (const size_t end = emptyline(text, 0)) return end;
  if (n < 2) return n;
  const size_t pieces = std::clamp<size_t>(n / std::max<size_t>(least, 1), 1, threads);
  std::vector<size_t> found(pieces, n);
  const auto look = [&](size_t k) {
    // The lines that start in the piece after a line feed: in the first,
    // from the text's second byte on.
    const size_t begin = std::max<size_t>(1, piecestart(n, pieces, k));
    if (const size_t end = emptylinein(text, begin, piecestart(n, pieces, k + 1))) found[k] = end;
  };
  if (pieces == 1)
    look(0);
  else
    inparallel(pieces, look);
  return *std::min_element(found.begin(), found.end());
}

// The values of the row line [p, end): the pieces between separators
// (single quotes, commas and blanks), the empty ones dropped, into
// `values`; returns their bytes. The line is read sixteen bytes at a time,
// up to `readable`, at or after `end`: a bit marks each separator, and a
// value starts or ends where a byte's mark differs from the mark of the
// byte before it, the line taken to begin and end with separators.
template <class Values>
size_t splitrow(const char* p, const char* end, const char* readable, Values& values) {
  values.clear();
  size_t bytes = 0;
  const char* start = nullptr;  // of the value being read, if any
  uint32_t before = 1;          // the mark of the byte before the chunk
  for (const char* at = p; at < end; at += 16) {
    uint32_t marks;
    if (readable - at >= 16) {
      marks = separatorbits(at);
    } else {
      // The last bytes, copied where sixteen can be read; the bytes after
      // them are set, though their bits are dropped below.
      char last[16] = {};
      std::memcpy(last, at, static_cast<size_t>(end - at));
      marks = separatorbits(last);
    }
    // Bytes past the line are separators.
    if (end - at < 16) marks |= 0xffffu << (end - at) & 0xffffu;
    for (uint32_t change = (marks ^ (marks << 1 | before)) & 0xffffu; change != 0;
         change &= change - 1) {
      const char* const here = at + __builtin_ctz(change);
      if (!start) {
        start = here;
      } else {
        values.emplace_back(start, static_cast<size_t>(here - start));
        bytes += values.back().size();
        start = nullptr;
      }
    }
    before = marks >> 15;
  }
  if (start) {
    values.emplace_back(start, static_cast<size_t>(end - start));
    bytes += values.back().size();
  }
  return bytes;
}

// Whether the values of a row read like a schema line: `name(column`, type
// words, and a last value that ends with ")".
template <class Values>
bool schemalike(const Values& values) {
  const size_t n = values.size();
  return n >= 2 && n % 2 == 0 && values[n - 1].back() == ')' && values[0].front() != '(' &&
         values[0].find('(') != std::string_view::npos;
}

// The rows of a piece of a row block, and what the warnings need of them.
class rowpiece : public piecerows {
 public:
  // Reads the lines in [begin, end), which starts at a line start and ends
  // after a line feed or at the end of the input, up to and including the
  // empty line that ends the block. The first line is a row even when empty
  // if `firstisrow`.
  void read(const char* begin, const char* end, bool firstisrow, const table& t) {
    clear();
    blockends = false;
    schemarow = -1;
    notes.reset(t.getname().size());
    const char* p = begin;
    while (p < end) {
      const char* feed =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* text = feed ? feed : end;
      if (feed && text > p && text[-1] == '\r') --text;
      if (feed && text == p && !(firstisrow && p == begin)) {
        blockends = true;
        p = feed + 1;
        ++linefeeds;
        break;
      }
      addrow(p, text, end, t);
      p = feed ? feed + 1 : end;
      linefeeds += feed != nullptr;
    }
    stop = p;
    notes.addbytes(begin, stop, 0);
  }

  bool blockends = false;  // reading stopped after the empty line that ends the block
  long schemarow = -1;     // the first row that reads like a schema line, so counted
  valuenotes notes;        // of the values read, their lines counted from the piece's first as 0

 private:
  // Adds the row of the line text [p, end), which may be read on up to
  // `readable`.
  void addrow(const char* p, const char* end, const char* readable, const table& t) {
    add(t, values, splitrow(p, end, readable, values), linefeeds);
    if (schemarow < 0 && schemalike(values)) schemarow = linefeeds;
    notes.addrow(t.getsch(), values, linefeeds);
  }

  piecevalues values;  // of the line being read
};

}  // namespace

struct rowreader::buffers {
  std::vector<rowpiece> pieces;
  std::vector<const char*> starts;
  std::vector<std::string_view> values;
};

rowreader::rowreader(size_t threads, size_t piece) : kept(new buffers), piecebytes(piece) {
  // A piece a thread, in the window of input.
  kept->pieces.resize(windowpieces(piecebytes, threads));
}

rowreader::~rowreader() = default;

long readtable(input& in, table& t, size_t threads, size_t piece) {
  return rowreader(threads, piece).read(in, t);
}

long rowreader::read(input& in, table& t) {
  wrongrows wrong(t);
  valuenotes notes;
  notes.reset(t.getname().size());
  long schemarow = 0;
  // The row block's form: lines, each a row, up to an empty line.
  struct rowblock {
    input& in;
    table& t;
    wrongrows& wrong;
    valuenotes& notes;
    long& schemarow;
    std::vector<rowpiece>& pieces;
    std::vector<std::string_view>& values;
    size_t piecebytes;
    size_t block = 0;  // the bytes of the window up to the block's end (span())

    bool large(std::string_view text) {
      // A line longer than the window, and so a row: its values are added
      // where they stand in the input, not copied into a piece first.
      const bool feed = text.back() == '\n';
      const size_t length =
          text.size() - feed - (feed && text.size() > 1 && text.end()[-2] == '\r');
      splitrow(text.data(), text.data() + length, text.data() + text.size(), values);
      t.addlargerow(values);
      if (values.size() != t.getname().size())
        wrong.add(in.nextline(), values.size(), wrongrows::readas(values), in);
      if (schemarow == 0 && schemalike(values)) schemarow = in.nextline();
      notes.addrow(t.getsch(), values, in.nextline());
      notes.addbytes(text.data(), text.data() + length, in.nextline());
      in.take(text.data() + text.size(), feed);
      return true;
    }
    size_t span(std::string_view text, bool first) {
      // A table's first window is cut up to where its block ends, into as
      // many pieces as its rows fill, so that a small table is read on
      // every thread and no piece reads the next table's rows only to drop
      // them. Later windows are not looked through first: that costs more
      // than the rows of the next table that the pieces after the block's
      // end read, once a table. One piece stops at the block's end as it
      // reads.
      block = first && pieces.size() > 1 ? blockend(text, first, pieces.size(), piecebytes / 8)
                                         : text.size();
      return block;
    }
    bool cut(std::string_view text, size_t n, std::vector<const char*>& starts) const {
      const char* const end = text.data() + block;
      for (size_t k = 0; k <= n; ++k)
        starts.push_back(linestart(text.data(), text.data() + piecestart(block, n, k), end));
      return true;
    }
    void read(size_t k, const char* begin, const char* end, bool first, bool /*whole*/) {
      pieces[k].read(begin, end, first, t);
    }
    std::optional<size_t> used(std::string_view /*text*/, size_t count) const {
      // The pieces up to the one that ends the block.
      size_t used = 0;
      while (used < count && !pieces[used++].blockends) {
      }
      return used;
    }
    void take(const rowpiece& piece, long line) {
      if (schemarow == 0 && piece.schemarow >= 0) schemarow = line + piece.schemarow;
      notes.add(piece.notes, line);
    }
    bool ended(size_t used) const { return pieces[used - 1].blockends; }
  } form{in, t, wrong, notes, schemarow, kept->pieces, kept->values, piecebytes};
  readwindows(in, t, wrong, kept->pieces, kept->starts, piecebytes, form);
  wrong.finish(in);
  notes.warn(t, in);
  return schemarow;
}
