#include "write/outputfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "base/budget.h"
#include "base/fatalsignals.h"
#include "base/oserror.h"
#include "base/spillfile.h"

namespace {

std::string directoryof(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file `path` names with every symbolic link followed, as a path that
// names no link; it need not exist.
std::string followlinks(const std::string& path, int& err) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = readlink(p.c_str(), link.data(), link.size());
    if (n < 0) {
      err = errno;
      return p;
    }
    link.resize(static_cast<size_t>(n));
    p = link[0] == '/' ? link : directoryof(p) + "/" + link;
  }
  err = ELOOP;
  return p;
}

// A name for a temporary file in `dir` that no file had when it was made.
std::string tempname(const std::string& dir) {
  static std::mt19937_64 random(std::random_device{}() ^ static_cast<uint64_t>(getpid()));
  const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = dir + "/.natjoin-";
  for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
  return name;
}

// Gives the unnamed file open at fd the name `name`; false, with errno
// set, where it cannot. Linking a descriptor itself takes a privilege; its
// name under /proc does not.
bool linkunnamed(int fd, const std::string& name) {
  if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

bool isstandardoutput(const std::string& path) {
  if (path == "-") return true;
  struct stat out, named;
  return fstat(STDOUT_FILENO, &out) == 0 && stat(path.c_str(), &named) == 0 &&
         out.st_dev == named.st_dev && out.st_ino == named.st_ino;
}

fileid outputid(const std::string& path) {
  fileid id;
  struct stat st;
  if (path == "-" ? fstat(STDOUT_FILENO, &st) == 0 : stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
  }
  // A file yet to be made: its directory's real path and its own name.
  int err = 0;
  const std::string target = followlinks(path, err);
  const size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  id.path = target;
  if (char* dir = realpath(directoryof(target).c_str(), nullptr)) {
    id.path = std::string(dir) + (std::strcmp(dir, "/") == 0 ? "" : "/") + base;
    std::free(dir);
  }
  return id;
}

bool isnulldevice(const fileid& id) {
  struct stat null;
  return id.exists && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         null.st_dev == id.dev && null.st_ino == id.ino;
}

namespace {

// A size in bytes for a person: at most three digits and a unit.
std::string bytesize(uint64_t bytes) {
  const char* const units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
  size_t unit = 0;
  double n = static_cast<double>(bytes);
  while (n >= 999.5 && unit + 1 < std::size(units)) {
    n /= 1000;
    ++unit;
  }
  return std::to_string(static_cast<uint64_t>(n + 0.5)) + " " + units[unit];
}

}  // namespace

std::optional<std::string> spacewarning(const reportsize& size, uint64_t free) {
  const uint64_t result = size.resultknown ? size.bytes : 0;
  const uint64_t all = size.blocks > UINT64_MAX - result ? UINT64_MAX : size.blocks + result;
  if (all <= free) return std::nullopt;
  const std::string rows = std::string(size.exact ? "" : "up to ") + std::to_string(size.rows) +
                           (size.rows == 1 ? " row" : " rows");
  const std::string beyond =
      ", more than the " + bytesize(free) + " free on the file system of the output";
  if (!size.resultknown) return "the blocks before the result take about " + bytesize(all) + beyond;
  if (size.blocks == 0) return "the result has " + rows + ", about " + bytesize(all) + beyond;
  return "the report takes about " + bytesize(all) + ", its result " + rows + beyond;
}

std::optional<std::string> temporarywarning(std::string_view why, uint64_t estimate,
                                            uint64_t free) {
  if (estimate <= free) return std::nullopt;
  return std::string(why) + ", and its temporary files will likely take about " +
         bytesize(estimate) + ", more than the " + bytesize(free) +
         " free on their file system (-T names another directory)";
}

std::optional<uint64_t> freebytes(const std::string& dir) {
  struct statvfs fs;
  if (statvfs(dir.c_str(), &fs) != 0) return std::nullopt;
  return uint64_t{fs.f_bavail} * fs.f_frsize;
}

std::optional<uint64_t> outputfile::freespace() const {
  if (temporary.empty() && !unnamed) return std::nullopt;
  return freebytes(directoryof(target));
}

fileerror::fileerror(const std::string& path, int err)
    : std::runtime_error(oserror(err)), path(path), err(err) {}

outputfile::outputfile(const std::string& path) : path(path) {
  // Standard output, by any name, is written through it: renamed over, a
  // file it appends to would lose what others write to it.
  if (isstandardoutput(path)) {
    fd = STDOUT_FILENO;
    standard = true;
    exists = fstat(fd, &old) == 0;
    return;
  }
  // A name of something that is not a regular file (a pipe, a terminal, a
  // device, a socket), directly or through links, is written in place under
  // that name: followed as text, /dev/stdout leads to "pipe:[N]", which no
  // directory holds.
  if (stat(path.c_str(), &old) == 0 && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode)) {
    exists = true;
    target = path;
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) fail(errno);
    return;
  }
  int err = 0;
  target = followlinks(path, err);
  if (err != 0) fail(err);
  if (stat(target.c_str(), &old) == 0) {
    exists = true;
    if (S_ISDIR(old.st_mode)) fail(EISDIR);
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) fail(errno);
    if (!S_ISREG(old.st_mode) || old.st_nlink > 1) return;  // written in place
  } else if (errno != ENOENT) {
    fail(errno);
  }

  // The report goes to a file without a name where the file system makes
  // one, and is given its name only once it is whole, so that nothing is
  // left behind however the run ends; a name under /proc must lead to it.
  fd = open(directoryof(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) == 0 || geteuid() == 0) {
      unnamed = true;
      return;
    }
    close(fd);
  }
  std::string name = directoryof(target) + "/.natjoin-XXXXXX";
  signalsheld held;
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    // A file that can be written in a directory that takes no new file is
    // written in place.
    if (exists && (errno == EACCES || errno == EPERM)) return;
    fail(errno);
  }
  temporary = std::move(name);
  removeonsignal(temporary.c_str());
}

outputfile::~outputfile() {
  if (fd >= 0 && fd != STDOUT_FILENO) close(fd);
  if (!temporary.empty()) {
    signalsheld held;
    unlink(temporary.c_str());
    keeponsignal(temporary.c_str());
  }
}

void outputfile::spool(const std::string& dir) {
  if (!inplace() || out) return;
  const int spool = unnamedfile(dir);
  if (spool < 0) throw fileerror(dir, errno);
  if (fd >= 0 && fd != STDOUT_FILENO) close(fd);
  fd = spool;
  spooling = true;
}

std::ostream& outputfile::stream() {
  if (!out) {
    if (fd < 0) {
      fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
      if (fd < 0) fail(errno);
    }
    buf = std::make_unique<fdbuf>(fd);
    if (exists && renames()) buf->writeback();
    out = std::make_unique<std::ostream>(buf.get());
    out->exceptions(std::ios::badbit);
  }
  return *out;
}

void outputfile::finish() {
  if (finished) return;
  stream();  // an empty report still truncates or replaces the file
  if (buf->pubsync() != 0 || buf->error() != 0) fail(buf->error());
  finished = true;
  if (temporary.empty() && !unnamed) return;

  mode_t mode;
  if (exists) {
    // Another owner's file stays theirs where the system lets it.
    if ((old.st_uid != geteuid() || old.st_gid != getegid()) &&
        fchown(fd, old.st_uid, old.st_gid) != 0)
      (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // No fsync(): the rename already makes the switch whole for every process,
  // and waiting for the disk would cost a large report a second part of its
  // run time to guard against a system crash, against which a report, made
  // again from its input, needs no guard.
  if (fchmod(fd, mode) != 0) fail(errno);
  signalsheld held;
  if (unnamed) {
    // Named beside OUTPUT, under a name no file has, then renamed over it.
    std::string name;
    for (;;) {
      name = tempname(directoryof(target));
      if (linkunnamed(fd, name)) break;
      if (errno != EEXIST) fail(errno);
    }
    temporary = std::move(name);
    unnamed = false;
    removeonsignal(temporary.c_str());
  }
  const int closing = fd;
  fd = -1;
  if (close(closing) != 0) fail(errno);
}

void outputfile::commit() {
  if (spooling) {
    // The spooled text goes to its place: through standard output, or to
    // the file opened now as stream() would have opened it.
    const int to =
        standard ? STDOUT_FILENO
                 : open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    if (to < 0) fail(errno);
    std::vector<char> piece(mostbuffer);
    bool copied = lseek(fd, 0, SEEK_SET) == 0;
    int err = errno;
    while (copied) {
      const ssize_t n = read(fd, piece.data(), piece.size());
      if (n <= 0) {
        copied = n == 0;
        err = errno;
        break;
      }
      for (ssize_t done = 0; copied && done < n;) {
        const ssize_t w = write(to, piece.data() + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        copied = w > 0;
        err = errno;
        done += std::max<ssize_t>(w, 0);
      }
    }
    if (to != STDOUT_FILENO && close(to) != 0 && copied) {
      copied = false;
      err = errno;
    }
    close(fd);
    fd = -1;
    if (!copied) fail(err);
    return;
  }
  if (temporary.empty()) {
    if (fd >= 0 && fd != STDOUT_FILENO && close(fd) != 0) fail(errno);
    fd = -1;
    return;
  }
  signalsheld held;
  if (rename(temporary.c_str(), target.c_str()) != 0) fail(errno);
  keeponsignal(temporary.c_str());
  temporary.clear();
}

void commitall(const std::vector<outputfile*>& outputs) {
  for (outputfile* o : outputs) o->finish();
  for (const bool renamed : {false, true})
    for (outputfile* o : outputs)
      if (o->renames() == renamed) o->commit();
}

void outputfile::fail(int err) const { throw fileerror(path, err); }
