#ifndef NATJOIN_BASE_FDBUF_H
#define NATJOIN_BASE_FDBUF_H

#include <atomic>
#include <cstdint>
#include <streambuf>
#include <vector>

// A stream buffer over an open file descriptor, which it does not own.
//
// Reading: sgetn() reads until it has what was asked or the file ends, so a
// short count means the end; the end is taken once, so a terminal needs one
// end-of-file, and nothing is read after it. A read error throws
// std::system_error with its errno.
//
// Writing: what sputn() is given goes to write(), retried until all of it
// is written; writes smaller than 64 KiB are gathered first and go
// together, when the next would not fit, and at pubsync() (a stream's
// flush()), which the writer must call last. A write error makes sputn()
// or pubsync() fail, so the stream sets badbit, and keeps the errno for
// error(). The writers hold their own buffers: this one is for the many
// small blocks of a chain of many tables, a system call each otherwise.
class fdbuf : public std::streambuf {
 public:
  explicit fdbuf(int fd) : fd(fd) {}

  // The errno of the first failed write, or 0.
  int error() const { return writeerror; }
  // The bytes written so far, gathered ones too.
  uint64_t written() const { return byteswritten + gathered.size(); }
  // Whether the bytes written from the `from`th on can be read back: the
  // file is a regular file, open for reading too, that holds them (not a
  // pipe, a terminal or a file open for writing only).
  bool canrepeat(uint64_t from);
  // Writes once more the bytes written from the `from`th on, copied within
  // the file; canrepeat(from) must hold. A failed read or write is kept as
  // in sputn().
  void repeat(uint64_t from);
  // The bytes read so far; another thread may read it.
  const std::atomic<uint64_t>& consumed() const { return bytesread; }
  // Reads what sgetn() asks for on up to `threads` threads, a piece of
  // some MiB each, at their places in the file: the copy out of the
  // system's cache is then no longer one thread's. For a regular file,
  // which is read only through this buffer.
  void readon(size_t threads) { readers = threads; }
  // Has the system start writing the file to its disk as it grows, some
  // MiB at a time, for a file that is to be renamed over an old one: a file
  // system may write such a file out whole at the rename (ext4 does), and
  // this way that writing goes on beside the rest of the run instead.
  void writeback() { writingback = true; }

 protected:
  std::streamsize xsgetn(char* s, std::streamsize n) override;
  int_type underflow() override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  // Writes all of s at once; false where it failed.
  bool writeall(const char* s, size_t n);
  // Reads n bytes into s from the file's place on, on the threads; the
  // bytes read, fewer only at the file's end.
  size_t readpieces(char* s, size_t n);

  const int fd;
  std::vector<char> gathered;
  bool ended = false;
  size_t readers = 1;
  int writeerror = 0;
  bool writingback = false;
  uint64_t byteswritten = 0;
  uint64_t sentback = 0;  // the bytes whose writing to disk was started
  std::atomic<uint64_t> bytesread{0};
  char one = 0;  // the get area of underflow()
};

#endif
