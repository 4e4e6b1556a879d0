#ifndef NATJOIN_ROWS_CANONICALORDER_H
#define NATJOIN_ROWS_CANONICALORDER_H

// The canonical order of rows, for any list of rows that offers count() and
// at(i), row i as a small value with size(), operator[](j) (a
// std::string_view) and prefetch() (a hint that the row is needed soon).
//
// Rows order value by value, bytes as unsigned values, a proper prefix
// first, and a row that is a proper prefix of another first. The sort never
// compares two rows: it reads each row as a string of order words, 64-bit
// numbers that compare as the rows do, sorts by the first word and takes
// the next word only of rows whose words so far tie. A row is so read only
// as far as it takes to tell it from the others.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/bigvector.h"
#include "base/parallel.h"
#include "base/record.h"

// Negative, zero or positive as row a orders before, equal to or after row
// b (for two stored rows, record.h has its own).
template <class Row>
int comparerows(const Row& a, const Row& b) {
  const size_t wa = a.size(), wb = b.size();
  for (size_t j = 0; j < wa && j < wb; ++j) {
    if (int c = comparevalues(a[j], b[j]); c != 0) return c;
  }
  return wa < wb ? -1 : wa > wb ? 1 : 0;
}

// Whether two rows of a table have the same values in its `width` columns.
inline bool samecut(rowref a, rowref b, size_t width) {
  return a.size() >= width && b.size() >= width &&
         comparerows(cutrow{a, width}, cutrow{b, width}) == 0;
}

// Whether row r, right after `before` in a table's canonical order, is that
// row again once both are cut to the table's `width` columns: only a row
// longer than the columns can be, `before` being its prefix.
inline bool repeatscut(rowref before, rowref r, size_t width) {
  return r.size() > width && samecut(before, r, width);
}

// How many rows a pass that does much work on each asks for at once, in a
// loop that does nothing else, before it works on them: their first two
// cache lines fill about the first-level cache. Asked for between the work
// on rows, a few rows ahead, far fewer fetches are in flight at once.
constexpr size_t fetchwindow = 256;

// A place in a row's string of order words: the value and the byte within
// it where the next word starts; ordercursor{} is the row's start.
struct ordercursor {
  uint32_t value, offset;
};

// The order word of `r` at `at`, and `at` moved past it. A value gives one
// word per 7 bytes, at least one: the bytes in the high 7 bytes of the
// word, zero-padded, and in the low byte 1 plus the number of bytes when
// the value ends within the word, else 9. The end of the row is the word 0.
// So words compare as the bytes do, a value that ends before another
// continues orders first, and a row that ends before another orders first.
template <class Row>
uint64_t orderword(const Row& r, ordercursor& at) {
  if (at.value >= r.size()) return 0;
  const std::string_view v = r[at.value];
  const size_t n = std::min<size_t>(7, v.size() - at.offset);
  uint64_t word = 0;
  if (v.size() - at.offset >= 8) {
    std::memcpy(&word, v.data() + at.offset, 8);
    word = __builtin_bswap64(word) & ~uint64_t{0xff};
  } else {
    for (size_t i = 0; i < n; ++i)
      word |= uint64_t{static_cast<unsigned char>(v[at.offset + i])} << (56 - 8 * i);
  }
  if (at.offset + 7 < v.size()) {
    at.offset += 7;
    return word | 9;
  }
  ++at.value;
  at.offset = 0;
  return word | (n + 1);
}

// Where the word after `word`, read at `at`, starts: the word tells whether
// its value goes on past it.
inline ordercursor afterword(ordercursor at, uint64_t word) {
  return (word & 0xff) == 9 ? ordercursor{at.value, at.offset + 7} : ordercursor{at.value + 1, 0};
}

// The number of leading bytes a and b share.
inline size_t commonprefix(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    // The first byte in memory is the lowest of a little-endian word.
    if (x != y) return i + static_cast<size_t>(__builtin_ctzll(x ^ y)) / 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// How far rows that tie so far, all at cursor `at`, can move on at once:
// the whole words of the current value that every row continues past and
// all share. Gives up, with 0, as soon as that is less than two words.
template <class Entries>
size_t sharedwords(const Entries& e, size_t begin, size_t end, ordercursor at) {
  const auto rest = [&](size_t k) -> std::string_view {
    const auto& r = e[k].r;
    return at.value < r.size() ? r[at.value].substr(at.offset) : std::string_view();
  };
  const std::string_view first = rest(begin);
  size_t shared = first.size();
  for (size_t k = begin + 1; k < end && shared > 14; ++k)
    shared = std::min(shared, commonprefix(first, rest(k)));
  return shared > 14 ? (shared - 1) / 7 * 7 : 0;
}

// What a sort tells the progress line as it goes: each(k) for k more of
// its rows on the way, about as far as the sort's work on them goes: an
// eighth as they are read for their first words, half as the buckets of
// those words are sorted, all of it at most. Nothing where no `each` is
// given. Called on the sort's threads.
struct sortcount {
  std::function<void(size_t)> each;
  void operator()(size_t k) const {
    if (each && k > 0) each(k);
  }
  // Rows read between counts, and their share of a count.
  static constexpr size_t reads = size_t{1} << 16;
  void read(size_t rows) const { operator()(rows / 8); }
};

// Sorts a..a+n-1 by their `word` members, given that the bytes of the
// words above `shift` + 8 bits are all equal: a radix sort on the byte at
// `shift`, then on the next byte within each bucket, down to the low byte;
// small ranges go to std::sort. Only the buckets from the lowest byte seen
// to the highest are gone through: where a byte takes few values, as
// digits do, most of the 256 are empty. Where `counted` is given, half of
// each bucket of the first byte that tells the words apart is counted as
// that bucket is sorted.
template <class Entry>
void sortbyword(Entry* a, size_t n, int shift = 56, const sortcount* counted = nullptr) {
  while (n >= 64) {
    const auto byte = [shift](const Entry& e) { return (e.word >> shift) & 0xff; };
    size_t count[256] = {};
    size_t low = 255, high = 0;
    for (size_t i = 0; i < n; ++i) {
      const size_t b = byte(a[i]);
      ++count[b];
      low = std::min(low, b);
      high = std::max(high, b);
    }
    if (low < high) {
      size_t start[257], next[256];
      start[low] = 0;
      for (size_t b = low; b <= high; ++b) start[b + 1] = start[b] + count[b];
      std::copy(start + low, start + high + 1, next + low);
      // Each element goes to the next free place of its bucket; the one
      // found there moves on in its turn.
      for (size_t b = low; b <= high; ++b) {
        while (next[b] < start[b + 1]) {
          Entry e = a[next[b]];
          for (size_t d = byte(e); d != b; d = byte(e)) std::swap(e, a[next[d]++]);
          a[next[b]++] = e;
        }
      }
      for (size_t b = low; b <= high; ++b) {
        if (shift > 0) sortbyword(a + start[b], count[b], shift - 8);
        if (counted) (*counted)(count[b] / 2);
      }
      return;
    }
    if (shift == 0) {  // all words equal
      if (counted) (*counted)(n / 2);
      return;
    }
    shift -= 8;
  }
  std::sort(a, a + n, [](const Entry& x, const Entry& y) { return x.word < y.word; });
  if (counted) (*counted)(n / 2);
}

// Rows that tie on their words so far, up to this many, are compared
// whole rather than by their next words.
constexpr size_t smallties = 8;

// The keys a thread gathers for a range before it puts them in the range's
// room (sortbyranges).
constexpr size_t keybatch = 256;

// Puts the lists one after another into `all`, each copied by a thread of
// its own.
template <class Row>
void concatenate(const std::vector<bigvector<Row>>& lists, bigvector<Row>& all) {
  std::vector<size_t> start(lists.size() + 1, 0);
  for (size_t k = 0; k < lists.size(); ++k) start[k + 1] = start[k] + lists[k].size();
  all.resize(start.back());
  inparallel(lists.size(), [&](size_t k) {
    std::copy(lists[k].begin(), lists[k].end(), all.begin() + static_cast<long>(start[k]));
  });
}

// A row and its first order word, which puts it in order before most
// others without reading it.
template <class Row>
struct wordrow {
  uint64_t first;
  Row r;
};

// Whether a orders before b.
template <class Row>
bool below(const wordrow<Row>& a, const wordrow<Row>& b) {
  return a.first != b.first ? a.first < b.first : comparerows(a.r, b.r) < 0;
}

// A row and one of its order words: the sort knows which.
template <class Row>
struct keyedrow {
  uint64_t word;
  Row r;
};

// The row keyed by its first order word.
template <class Row>
keyedrow<Row> keyrow(Row r) {
  ordercursor at{};
  return {orderword(r, at), r};
}

// Puts the rows keyed at keyed[0 .. n-1] in canonical order, one of each
// run of equal rows, and calls put(e) for each in that order: e.r is the
// row and, for an Entry with one, e.first its first order word.
template <class Entry, class Put>
void sortkeyed(Entry* keyed, size_t n, Put put, const sortcount* counted = nullptr) {
  // Ranges of rows whose words so far tie, to be put in order by their next
  // words. A range whose rows tie on the word 0 has ended: its rows are
  // equal, and all but the first are dropped. Rows that tie have read the
  // same words, so the rows of a range share the place their words were
  // read at.
  struct range {
    size_t begin, end;
    size_t depth;  // the words its rows have tied on
    ordercursor at;
  };
  std::vector<range> pending{{0, n, 0, {}}};
  std::vector<bool> dropped(n, false);
  const auto byword = [](const Entry& a, const Entry& b) { return a.word < b.word; };
  while (!pending.empty()) {
    const range whole = pending.back();
    pending.pop_back();
    Entry* const first = keyed + whole.begin;
    // The first sort, of all the rows, is the one counted.
    const sortcount* const counting = std::exchange(counted, nullptr);
    if (!std::is_sorted(first, keyed + whole.end, byword))
      sortbyword(first, whole.end - whole.begin, 56, counting);
    // The rows that tie are read further: fetched a window at a time,
    // ahead of the groups in it.
    size_t fetched = whole.begin;  // the end of the rows asked for
    const auto ties = [&](size_t k) {
      return (k > whole.begin && keyed[k - 1].word == keyed[k].word) ||
             (k + 1 < whole.end && keyed[k + 1].word == keyed[k].word);
    };
    for (size_t start = whole.begin, stop; start < whole.end; start = stop) {
      if (start >= fetched) {
        fetched = std::min(whole.end, start + fetchwindow);
        for (size_t k = start; k < fetched; ++k)
          if (ties(k)) keyed[k].r.prefetch();
      }
      for (stop = start + 1; stop < whole.end && keyed[stop].word == keyed[start].word; ++stop) {
      }
      if (stop - start == 1) continue;
      if (stop - start <= smallties && keyed[start].word != 0) {
        // A few rows, most often copies of one row: compared whole, once.
        const auto below = [](const Entry& a, const Entry& b) { return comparerows(a.r, b.r) < 0; };
        std::sort(keyed + start, keyed + stop, below);
        for (size_t k = start + 1; k < stop; ++k)
          dropped[k] = comparerows(keyed[k - 1].r, keyed[k].r) == 0;
        continue;
      }
      if (keyed[start].word == 0) {
        std::fill(dropped.begin() + static_cast<long>(start) + 1,
                  dropped.begin() + static_cast<long>(stop), true);
        continue;
      }
      // Rows that tie again and again may share a long run of bytes.
      ordercursor next = afterword(whole.at, keyed[start].word);
      if (whole.depth >= 2)
        next.offset += static_cast<uint32_t>(sharedwords(keyed, start, stop, next));
      for (size_t k = start; k < stop; ++k) {
        if (k + prefetchdistance < stop) keyed[k + prefetchdistance].r.prefetch();
        ordercursor at = next;
        keyed[k].word = orderword(keyed[k].r, at);
      }
      pending.push_back({start, stop, whole.depth + 1, next});
    }
  }

  for (size_t k = 0; k < n; ++k)
    if (!dropped[k]) put(keyed[k]);
}

// Puts the rows at begin .. end-1 of `rows` in canonical order, one of each
// run of equal rows, and calls put(e) for each in that order: e.r is the
// row and, `withfirst`, e.first its first order word, kept only then.
template <bool withfirst, class Rows, class Put>
void sortpiece(const Rows& rows, size_t begin, size_t end, Put put,
               const sortcount* counted = nullptr) {
  using row_t = decltype(rows.at(0));
  struct keyedfirst : keyedrow<row_t> {
    uint64_t first;
  };
  using entry = std::conditional_t<withfirst, keyedfirst, keyedrow<row_t>>;
  bigvector<entry> keyed;
  keyed.reserve(end - begin);
  for (size_t k = begin; k < end; ++k) {
    if (k + prefetchdistance < end) rows.at(k + prefetchdistance).prefetch();
    const keyedrow<row_t> e = keyrow(rows.at(k));
    if constexpr (withfirst)
      keyed.push_back({e, e.word});
    else
      keyed.push_back(e);
    if (counted && (k - begin + 1) % sortcount::reads == 0) counted->read(sortcount::reads);
  }
  sortkeyed(keyed.data(), keyed.size(), put, counted);
}

// Merges lists of rows, each in canonical order without duplicates, into
// one, keeping one of each run of equal rows. Only rows from `from` up to
// (not including) `to` are taken: each list's rows that order before
// `from`, if given, are passed over, and so on.
template <class Row>
void mergepieces(const std::vector<bigvector<wordrow<Row>>>& lists, const wordrow<Row>* from,
                 const wordrow<Row>* to, bigvector<Row>& out) {
  std::vector<std::pair<size_t, size_t>> at;  // per list: next and end
  for (const auto& l : lists) {
    const auto first = from ? std::lower_bound(l.begin(), l.end(), *from, below<Row>) : l.begin();
    const auto last = to ? std::lower_bound(first, l.end(), *to, below<Row>) : l.end();
    at.push_back({static_cast<size_t>(first - l.begin()), static_cast<size_t>(last - l.begin())});
  }
  const wordrow<Row>* last = nullptr;  // the row given last
  for (;;) {
    size_t best = lists.size();
    for (size_t i = 0; i < lists.size(); ++i) {
      if (at[i].first == at[i].second) continue;
      if (best == lists.size() || below(lists[i][at[i].first], lists[best][at[best].first]))
        best = i;
    }
    if (best == lists.size()) return;
    const wordrow<Row>& r = lists[best][at[best].first++];
    if (!last || below(*last, r)) out.push_back(r.r);
    last = &r;
  }
}

// Puts the rows in canonical order into `order`, as canonicalorder() does,
// on `threads` threads, each sorting the rows whose first order words fall
// in a range of its own, so that nothing is merged; the ranges are cut at
// first words of a sample of the rows. False, `order` untouched, when the
// sample shows a range more than twice its share, as when most rows share
// their first word.
//
// Each row is keyed once: each thread keys the rows of a piece and puts the
// keys into their range's room, a batch at a time, where the sample says
// the range's rows go. Should a range pass its room all the same, the rows
// are keyed again, counted first.
template <class Rows, class Row>
bool sortbyranges(const Rows& rows, size_t threads, bigvector<Row>& order,
                  const sortcount* counted = nullptr) {
  using row_t = Row;
  const size_t n = rows.count();
  const auto firstword = [&](size_t i) { return keyrow(rows.at(i)).word; };
  // A range's share of a sample of s rows strays by about 1 / (2 sqrt(s))
  // of the rows from its share of them all, and the stage lasts as long as
  // its largest range: 4,096 rows a range keep that within a percent.
  const size_t samples = std::min(n, 4096 * threads);
  std::vector<uint64_t> sample(samples);
  // Rows far apart, each a miss of the cache: read on the threads.
  inparallel(threads, [&](size_t k) {
    for (size_t i = piecestart(samples, threads, k); i < piecestart(samples, threads, k + 1); ++i)
      sample[i] = firstword(piecestart(n, samples, i));
  });
  std::sort(sample.begin(), sample.end());
  // Range r holds the words from bounds[r - 1] up to bounds[r].
  std::vector<uint64_t> bounds;
  for (size_t r = 1; r < threads; ++r) bounds.push_back(sample[piecestart(samples, threads, r)]);
  std::vector<size_t> insample(threads);  // the sampled rows of each range
  for (size_t r = 0; r < threads; ++r) {
    const auto from =
        r == 0 ? sample.begin() : std::lower_bound(sample.begin(), sample.end(), bounds[r - 1]);
    const auto to =
        r + 1 == threads ? sample.end() : std::lower_bound(sample.begin(), sample.end(), bounds[r]);
    insample[r] = static_cast<size_t>(to - from);
    if (insample[r] > 2 * samples / threads) return false;
  }
  const auto rangeof = [&](uint64_t word) {
    return static_cast<size_t>(std::upper_bound(bounds.begin(), bounds.end(), word) -
                               bounds.begin());
  };

  // Calls use(key, range) for each row of piece k, keyed, counting the
  // read as the rows' reads if `counting`.
  const auto eachrow = [&](size_t k, bool counting, auto use) {
    const size_t begin = piecestart(n, threads, k), end = piecestart(n, threads, k + 1);
    for (size_t i = begin; i < end; ++i) {
      if (i + prefetchdistance < end) rows.at(i + prefetchdistance).prefetch();
      const keyedrow<row_t> e = keyrow(rows.at(i));
      use(e, rangeof(e.word));
      if (counting && counted && (i - begin + 1) % sortcount::reads == 0)
        counted->read(sortcount::reads);
    }
  };
  // Ranges 2i and 2i + 1 share a room, the first filling it from its start
  // up, the second from its end down, so that either may take more than
  // the sample gives it. The rooms are as large as the sample says their
  // rows are, with a sixteenth more to spare; a single room holds every row.
  struct keyroom {
    std::mutex lock;
    size_t up, down;  // the ends of the keys put from below and from above
  };
  const size_t rooms = (threads + 1) / 2;
  std::vector<size_t> roomstart(rooms + 1, 0);
  for (size_t i = 0; i < rooms; ++i) {
    size_t expected = 0;
    for (size_t r = 2 * i; r < std::min(threads, 2 * i + 2); ++r)
      expected += n / samples * insample[r] + n % samples * insample[r] / samples;
    roomstart[i + 1] =
        rooms == 1 ? n : roomstart[i] + expected + expected / 16 + threads * keybatch;
  }
  bigvector<keyedrow<row_t>> keyed(roomstart[rooms]);  // its pages first touched on the threads
  std::vector<keyroom> room(rooms);
  for (size_t i = 0; i < rooms; ++i) {
    room[i].up = roomstart[i];
    room[i].down = roomstart[i + 1];
  }
  std::atomic<bool> overflowed{false};
  inparallel(threads, [&](size_t k) {
    std::vector<std::vector<keyedrow<row_t>>> batches(threads);
    for (auto& batch : batches) batch.reserve(keybatch);
    const auto put = [&](size_t r) {
      std::vector<keyedrow<row_t>>& batch = batches[r];
      keyroom& in = room[r / 2];
      size_t at;
      {
        std::lock_guard<std::mutex> hold(in.lock);
        if (in.down - in.up < batch.size()) {
          overflowed = true;
          batch.clear();
          return;
        }
        at = r % 2 == 0 ? std::exchange(in.up, in.up + batch.size()) : (in.down -= batch.size());
      }
      std::copy(batch.begin(), batch.end(), keyed.begin() + static_cast<long>(at));
      batch.clear();
    };
    eachrow(k, true, [&](const keyedrow<row_t>& e, size_t r) {
      batches[r].push_back(e);
      if (batches[r].size() == keybatch) put(r);
    });
    for (size_t r = 0; r < threads; ++r)
      if (!batches[r].empty()) put(r);
  });
  // Range r's keys, at keyed[keysat[r] ..].
  std::vector<size_t> keysat(threads), keys(threads);
  for (size_t r = 0; r < threads; ++r) {
    const keyroom& in = room[r / 2];
    keysat[r] = r % 2 == 0 ? roomstart[r / 2] : in.down;
    keys[r] = r % 2 == 0 ? in.up - roomstart[r / 2] : roomstart[r / 2 + 1] - in.down;
  }
  room.clear();
  if (overflowed) {
    // Each thread counts the rows of its piece in each range, then keys
    // them again and puts each key where that range's keys go. The rows
    // were counted as read already.
    std::vector<std::vector<size_t>> at(threads);
    inparallel(threads, [&](size_t k) {
      std::vector<size_t> count(threads, 0);
      eachrow(k, false, [&](const keyedrow<row_t>&, size_t r) { ++count[r]; });
      at[k] = std::move(count);
    });
    for (size_t r = 0, next = 0; r < threads; ++r) {
      keysat[r] = next;
      for (size_t k = 0; k < threads; ++k) next += std::exchange(at[k][r], next);
      keys[r] = next - keysat[r];
    }
    keyed = bigvector<keyedrow<row_t>>();  // its memory let go before more is taken
    keyed = bigvector<keyedrow<row_t>>(n);
    inparallel(threads, [&](size_t k) {
      std::vector<size_t> next = std::move(at[k]);
      eachrow(k, false, [&](const keyedrow<row_t>& e, size_t r) { keyed[next[r]++] = e; });
    });
  }
  std::vector<size_t> orderstart(threads + 1, 0);
  for (size_t r = 0; r < threads; ++r) orderstart[r + 1] = orderstart[r] + keys[r];
  order.resize(n);
  std::vector<size_t> rangeend(threads);
  inparallel(threads, [&](size_t r) {
    row_t* next = order.data() + orderstart[r];
    sortkeyed(
        keyed.data() + keysat[r], keys[r], [&](const auto& e) { *next++ = e.r; }, counted);
    rangeend[r] = static_cast<size_t>(next - order.data());
  });
  size_t end = rangeend[0];
  for (size_t r = 1; r < threads; ++r) {
    if (end != orderstart[r])
      std::move(order.begin() + static_cast<long>(orderstart[r]),
                order.begin() + static_cast<long>(rangeend[r]),
                order.begin() + static_cast<long>(end));
    end += rangeend[r] - orderstart[r];
  }
  order.resize(end);
  return true;
}

// Whether the rows, as given by at(), are in canonical order, each before
// the next: one comparison per row, on up to `threads` threads, a piece
// each, all of them stopping at the first row out of order.
template <class Rows>
bool incanonicalorder(const Rows& rows, size_t threads) {
  const size_t n = rows.count();
  threads = threadsfor(n, threads);
  std::atomic<bool> ordered{true};
  inparallel(threads, [&](size_t k) {
    const size_t end = piecestart(n, threads, k + 1);
    for (size_t i = std::max<size_t>(1, piecestart(n, threads, k)); i < end; ++i) {
      if (i + prefetchdistance < end) rows.at(i + prefetchdistance).prefetch();
      if (comparerows(rows.at(i - 1), rows.at(i)) >= 0 ||
          (i % 1024 == 0 && !ordered.load(std::memory_order_relaxed))) {
        ordered = false;
        return;
      }
    }
  });
  return ordered;
}

// Puts the rows, as given by at(), in canonical order, one of each run of
// equal rows, into `order`, in its memory where it has room: it may be the
// very list the rows are read from, as every row is read before any is
// written. False, `order` untouched, when they are in that order already,
// which costs one comparison per row to find out (incanonicalorder). With
// more than one thread, each sorts the rows of a range of first words
// (sortbyranges) or, where a few first words hold most rows, each sorts a
// piece of the rows and each merges the pieces' rows between two of the
// rows they hold.
template <class Rows, class Row>
bool canonicalorder(const Rows& rows, size_t threads, bigvector<Row>& order,
                    const sortcount* counted = nullptr) {
  using row_t = Row;
  const size_t n = rows.count();
  if (incanonicalorder(rows, threads)) return false;
  threads = threadsfor(n, threads);
  if (threads == 1) {
    // The rows are keyed, and so read, before the first is put.
    order.resize(n);
    size_t put = 0;
    sortpiece<false>(
        rows, 0, n, [&](const auto& e) { order[put++] = e.r; }, counted);
    order.resize(put);
    return true;
  }
  if (sortbyranges(rows, threads, order, counted)) return true;

  std::vector<bigvector<wordrow<row_t>>> pieces(threads);
  inparallel(threads, [&](size_t k) {
    const size_t begin = piecestart(n, threads, k), end = piecestart(n, threads, k + 1);
    bigvector<wordrow<row_t>> piece;
    piece.reserve(end - begin);
    sortpiece<true>(
        rows, begin, end,
        [&](const auto& e) {
          piece.push_back({e.first, e.r});
        },
        counted);
    pieces[k] = std::move(piece);
  });
  // The bounds between the merged parts: rows of the largest piece at even
  // steps.
  const auto& largest =
      *std::max_element(pieces.begin(), pieces.end(),
                        [](const auto& a, const auto& b) { return a.size() < b.size(); });
  std::vector<wordrow<row_t>> bounds;
  if (largest.size() >= threads)
    for (size_t k = 1; k < threads; ++k)
      bounds.push_back(largest[piecestart(largest.size(), threads, k)]);
  std::vector<bigvector<row_t>> parts(bounds.size() + 1);
  inparallel(parts.size(), [&](size_t k) {
    bigvector<row_t> part;
    mergepieces(pieces, k == 0 ? nullptr : &bounds[k - 1],
                k == bounds.size() ? nullptr : &bounds[k], part);
    parts[k] = std::move(part);
  });
  pieces.clear();
  concatenate(parts, order);
  return true;
}

// The rows in canonical order, as canonicalorder() above puts them, in
// memory of their own; nothing when they are in that order already.
template <class Rows>
auto canonicalorder(const Rows& rows, size_t threads = 1)
    -> std::optional<bigvector<decltype(rows.at(0))>> {
  bigvector<decltype(rows.at(0))> order;
  if (!canonicalorder(rows, threads, order)) return std::nullopt;
  return order;
}

#endif
