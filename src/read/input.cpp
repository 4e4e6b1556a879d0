#include "read/input.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

bool input::fill(size_t size) {
  const size_t kept = static_cast<size_t>(limit - next);
  if (ended) return kept > 0;
  // A block grown past the largest window for a long line is let go once
  // the line is read.
  size = std::max({size, kept + leastread, blocksize > readingwindow ? size_t{0} : blocksize});
  if (kept > 0 && next != block.get()) std::memmove(block.get(), next, kept);
  if (size != blocksize) {
    // realloc() moves a large block's pages rather than copying them, so a
    // long line is held once as the block grows.
    char* resized = static_cast<char*>(std::realloc(block.get(), size));
    if (resized == nullptr) throw std::bad_alloc();
    block.release();
    block.reset(resized);
    blocksize = size;
  }
  const bool first = limit == nullptr;
  const auto wanted = static_cast<std::streamsize>(blocksize - kept);
  const std::streamsize n = buf.sgetn(block.get() + kept, wanted);
  next = block.get();
  limit = next + kept + (n > 0 ? n : 0);
  if (crlines) std::replace(block.get() + kept, block.get() + (limit - next), '\r', '\n');
  if (first && limit - next >= 3 && std::memcmp(next, "\xEF\xBB\xBF", 3) == 0) {
    next += 3;
    marked = true;
  }
  // sgetn() comes back short only at the end, which a terminal signals
  // once: reading on would wait for another.
  ended = n < wanted;
  return next < limit;
}

bool input::crlineends(size_t look) {
  if (static_cast<size_t>(limit - next) < look) fill(look);
  const size_t n = std::min(look, static_cast<size_t>(limit - next));
  if (std::memchr(next, '\n', n) || !std::memchr(next, '\r', n)) return false;
  crlines = true;
  char* const at = block.get() + (next - block.get());
  std::replace(at, at + (limit - next), '\r', '\n');
  return true;
}

std::string_view input::peeklines(size_t want) {
  // The stream is read again when less than half the characters asked for
  // are at hand: those kept are then moved no more often than as many again
  // are read, and a reader that takes a small table's lines at a time does
  // not move a whole window for every one.
  if (static_cast<size_t>(limit - next) <= want / 2) fill(want);
  if (static_cast<size_t>(limit - next) <= want && ended)
    return std::string_view(next, static_cast<size_t>(limit - next));
  // The last line feed among the first `want` characters, else the first
  // after them.
  const size_t among = std::min(want, static_cast<size_t>(limit - next));
  const void* feed = memrchr(next, '\n', among);
  for (size_t from = among; !feed;) {
    feed = std::memchr(next + from, '\n', static_cast<size_t>(limit - next) - from);
    if (feed) break;
    if (ended) return std::string_view(next, static_cast<size_t>(limit - next));
    from = static_cast<size_t>(limit - next);  // looked at so far
    // Room for twice the line so far: the block grows with the line, not
    // by doubling itself for every long line that does not fit it.
    fill(2 * from);
  }
  const char* end = static_cast<const char*>(feed) + 1;
  return std::string_view(next, static_cast<size_t>(end - next));
}

void input::take(const char* upto, long linefeeds) {
  if (upto == next) return;
  // A character after a line feed starts the next line.
  line_ += linefeeds + (last == '\n') - (upto[-1] == '\n');
  last = static_cast<unsigned char>(upto[-1]);
  next = upto;
}

int input::getskip() {
  int c;
  do c = get();
  while (iswhitespace(c));
  return c;
}
