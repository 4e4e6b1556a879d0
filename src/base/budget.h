#ifndef NATJOIN_BASE_BUDGET_H
#define NATJOIN_BASE_BUDGET_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/tuning.h"

// How much memory the rows of a run may take, in bytes, and where what does
// not fit goes; and each stage's share of it, by name. Stages that hold
// memory at the same time take shares that add up to at most `bytes`:
//
//   reading      inputpieces + the tables read (the rest), whose blocks
//                freed are kept up to kept
//   in parts     wholetables + partroom + joinedrows + splitbuffers +
//                twice unmatchedrows (the rows in no result row, and those
//                a part finds taking part, for --explain)
//   writing      writing + twice unmatchedrows + what the join streams:
//                by merging, mergereaders + valuegroups; in parts,
//                runmerging
//
// A share of a budget too small for a stage to work in is raised by the
// stage to the least it works with (a buffer of some KiB, a thread).
struct budget {
  size_t bytes = SIZE_MAX;
  std::string tempdir = "/tmp";

  // Reading: the pieces of input the threads read rows from, each thread
  // with three of at most inputpiece(threads) bytes.
  size_t inputpieces() const { return bytes / 4; }
  size_t inputpiece(size_t threads) const { return bytes / 32 / threads; }
  // The memory freed by blocks of rows that is kept for the next ones
  // (keepfreedmemory() in bigvector.h) until a table spills; a table
  // counts it against its limit.
  size_t kept() const { return bytes / 16; }

  // Joining in parts: the tables held whole beside the parts; the tables
  // of a part, within what the whole ones (`whole` bytes) leave; the rows
  // a part's join holds; the buffers of the files a table is split into.
  size_t wholetables() const { return bytes / 2; }
  size_t partroom(uint64_t whole) const {
    return static_cast<size_t>((bytes - (whole < bytes ? whole : bytes)) / 4);
  }
  size_t joinedrows() const { return bytes / 4; }
  // The joined rows of `tables` tables that share holds: a joined row
  // holds a row number and a parent at each table's level, the row numbers
  // of the tables probed later, and, sorted, the result's row numbers and
  // what sorting them takes. At least the least a join works with
  // (tuning.h); all of them without a budget.
  size_t mostjoinedrows(size_t tables) const {
    if (bytes == SIZE_MAX) return SIZE_MAX;
    return std::max<size_t>(tuned().leastjoinedrows, joinedrows() / (48 + 16 * tables));
  }
  size_t splitbuffers() const { return bytes / 16; }
  // Where a part holds more than twice partroom(whole), as a frequent value
  // makes it, its largest table is read in pieces, each joined with the
  // part's other rows (`others` bytes): a piece's size.
  uint64_t partpiece(uint64_t whole, uint64_t others) const {
    const uint64_t room = partroom(whole);
    return std::max<uint64_t>(room / 2, room - std::min(others, room));
  }
  // Where no table is held whole, the tables of a class split into parts
  // whose rows take splitpart() (held, with what sorting them takes, a
  // few times that), or the largest table read in pieces of as much, or
  // of what the others, `others` bytes held whole, leave.
  size_t splitpart() const { return bytes / 16; }
  uint64_t tablepiece(uint64_t others) const {
    return std::max<uint64_t>(splitpart(), partroom(others));
  }

  // Writing: the batches of rows of the threads that put blocks into text.
  size_t writing() const { return bytes / 4; }
  // Joining by merging: the buffers that read `tables` tables in order,
  // and the rows of a join value that each table after the first holds;
  // per table.
  size_t mergereaders(size_t tables) const { return bytes / 4 / tables; }
  size_t valuegroups(size_t tables) const { return tables < 2 ? 0 : bytes / 4 / (tables - 1); }
  // The buffers that merge the runs of a join in parts, and how many of
  // them are merged at once: as many as those buffers hold at 64 KiB each,
  // 64 at least, so that the result of a few hundred parts is written to
  // temporary files once, not merged into fewer runs first.
  size_t runmerging() const { return bytes / 2; }
  size_t resultfanin() const { return std::max<size_t>(64, runmerging() / (size_t{64} << 10)); }
  // The rows of each of `tables` tables that take part in no result row,
  // kept to be written, per table.
  size_t unmatchedrows(size_t tables) const { return bytes / 32 / tables; }
  // Outer joins: each of the result so far, the next one, and the rows of
  // each side of a step that join nothing.
  size_t outerrows() const { return bytes / 32; }

  // What a run whose inputs hold `input` bytes likely writes to temporary
  // files: nothing where they fit the budget, else its tables once as they
  // spill and once more as they are joined in parts or merged.
  uint64_t temporaryestimate(uint64_t input) const {
    if (input <= bytes) return 0;
    return input > UINT64_MAX / 2 ? UINT64_MAX : 2 * input;
  }
};

// A table's limit (table::spillbeyond()), in parts: the largest block of
// records it takes for rows that need no more, the blocks it keeps for the
// next rows once it has written a run, and the smallest record that goes
// to a run of its own as it is added.
inline size_t recordblock(size_t limit) { return limit / 8; }
inline size_t blockskept(size_t limit) { return limit / 2; }
inline size_t ownrun(size_t limit) { return limit / 4; }
// The records of rows of their own held at once as those runs are merged,
// and as a spilled table's merges read the few runs left of them: as many
// as take this many bytes, two at least.
constexpr size_t largerowsheld = size_t{16} << 20;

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
