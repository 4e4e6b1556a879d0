/*
 * Works out how much memory a run may take, from the machine and its limits or from a size given
 * as text. A limit that is unset or cannot be read counts as SIZE_MAX, so taking the least passes
 * over it. Physical memory falls back to 1 GiB instead, which keeps the default budget finite. The
 * parser of sizes also reads the numbers in the control-group files.
 */
#include "base/budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace {

// A control-group memory limit in bytes, read from `file`, or SIZE_MAX.
size_t cgrouplimit(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || text == "max") return SIZE_MAX;
  // Without the suffix parsesize() would take the bare number of bytes as KiB.
  const std::optional<size_t> bytes = parsesize(text + "b");
  return bytes ? *bytes : SIZE_MAX;
}

size_t processlimit(int resource) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(limit.rlim_cur);
}

}  // namespace

size_t cgroupmemory(const std::string& root) {
  size_t least = SIZE_MAX;
  std::ifstream groups(root + "/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    // "0::/path" for the unified hierarchy, "N:memory:/path" for version 1.
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    std::string base, file;
    if (controllers.empty()) {
      base = root + "/sys/fs/cgroup";
      file = "/memory.max";
    } else if (controllers == "memory" || controllers.find("memory,") != std::string::npos ||
               controllers.find(",memory") != std::string::npos) {
      base = root + "/sys/fs/cgroup/memory";
      file = "/memory.limit_in_bytes";
    } else {
      continue;
    }
    for (;;) {
      // An ancestor's limit binds the process too: "/a/b" is tried as "/a/b", "/a" and then the
      // base directory itself.
      least = std::min(least, cgrouplimit(base + path + file));
      if (path.empty() || path == "/") break;
      path = path.substr(0, path.rfind('/'));
    }
  }
  return least;
}

size_t physicalmemory() {
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return size_t{1} << 30;
  return static_cast<size_t>(pages) * static_cast<size_t>(size);
}

size_t defaultbudget() {
  return std::min({physicalmemory(), cgroupmemory("/"), processlimit(RLIMIT_AS),
                   processlimit(RLIMIT_DATA)}) /
         2;
}

std::optional<size_t> parsesize(const std::string& text) {
  size_t i = 0;
  uint64_t number = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before the step below, which would wrap around silently.
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  // "", "K" and "10KB" all end here.
  if (i == 0 || text.size() - i > 1) return std::nullopt;
  const char suffix = i < text.size() ? text[i] : 'K';
  if (suffix == '%') {
    if (number > 100) return std::nullopt;
    // Exact for any memory size: 100% is all of it, not all but the rest
    // of a division by 100.
    const uint64_t memory = physicalmemory();
    // With 1050 bytes and 50%, 10 * 50 + 50 * 50 / 100 gives 525.
    return static_cast<size_t>(memory / 100 * number + memory % 100 * number / 100);
  }
  const std::string units = "bKMGTPE";
  // The suffix's place in the string is its power of 1024: b is 0, M is 2, so "3M" gives 3145728.
  // Only k may also be lower case.
  const size_t power = units.find(suffix == 'k' ? 'K' : suffix);
  if (power == std::string::npos) return std::nullopt;
  uint64_t bytes = number;
  for (size_t p = 0; p < power; ++p) {
    if (bytes > UINT64_MAX / 1024) return std::nullopt;
    bytes *= 1024;
  }
  if (bytes > SIZE_MAX) return std::nullopt;
  return static_cast<size_t>(bytes);
}
