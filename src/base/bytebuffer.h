#ifndef NATJOIN_BASE_BYTEBUFFER_H
#define NATJOIN_BASE_BYTEBUFFER_H

// Buffers of bytes on their way to a stream: one that hands them over in
// large writes, and one that collects them in memory.

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string_view>

#include "base/parallel.h"

// Collects text for a stream and hands it over in large writes.
class outbuffer {
 public:
  explicit outbuffer(std::ostream& out) : out(out), buf(new char[capacity]) {}

  void put(char c) {
    if (used == capacity) makeroom();
    buf[used++] = c;
  }
  void put(std::string_view text) {
    if (text.size() > capacity - used) {
      makeroom();
      if (text.size() > capacity) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return;
      }
    }
    std::memcpy(buf.get() + used, text.data(), text.size());
    used += text.size();
  }
  // Writes what is collected to the stream; stream errors are left on it.
  void flush() {
    out.write(buf.get(), static_cast<std::streamsize>(used));
    used = 0;
  }

 private:
  // Writes what is collected, and grows a full buffer from 256 bytes up to
  // 256 KiB, so that a small block costs little.
  void makeroom() {
    flush();
    if (capacity < (size_t{1} << 18)) {
      capacity *= 4;
      buf.reset(new char[capacity]);
    }
  }

  size_t capacity = 256;
  std::ostream& out;
  std::unique_ptr<char[]> buf;
  size_t used = 0;
};

// Text collected in memory, with the puts of outbuffer; clear() keeps the
// memory for the next text. Threads fill buffers side by side, each on
// cache lines of its own.
class alignas(cacheline) textbuffer {
 public:
  void put(char c) {
    if (used == capacity) grow(1);
    buf[used++] = c;
  }
  void put(std::string_view v) {
    // An empty buffer has no memory to copy nothing into.
    if (!v.empty()) std::memcpy(extend(v.size()), v.data(), v.size());
  }
  // Room for n more bytes at the end of the text, for the caller to write.
  char* extend(size_t n) {
    char* const at = room(n);
    used += n;
    return at;
  }
  // Room for up to n more bytes at the end of the text, for the caller to
  // write into; commit(k) then makes the first k of them text.
  char* room(size_t n) {
    if (n > capacity - used) grow(n);
    return buf.get() + used;
  }
  void commit(size_t n) { used += n; }
  void clear() { used = 0; }
  std::string_view text() const { return {buf.get(), used}; }

 private:
  void grow(size_t more) {
    capacity = std::max(2 * capacity, std::max(used + more, size_t{256}));
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (used > 0) std::memcpy(bigger.get(), buf.get(), used);
    buf = std::move(bigger);
  }

  std::unique_ptr<char[]> buf;
  size_t used = 0, capacity = 0;
};

#endif
