#include "base/spillfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// What a failure to make a temporary file says: for want of descriptors,
// also what to do.
std::string reason(int err) {
  std::string text = std::strerror(err);
  if (err == EMFILE || err == ENFILE)
    text +=
        " (the temporary files of the join take a descriptor each: raise the limit with "
        "ulimit -n, or give a larger -S)";
  return text;
}

}  // namespace

spillerror::spillerror(const std::string& dir, int err)
    : std::runtime_error(reason(err)), dir(dir) {}

int unnamedfile(const std::string& dir) {
  // A file without a name, where the file system makes one, is gone
  // however the process ends; elsewhere the name is removed at once.
  const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = dir + "/natjoin-XXXXXX";
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) unlink(name.c_str());
  return named;
}

spillfile::spillfile(const std::string& dir, size_t buffer) : dir(dir), capacity(buffer) {
  fd = unnamedfile(dir);
  if (fd < 0) throw spillerror(dir, errno);
}

spillfile::~spillfile() { close(fd); }

void spillfile::append(const char* data, size_t n) {
  if (!buf && n > 0) buf.reset(new char[capacity]);
  while (n > 0) {
    if (used == capacity) flush();
    const size_t part = std::min(n, capacity - used);
    std::memcpy(buf.get() + used, data, part);
    used += part;
    data += part;
    n -= part;
  }
}

namespace {
std::atomic<uint64_t> writtenbyall{0};
}  // namespace

uint64_t spillfile::allwritten() { return writtenbyall.load(); }

void spillfile::flush() {
  for (size_t done = 0; done < used;) {
    const ssize_t w = ::write(fd, buf.get() + done, used - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw spillerror(dir, w == 0 ? EIO : errno);
    done += static_cast<size_t>(w);
  }
  written += used;
  writtenbyall += used;
  used = 0;
}

void spillfile::finish() {
  flush();
  buf.reset();
}

size_t spillfile::readat(char* into, size_t n, uint64_t offset) const {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = pread(fd, into + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw spillerror(dir, errno);
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}
