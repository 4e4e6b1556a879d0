#ifndef NATJOIN_BASE_BUDGET_H
#define NATJOIN_BASE_BUDGET_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// How much memory the rows of a run may take, in bytes, and where what does
// not fit goes.
struct budget {
  size_t bytes = SIZE_MAX;
  std::string tempdir = "/tmp";
  // The memory freed by blocks of rows that is kept for the next ones
  // (keepfreedmemory() in bigvector.h), until a table spills.
  size_t kept = 0;
};

// The threads a stage takes that holds `perthread` bytes a thread, within
// `room` bytes: as many as fit, up to `threads`, and one however small the
// room.
inline size_t threadswithin(size_t room, size_t perthread, size_t threads) {
  const size_t fit = perthread == 0 ? threads : room / perthread;
  return fit < 1 ? 1 : fit < threads ? fit : threads;
}

// The memory of the machine, in bytes.
size_t physicalmemory();

// The least memory limit of the control groups the process is in, and of
// their ancestors, as the files under `root` show them (its
// proc/self/cgroup, and sys/fs/cgroup for the unified hierarchy or
// sys/fs/cgroup/memory for version 1); SIZE_MAX when none is set.
size_t cgroupmemory(const std::string& root);

// The memory a run may take when the user sets none: half of the physical
// memory, of the process's control-group limit and of its address-space
// and data-size limits, whichever is least.
size_t defaultbudget();

// A size as sort's --buffer-size reads it: a decimal number and one
// optional suffix, b for bytes, K (the default), M, G, T, P or E for powers
// of 1024, % for a share of the physical memory. Nothing when it is not
// such a size or does not fit.
std::optional<size_t> parsesize(const std::string& text);

#endif
