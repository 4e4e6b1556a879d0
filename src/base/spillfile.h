#ifndef NATJOIN_BASE_SPILLFILE_H
#define NATJOIN_BASE_SPILLFILE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/budget.h"

// A temporary file that cannot be made or written: the directory, and an
// errno.
class spillerror : public std::runtime_error {
 public:
  spillerror(const std::string& dir, int err);
  std::string dir;
};

// Where temporary files go when no directory is named.
inline const std::string defaulttempdir = "/tmp";

// A file in `dir` that has no name: one the file system makes so, else one
// whose name is removed at once. Gives its descriptor, open for reading and
// writing, or -1 with errno set.
int unnamedfile(const std::string& dir);

// A temporary file in a directory, removed from it as soon as it is made,
// so that nothing is left behind however the run ends. Written once, at
// its end, then read back any number of times.
//
// The temporary files of a directory share a few descriptors: each is a
// list of extents in one of a few unnamed files of the directory, freed
// for the file system when it is let go. A run that spills a thousand
// tables, or splits a join into a thousand parts, so takes no more
// descriptors than one that spills one. Where the file system cannot free
// a file's middle, each temporary file is a file of its own.
class spillfile {
 public:
  // Writes through a buffer of `buffer` bytes, taken when first needed.
  explicit spillfile(const std::string& dir, size_t buffer = mostbuffer);
  ~spillfile();
  spillfile(const spillfile&) = delete;
  spillfile& operator=(const spillfile&) = delete;

  // Appends bytes, through a buffer, or, where they would fill much of it,
  // straight from where they are; throws spillerror.
  void append(const char* data, size_t n);
  // Writes out what the buffer holds; throws spillerror.
  void flush();
  // Writes out what the buffer holds and lets the buffer go, where no more
  // is appended for a while: the next append() takes it anew.
  void finish();
  // The bytes appended so far.
  uint64_t size() const { return written + used; }
  // Reads up to n bytes from `offset` (flushed ones only); throws
  // spillerror.
  size_t readat(char* into, size_t n, uint64_t offset) const;

  // The bytes all temporary files of the process have written.
  static uint64_t allwritten();

  // Has `check` called once, as the process is about to make its first
  // temporary file, so that what a run spills is weighed where it spills
  // at all; an exception it throws comes out of that file's constructor.
  // An empty function calls nothing.
  static void beforefirst(std::function<void()> check);
  // Has `weigh(bytes)` called by expect(bytes), where a stage finds that
  // it will take about `bytes` more of the temporary files' file system
  // than it holds now, past what the run weighed before (a join in parts,
  // whose result goes there too); an exception it throws comes out of
  // expect(). An empty function calls nothing.
  static void onexpected(std::function<void(uint64_t)> weigh);
  static void expect(uint64_t bytes);

  struct store;

 private:
  // Bytes of the file, from `at` on, at `place` of the store's file.
  struct extent {
    uint64_t at, place, bytes;
  };

  std::pair<uint64_t, uint64_t> placeof(uint64_t offset) const;
  // Writes n bytes at the file's end, past the buffer; throws spillerror.
  void writeout(const char* data, size_t n);

  std::string dir;
  store* shared;    // null where the file is a file of its own
  size_t file = 0;  // of the store's, where shared
  int fd;
  std::vector<extent> extents;  // in order, where shared
  mutable std::mutex guard;     // of extents, read while the file grows
  uint64_t written = 0;
  std::unique_ptr<char[]> buf;
  size_t capacity, used = 0;
};

#endif
