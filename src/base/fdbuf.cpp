#include "base/fdbuf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "base/budget.h"
#include "base/parallel.h"

namespace {

// Reads up to n bytes at `at` into s, until the file ends; the bytes read.
// Throws std::system_error for a failed read.
size_t readat(int fd, char* s, size_t n, off_t at) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, s + got, n - got, at + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw std::system_error(errno, std::generic_category());
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

}  // namespace

size_t fdbuf::readpieces(char* s, size_t n) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) throw std::system_error(errno, std::generic_category());
  const size_t pieces = std::min(readers, n / readerpiece);
  std::vector<size_t> got(pieces);
  inparallel(pieces, [&](size_t k) {
    const size_t begin = piecestart(n, pieces, k), end = piecestart(n, pieces, k + 1);
    got[k] = readat(fd, s + begin, end - begin, at + static_cast<off_t>(begin));
  });
  // A piece cut short by the end of the file ends what was read: the rest
  // read nothing, unless the file grew meanwhile, and is read again then.
  size_t read = 0;
  for (size_t k = 0; k < pieces; ++k) {
    read += got[k];
    if (read < piecestart(n, pieces, k + 1)) break;
  }
  if (::lseek(fd, at + static_cast<off_t>(read), SEEK_SET) < 0)
    throw std::system_error(errno, std::generic_category());
  return read;
}

std::streamsize fdbuf::xsgetn(char* s, std::streamsize n) {
  std::streamsize got = 0;
  if (gptr() < egptr() && n > 0) {  // the character underflow() looked at
    *s = *gptr();
    gbump(1);
    got = 1;
  }
  if (readers > 1 && !ended && static_cast<size_t>(n - got) >= 2 * readerpiece) {
    const auto want = static_cast<size_t>(n - got);
    const size_t read = readpieces(s + got, want);
    got += static_cast<std::streamsize>(read);
    bytesread.fetch_add(read, std::memory_order_relaxed);
    ended = read < want;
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
  if (xsgetn(&one, 1) == 0) return traits_type::eof();
  setg(&one, &one, &one + 1);
  return traits_type::to_int_type(one);
}

namespace {

// Writes smaller than this are gathered into the buffer.
constexpr size_t gathering = leastbuffer;

// The bytes written between starts of the writing to disk, for writeback().
constexpr uint64_t writebackstep = uint64_t{16} << 20;

}  // namespace

bool fdbuf::writeall(const char* s, size_t n) {
  size_t put = 0;
  while (put < n && writeerror == 0) {
    const ssize_t w = ::write(fd, s + put, n - put);
    if (w <= 0) {
      if (w == 0 || errno != EINTR) writeerror = w == 0 ? EIO : errno;
      continue;
    }
    put += static_cast<size_t>(w);
  }
  byteswritten += put;
  if (writingback && byteswritten - sentback >= writebackstep) {
    // Only started: a file system that has no use for it ignores it, and
    // a failure shows at the rename or not at all.
    const uint64_t upto = byteswritten / writebackstep * writebackstep;
    (void)sync_file_range(fd, static_cast<off_t>(sentback), static_cast<off_t>(upto - sentback),
                          SYNC_FILE_RANGE_WRITE);
    sentback = upto;
  }
  return put == n;
}

std::streamsize fdbuf::xsputn(const char* s, std::streamsize n) {
  const auto size = static_cast<size_t>(n);
  if (writeerror != 0) return 0;
  // With 65000 bytes gathered, a block of 1000 would pass 65536, so the gathered bytes go out
  // first. A block of 65536 or more also empties `gathered` here, so its direct write below cannot
  // overtake earlier bytes.
  if (gathered.size() + size > gathering && sync() != 0) return 0;
  if (size >= gathering) return writeall(s, size) ? n : 0;
  gathered.reserve(gathering);
  gathered.insert(gathered.end(), s, s + size);
  return n;
}

int fdbuf::sync() {
  if (gathered.empty()) return writeerror == 0 ? 0 : -1;
  const bool done = writeall(gathered.data(), gathered.size());
  gathered.clear();
  return done ? 0 : -1;
}

bool fdbuf::canrepeat(uint64_t from) {
  sync();
  struct stat st;
  const off_t end = lseek(fd, 0, SEEK_CUR);
  return (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
         end >= 0 && static_cast<uint64_t>(end) >= byteswritten - from;
}

void fdbuf::repeat(uint64_t from) {
  if (sync() != 0) return;
  const uint64_t size = byteswritten - from;
  off_t at = lseek(fd, 0, SEEK_CUR) - static_cast<off_t>(size);
  uint64_t done = 0;
  // The kernel copies within the file where it can.
  while (done < size && writeerror == 0) {
    const ssize_t n = copy_file_range(fd, &at, fd, nullptr, size - done, 0);
    if (n > 0) {
      done += static_cast<uint64_t>(n);
      byteswritten += static_cast<uint64_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (done == 0 && (n == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                             errno == EOPNOTSUPP || errno == EBADF)) {
      break;
    } else {
      writeerror = n == 0 ? EIO : errno;
    }
  }
  if (done == size || writeerror != 0) return;
  // Else the bytes are read back a piece at a time.
  const size_t piecesize = mostbuffer;
  const std::unique_ptr<char[]> piece(new char[piecesize]);
  while (done < size && writeerror == 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, piecesize));
    const ssize_t n = pread(fd, piece.get(), want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      writeerror = n == 0 ? EIO : errno;
      break;
    }
    at += n;
    done += static_cast<uint64_t>(xsputn(piece.get(), n));
  }
}

fdbuf::int_type fdbuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}
