#include "base/spillfile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include "base/oserror.h"

spillerror::spillerror(const std::string& dir, int err)
    : std::runtime_error(oserror(err)), dir(dir) {}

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

namespace {

// The most descriptors the process may have open.
uint64_t openlimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return limit.rlim_cur;
}

}  // namespace

// The files a directory's temporary files are extents of: a few, so that
// threads that spill at once mostly write to files of their own.
struct spillfile::store {
  static constexpr size_t most = 8;
  static constexpr size_t spare = 16;  // descriptors a store leaves free

  std::mutex lock;
  std::vector<int> fds;
  std::vector<uint64_t> ends;  // the bytes of each file given out
  std::vector<uint64_t> held;  // of those, the ones not let go
  size_t next = 0;             // the file the next temporary file takes

  // The store of `dir`, made when first asked for; null where the file
  // system cannot free a file's middle.
  static store* of(const std::string& dir);

  // The file a new temporary file is written to, and its descriptor.
  size_t take(const std::string& dir, int& fd) {
    std::lock_guard<std::mutex> hold(lock);
    size_t file = next++ % most;
    if (file >= fds.size()) {
      // Short of descriptors, the files open so far are shared further:
      // the run keeps some for its inputs and outputs.
      int made = unnamedfile(dir);
      if (made >= 0 && static_cast<uint64_t>(made) + spare >= openlimit()) {
        close(made);
        made = -1;
      }
      if (made < 0) {
        file %= fds.size();
      } else {
        fds.push_back(made);
        ends.push_back(0);
        held.push_back(0);
        file = fds.size() - 1;
      }
    }
    fd = fds[file];
    return file;
  }

  // Room for `bytes` at the end of a file.
  uint64_t room(size_t file, uint64_t bytes) {
    std::lock_guard<std::mutex> hold(lock);
    const uint64_t place = ends[file];
    ends[file] += bytes;
    held[file] += bytes;
    return place;
  }

  // Lets the extents of a temporary file go.
  void free(size_t file, int fd, const std::vector<extent>& extents) {
    uint64_t bytes = 0;
    for (const extent& e : extents) {
      fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(e.place),
                static_cast<off_t>(e.bytes));
      bytes += e.bytes;
    }
    std::lock_guard<std::mutex> hold(lock);
    held[file] -= bytes;
    // A file of which nothing is held is written again from its start.
    if (held[file] == 0) {
      ends[file] = 0;
      if (ftruncate(fd, 0) != 0) {
        // Its bytes are freed all the same.
      }
    }
  }
};

spillfile::store* spillfile::store::of(const std::string& dir) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<store>> stores;
  std::lock_guard<std::mutex> hold(lock);
  const auto found = stores.find(dir);
  if (found != stores.end()) return found->second.get();
  const int fd = unnamedfile(dir);
  if (fd < 0) throw spillerror(dir, errno);
  std::unique_ptr<store>& made = stores[dir];
  if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096) == 0) {
    made = std::make_unique<store>();
    made->fds.push_back(fd);
    made->ends.push_back(0);
    made->held.push_back(0);
  } else {
    close(fd);
  }
  return made.get();
}

namespace {

// The check before the first temporary file, and whether it is still to
// be made; the weighing of what a stage expects to write.
std::function<void()> firstcheck;
std::atomic<bool> firstchecked{true};
std::function<void(uint64_t)> expectedweigh;

// The directory of a temporary file about to be made, past the check
// before the first.
const std::string& checkedfirst(const std::string& dir) {
  if (!firstchecked.exchange(true)) firstcheck();
  return dir;
}

}  // namespace

void spillfile::beforefirst(std::function<void()> check) {
  firstcheck = std::move(check);
  firstchecked = !firstcheck;
}

void spillfile::onexpected(std::function<void(uint64_t)> weigh) {
  expectedweigh = std::move(weigh);
}

void spillfile::expect(uint64_t bytes) {
  if (expectedweigh) expectedweigh(bytes);
}

spillfile::spillfile(const std::string& dir, size_t buffer)
    : dir(checkedfirst(dir)), shared(store::of(dir)), capacity(buffer) {
  if (shared) {
    file = shared->take(dir, fd);
  } else {
    fd = unnamedfile(dir);
    if (fd < 0) throw spillerror(dir, errno);
  }
}

spillfile::~spillfile() {
  if (shared)
    shared->free(file, fd, extents);
  else
    close(fd);
}

void spillfile::append(const char* data, size_t n) {
  if (n >= capacity / 4) {
    // Bytes that would fill much of the buffer go out from where they are,
    // after those it holds, rather than copied into it first.
    flush();
    writeout(data, n);
    return;
  }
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
  if (used == 0) return;
  writeout(buf.get(), used);
  used = 0;
}

void spillfile::writeout(const char* data, size_t n) {
  if (n == 0) return;
  uint64_t place = written;
  if (shared) {
    place = shared->room(file, n);
    std::lock_guard<std::mutex> hold(guard);
    if (!extents.empty() && extents.back().place + extents.back().bytes == place)
      extents.back().bytes += n;
    else
      extents.push_back({written, place, n});
  }
  for (size_t done = 0; done < n;) {
    const ssize_t w = pwrite(fd, data + done, n - done, static_cast<off_t>(place + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw spillerror(dir, w == 0 ? EIO : errno);
    done += static_cast<size_t>(w);
  }
  written += n;
  writtenbyall += n;
}

void spillfile::finish() {
  flush();
  buf.reset();
}

// Where the file's byte at `offset` is, and how many bytes from it on are
// there in a row.
std::pair<uint64_t, uint64_t> spillfile::placeof(uint64_t offset) const {
  if (!shared) return {offset, UINT64_MAX};
  std::lock_guard<std::mutex> hold(guard);
  auto e = std::upper_bound(extents.begin(), extents.end(), offset,
                            [](uint64_t o, const extent& x) { return o < x.at; });
  if (e == extents.begin()) return {0, 0};
  --e;
  if (offset >= e->at + e->bytes) return {0, 0};
  return {e->place + (offset - e->at), e->at + e->bytes - offset};
}

size_t spillfile::readat(char* into, size_t n, uint64_t offset) const {
  size_t got = 0;
  while (got < n) {
    const auto [place, inrow] = placeof(offset + got);
    if (inrow == 0) break;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n - got, inrow));
    const ssize_t r = pread(fd, into + got, want, static_cast<off_t>(place));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw spillerror(dir, errno);
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}
