#include "write/outputfile.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The temporary file a signal must remove, or null.
const char* volatile pendingremoval = nullptr;

void removeandexit(int sig) {
  if (const char* p = pendingremoval) unlink(p);
  // The handler was reset on entry; the signal, blocked until the handler
  // returns, then ends the process as it would have without one.
  raise(sig);
}

const int fatalsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Installs the handler for the fatal signals that are not ignored (a
// signal ignored at start, as nohup does, stays ignored).
void catchfatalsignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : fatalsignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = removeandexit;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

// Holds the fatal signals back for the life of the object, so that a file
// is never created or renamed without pendingremoval knowing of it.
class signalsheld {
 public:
  signalsheld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : fatalsignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &saved);
  }
  ~signalsheld() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
  signalsheld(const signalsheld&) = delete;
  signalsheld& operator=(const signalsheld&) = delete;

 private:
  sigset_t saved;
};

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

}  // namespace

fileerror::fileerror(const std::string& path, int err)
    : std::runtime_error(std::strerror(err)), path(path), err(err) {}

outputfile::outputfile(const std::string& path) : path(path) {
  if (path == "-") {
    fd = STDOUT_FILENO;
    exists = fstat(fd, &old) == 0;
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

  catchfatalsignals();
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
  pendingremoval = temporary.c_str();
}

outputfile::~outputfile() {
  if (fd >= 0 && fd != STDOUT_FILENO) close(fd);
  if (!temporary.empty()) {
    signalsheld held;
    unlink(temporary.c_str());
    pendingremoval = nullptr;
  }
}

bool outputfile::is(const struct stat& st) const {
  return exists && old.st_dev == st.st_dev && old.st_ino == st.st_ino;
}

std::ostream& outputfile::stream() {
  if (!out) {
    if (fd < 0) {
      fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
      if (fd < 0) fail(errno);
    }
    buf = std::make_unique<fdbuf>(fd);
    out = std::make_unique<std::ostream>(buf.get());
    out->exceptions(std::ios::badbit);
  }
  return *out;
}

void outputfile::commit() {
  stream();  // an empty report still truncates or replaces the file
  if (buf->error() != 0) fail(buf->error());
  if (temporary.empty()) {
    if (fd != STDOUT_FILENO && close(fd) != 0) fail(errno);
    fd = -1;
    return;
  }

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
  const int closing = fd;
  fd = -1;
  if (close(closing) != 0) fail(errno);

  signalsheld held;
  if (rename(temporary.c_str(), target.c_str()) != 0) fail(errno);
  temporary.clear();
  pendingremoval = nullptr;
}

void outputfile::fail(int err) const { throw fileerror(path, err); }
