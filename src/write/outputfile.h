#ifndef NATJOIN_WRITE_OUTPUTFILE_H
#define NATJOIN_WRITE_OUTPUTFILE_H

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "base/fdbuf.h"

// A file that cannot be used, as the user named it, and why (an errno).
class fileerror : public std::runtime_error {
 public:
  fileerror(const std::string& path, int err);
  std::string path;
  int err;
};

// Where the report goes, made ready before the input is read so that an
// output that cannot be written fails at once.
//
// "-" is standard output. A regular file, or a name that does not exist
// yet, is replaced whole or not at all: the report goes to a temporary file
// beside it (beside the target of a symbolic link, which stays a link),
// which commit() renames over it; until then the old file is untouched, and
// the temporary file is removed on destruction and on SIGINT, SIGTERM,
// SIGHUP and SIGPIPE. Anything else (a terminal, a pipe, a device, a
// regular file with other hard links, or one whose directory takes no new
// file) is written in place, so that every name of it sees the report.
// The size of a report as far as it is known before it is written: about
// how many bytes the blocks before the result take, and, where known, the
// result's rows (or as many as it may have, where not `exact`) and about
// how many bytes its block takes.
struct reportsize {
  uint64_t blocks = 0;
  bool resultknown = false;
  uint64_t rows = 0, bytes = 0;
  bool exact = true;
};

// The warning for a report of `size` bound for a file system with `free`
// bytes free, or nothing when it fits.
std::optional<std::string> spacewarning(const reportsize& size, uint64_t free);

class outputfile {
 public:
  // Throws fileerror when `path` is a directory, lies in a directory that
  // does not exist, or cannot be created or written.
  explicit outputfile(const std::string& path);
  ~outputfile();
  outputfile(const outputfile&) = delete;
  outputfile& operator=(const outputfile&) = delete;

  // Whether the output is the existing file `st` describes.
  bool is(const struct stat& st) const;
  // The bytes free on the file system of a report that goes to a regular
  // file; nothing for one written in place or where it cannot be told.
  std::optional<uint64_t> freespace() const;

  // The stream for the report; the first time, truncates an existing file
  // written in place. A failed write throws std::ios_base::failure.
  std::ostream& stream();
  // The file under stream().
  fdbuf& file() {
    stream();
    return *buf;
  }

  // Makes the written report the output: the temporary file gets the old
  // file's permission bits (a new one's as the umask gives them), is
  // closed and renamed (not synced to disk first). Throws fileerror on any failure, leaving
  // the old file as it was.
  void commit();

 private:
  [[noreturn]] void fail(int err) const;

  std::string path;    // as the user named it
  std::string target;  // the file it names, symbolic links followed
  bool exists = false;
  struct stat old {};
  std::string temporary;  // the named temporary file, if any
  bool unnamed = false;   // the report goes to a file without a name
  int fd = -1;
  std::unique_ptr<fdbuf> buf;
  std::unique_ptr<std::ostream> out;
};

#endif
