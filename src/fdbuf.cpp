/*
 * Connects a stream directly to a file descriptor, with no buffer but the single character that
 * underflow() reads ahead and xsgetn() hands out first. Reads and writes repeat until the request
 * is met, the input ends or an error comes. A failed read throws, while a failed write is kept in
 * writeerror and stops all later writes.
 */
#include "fdbuf.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

std::streamsize fdbuf::xsgetn(char* s, std::streamsize n) {
  std::streamsize got = 0;
  if (gptr() < egptr() && n > 0) {  // the character underflow() looked at
    *s = *gptr();
    gbump(1);
    got = 1;
  }
  while (got < n && !ended) {
    const ssize_t r = ::read(fd, s + got, static_cast<size_t>(n - got));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    if (r == 0) ended = true;
    got += r;
    bytesread.fetch_add(static_cast<uint64_t>(r), std::memory_order_relaxed);
  }
  return got;
}

fdbuf::int_type fdbuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // The get area is empty here, so xsgetn() reads from the descriptor and not from `one` itself.
  if (xsgetn(&one, 1) == 0) return traits_type::eof();
  setg(&one, &one, &one + 1);
  return traits_type::to_int_type(one);
}

std::streamsize fdbuf::xsputn(const char* s, std::streamsize n) {
  std::streamsize put = 0;
  while (put < n && writeerror == 0) {
    const ssize_t w = ::write(fd, s + put, static_cast<size_t>(n - put));
    if (w <= 0) {
      // An interrupted write is tried again; any other failure sets writeerror, which ends the
      // loop.
      if (w == 0 || errno != EINTR) writeerror = w == 0 ? EIO : errno;
      continue;
    }
    put += w;
  }
  return put;
}

fdbuf::int_type fdbuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}
