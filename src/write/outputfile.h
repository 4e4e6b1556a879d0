#ifndef NATJOIN_WRITE_OUTPUTFILE_H
#define NATJOIN_WRITE_OUTPUTFILE_H

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/fdbuf.h"

// A file that cannot be used, as the user named it, and why (an errno).
class fileerror : public std::runtime_error {
 public:
  fileerror(const std::string& path, int err);
  std::string path;
  int err;
};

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
// The warning for temporary files of about `estimate` bytes in a directory
// whose file system has `free` bytes free, made `why` (as "the input
// passes the memory budget"), or nothing when they fit.
std::optional<std::string> temporarywarning(std::string_view why, uint64_t estimate, uint64_t free);
// The free bytes of the file system of `dir`, where it tells them.
std::optional<uint64_t> freebytes(const std::string& dir);

// What tells two names of one file from the names of two: the device and
// inode of a file that exists, else the absolute path it would be made at,
// with symbolic links, "." and ".." followed.
struct fileid {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
  bool operator==(const fileid& other) const {
    return exists == other.exists &&
           (exists ? dev == other.dev && ino == other.ino : path == other.path);
  }
};

// Whether `path` names the file standard output is: "-", /dev/stdout, or
// any other name of it.
bool isstandardoutput(const std::string& path);
// The file an output named `path` is; "-" is standard output.
fileid outputid(const std::string& path);
// Whether writing the file twice is harmless: /dev/null.
bool isnulldevice(const fileid& id);

// A file the run writes (the report, a file of unmatched rows), made ready
// before the input is read so that an output that cannot be written fails
// at once.
//
// "-", and any name of the file standard output is (/dev/stdout, say), is
// written through standard output, appending where it was opened for
// appending. A regular file, or a name that does not exist yet, is
// replaced whole or not at all: the text goes to a temporary file beside
// it (beside the target of a symbolic link, which stays a link), which
// commit() renames over it; until then the old file is untouched, and the
// temporary file is removed on destruction and on SIGINT, SIGTERM, SIGHUP
// and SIGPIPE. Anything else (a terminal, a pipe, a device, a regular file
// with other hard links, or one whose directory takes no new file) is
// written in place, so that every name of it sees the text; spool() can
// hold such text back until commit().
class outputfile {
 public:
  // Throws fileerror when `path` is a directory, lies in a directory that
  // does not exist, or cannot be created or written.
  explicit outputfile(const std::string& path);
  ~outputfile();
  outputfile(const outputfile&) = delete;
  outputfile& operator=(const outputfile&) = delete;

  // Whether the text is written where it goes as it is made, not
  // replacing the file at commit().
  bool inplace() const { return temporary.empty() && !unnamed && !spooling; }
  // Whether commit() renames a temporary file over the output.
  bool renames() const { return !temporary.empty() || unnamed; }
  // For an output written in place: the text goes first to a file without
  // a name in `dir`, and commit() copies it to its place, so that a run
  // that fails before then writes nothing there. Before stream().
  void spool(const std::string& dir);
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

  // Ends the writing, once however often called: flushes the text and
  // readies the temporary file to take the old one's place, with the old
  // file's permission bits (a new one's as the umask gives them). Throws
  // fileerror on any failure, the old file left as it was.
  void finish();
  // Makes the written text the output: renames the temporary file over
  // the old one (not synced to disk first), or copies the spooled text to
  // its place. After finish(); throws fileerror on a failure.
  void commit();

 private:
  [[noreturn]] void fail(int err) const;

  std::string path;    // as the user named it
  std::string target;  // the file it names, symbolic links followed
  bool exists = false;
  struct stat old {};
  std::string temporary;  // the named temporary file, if any
  bool unnamed = false;   // the report goes to a file without a name
  bool spooling = false;  // the text goes to a file without a name first
  bool standard = false;  // the output is standard output
  bool finished = false;
  int fd = -1;
  std::unique_ptr<fdbuf> buf;
  std::unique_ptr<std::ostream> out;
};

// Finishes every output, then commits them: those that copy or write in
// place first, then those that rename, so that a failure before the last
// finish() leaves every one of them as it was.
void commitall(const std::vector<outputfile*>& outputs);

#endif
