#ifndef NATJOIN_BASE_BUDGET_H
#define NATJOIN_BASE_BUDGET_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/tuning.h"

// Sizes of memory the stages take whatever the budget: the buffers of
// files, the window of input, the blocks of records. These and the budget's
// shares below are every size of memory the program takes.
//
// The buffers of the files rows are read from and written to hold at least
// leastbuffer bytes and at most mostbuffer, however many share a share; the
// many files a table is split into, at least leastsplitbuffer each.
constexpr size_t leastbuffer = size_t{64} << 10;
constexpr size_t mostbuffer = size_t{1} << 20;
constexpr size_t leastsplitbuffer = size_t{4} << 10;
inline size_t bufferwithin(size_t share) { return std::clamp(share, leastbuffer, mostbuffer); }
// The buffer of each of `runs` runs merged within `buffers` bytes, with
// one for what they are merged into.
inline size_t runbuffer(size_t buffers, size_t runs) { return bufferwithin(buffers / (runs + 1)); }
// The input the threads read rows from at once, a piece each: at most this
// many bytes. A block of input grown past it for a long line is let go once
// the line is read.
constexpr size_t readingwindow = size_t{64} << 20;
// The pieces of `piece` bytes in that window, one for each of `readers`.
inline size_t windowpieces(size_t piece, size_t readers) {
  return std::clamp<size_t>(readingwindow / piece, 1, std::max<size_t>(readers, 1));
}
// The input a CSV or TSV file is first looked at in, for its line ends and
// its row of names; doubled while the row of names is longer.
constexpr size_t firstlook = size_t{64} << 10;
// The first block of an arena of names.
constexpr size_t firstarena = size_t{4} << 10;
// The blocks of a table's records grow by doubling, from at least
// leastrecordblock bytes to at most mostrecordblock.
constexpr size_t leastrecordblock = 256;
constexpr size_t mostrecordblock = size_t{16} << 20;
// What a row takes besides its record, sorting it included: its place in
// the list of rows, which the sort puts in order in place, and its key in
// the sort (16 bytes); on several threads, a piece's sorted copy of that
// key too.
constexpr size_t rowcost(size_t threads) { return threads > 1 ? 40 : 24; }
// The text a writing thread puts a batch of records into at a time, and a
// piece of a block's rows put into text.
constexpr size_t batchtext = size_t{32} << 10;
constexpr size_t piecetext = mostbuffer;
// A piece of a join's rows a thread puts into records at a time, as a
// join in parts writes a part's run.
constexpr size_t piecerecords = size_t{256} << 10;
// The rows of a piece of a block put into text, where a row takes about
// `perrow` bytes of text: as many as piecetext holds, up to `most`.
inline size_t piecerowsoftext(size_t perrow, size_t most) {
  return std::max<size_t>(1, std::min(most, piecetext / std::max<size_t>(1, perrow)));
}
// The records of rows of their own held at once as those runs are merged,
// and as a spilled table's merges read the few runs left of them: as many
// as take this many bytes, two at least, where the largest takes
// `largest`.
constexpr size_t largerowsheld = size_t{16} << 20;
inline size_t largerowsfanin(uint64_t largest) {
  return static_cast<size_t>(std::max<uint64_t>(2, largerowsheld / std::max<uint64_t>(1, largest)));
}
// Runs merged ahead of their reader (mergedahead) through `buffers` bytes:
// half for the runs' buffers, half for aheadbatches batches merged ahead,
// one being merged and one being read, each of a buffer's size.
constexpr size_t aheadbatches = 4;
inline size_t aheadbatch(size_t buffers) { return bufferwithin(buffers / 2 / (aheadbatches + 2)); }
// A run notes where a record starts about every runmark bytes, so that
// its merge with others can be cut into ranges merged side by side; a cut
// is found to within as many bytes, which are then read.
constexpr uint64_t runmark = uint64_t{16} << 10;
// The bytes of runs each range takes where `threads` threads merge them
// side by side through about `buffers` bytes: each of two ranges a thread
// holds its rows' text, up to twice its bytes, while the ranges before it
// are written, and the one being merged reads its runs through buffers of
// as many bytes; so the ranges take three quarters of the buffers at most.
inline size_t mergerange(size_t buffers, size_t threads) {
  return std::clamp<size_t>(buffers / (8 * std::max<size_t>(threads, 1)), leastbuffer,
                            4 * mostbuffer);
}
// The least a thread reads of a large read of a file on several threads
// (fdbuf::readon()): small enough that a window of input is read on every
// reader, which at 4 MiB read a 16 MiB window on three of eight.
constexpr size_t readerpiece = size_t{1} << 20;
// The least a read of input adds to what its block holds.
constexpr size_t leastread = 4096;
// The room of the threads that put the report into text, past their share.
constexpr size_t writersroom = size_t{8} << 20;
// The most parts a join in parts splits a class into: by the room the
// tables held whole leave, and, where no table is held whole, by the
// budget's splitpart().
constexpr size_t mostparts = 1024;
constexpr size_t mostwidestparts = 256;

// The threads a stage takes that holds `perthread` bytes a thread, within
// `room` bytes: as many as fit, up to `threads`, and one however small the
// room.
inline size_t threadswithin(size_t room, size_t perthread, size_t threads) {
  const size_t fit = perthread == 0 ? threads : room / perthread;
  return fit < 1 ? 1 : fit < threads ? fit : threads;
}
// The threads that put rows into records as a run is written, each with
// two pieces (piecerecords), within `room` bytes.
inline size_t runwriters(size_t room, size_t threads) {
  return threadswithin(room, 2 * piecerecords, threads);
}

// How much memory the rows of a run may take, in bytes, and the threads it
// works on, and each stage's share of that memory, by name. Stages that
// hold memory at the same time take shares that add up to at most `bytes`:
//
//   reading      inputpieces + the tables read (the rest), whose blocks
//                freed are kept up to kept
//   in parts     wholetables + twice unmatchedrows (the rows in no result
//                row, and those a part finds taking part, for --explain),
//                and while the tables are split, splitbuffers; then, as
//                the parts are joined, partroom + joinedrows + runwriting
//   writing      writing + twice unmatchedrows + what the join streams:
//                by merging, mergereaders + valuegroups; in parts,
//                runmerging
//
// A share of a budget too small for a stage to work in is raised to the
// least it works with: the buffers above, a thread, the floors below.
struct budget {
  // No limit: the budget of a run that sets none, and the share of a stage
  // that has no limit.
  static constexpr size_t unlimited = SIZE_MAX;

  size_t bytes = unlimited;
  size_t threads = 1;

  bool limited() const { return bytes != unlimited; }
  // The share of each of `n` stages that run side by side: the bytes and
  // the threads divided among them, a thread each at least.
  budget sidebyside(size_t n) const {
    return {limited() ? bytes / n : unlimited, threads > n ? threads / n : 1};
  }

  // Reading: the pieces of input the threads read rows from, each thread
  // with three of at most inputpiece() bytes.
  size_t inputpieces() const { return bytes / 4; }
  size_t inputpiece() const { return bytes / 32 / threads; }
  // The memory freed by blocks of rows that is kept for the next ones
  // (the reading's keptmemory, bigvector.h) until a table spills; the
  // tables read count it against their limits.
  size_t kept() const { return bytes / 16; }
  // The size of a piece of input a thread reads rows from: the most it
  // takes, or less where the budget is small, down to an eighth of it; and
  // the threads that read them, as many as the pieces' share holds, three
  // pieces each, and the window.
  size_t readpiece() const {
    return std::max(tuned().readpiece / 8, std::min(tuned().readpiece, inputpiece()));
  }
  size_t readers() const {
    const size_t piece = readpiece();
    return threadswithin(inputpieces(), 3 * piece, std::min(threads, readingwindow / piece));
  }
  // The memory reading holds beside the tables: three pieces a reader,
  // counted within the pieces' share.
  size_t readingheld() const { return std::min(3 * readpiece() * readers(), inputpieces()); }
  // The least a table about to be read is left: where the tables read
  // before leave less, the largest of those held, each at least
  // largetable(), spill first.
  size_t leastleft() const { return bytes / 8; }
  size_t largetable() const { return bytes / 16; }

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
    if (!limited()) return unlimited;
    return std::max<size_t>(tuned().leastjoinedrows, joinedrows() / (48 + 16 * tables));
  }
  // The buffers of the files the tables are split into take the room of
  // the parts and their joined rows, which are not held yet.
  size_t splitbuffers() const { return bytes / 4; }
  // Writing a part's run: the buffers of the files the parts' runs go to,
  // and the threads that put a part's joined rows into records, each with
  // two pieces (piecerecords).
  size_t runwriting() const { return bytes / 16; }
  size_t runwriters() const { return ::runwriters(runwriting(), threads); }
  // The buffer of each of the `parts` files a table is split into: many
  // parts of a small budget take small buffers, since a smaller budget
  // must not take more memory than a larger one.
  size_t splitbuffer(size_t parts) const {
    return std::clamp<size_t>(splitbuffers() / parts, leastsplitbuffer, mostbuffer);
  }
  // The parts a class that the tables held whole (`whole` bytes) leave
  // room for is split into, where its tables take `split` bytes and the
  // largest `rows` rows: parts meant to fit that room and to hold half the
  // `mostrows` joined rows a join holds, two at least.
  size_t parts(uint64_t split, uint64_t whole, uint64_t rows, size_t mostrows) const {
    const uint64_t bybytes = split / std::max<uint64_t>(1, partroom(whole)) + 1;
    return static_cast<size_t>(
        std::min<uint64_t>(mostparts, std::max<uint64_t>({2, bybytes, 2 * rows / mostrows + 1})));
  }
  // The parts of splitpart() bytes of a class whose tables take `bytes`.
  size_t widestparts(uint64_t classbytes) const {
    return static_cast<size_t>(std::min<uint64_t>(
        mostwidestparts, std::max<uint64_t>(2, classbytes / std::max<size_t>(1, splitpart()) + 1)));
  }
  // Where a part holds more than twice partroom(whole), as a frequent value
  // makes it, its largest table is read in pieces, each joined with the
  // part's other rows (`others` bytes): a piece's size.
  uint64_t partpiece(uint64_t whole, uint64_t others) const {
    const uint64_t room = partroom(whole);
    return std::max<uint64_t>(room / 2, room - std::min(others, room));
  }
  // The pieces a part of `part` bytes is read in: whole (UINT64_MAX) where
  // it holds no more than twice partroom(whole), else partpiece().
  uint64_t partpieces(uint64_t part, uint64_t whole, uint64_t others) const {
    return part <= 2 * uint64_t{partroom(whole)} ? UINT64_MAX : partpiece(whole, others);
  }
  // Where no table is held whole, the tables of a class split into parts
  // whose rows take splitpart() (held, with what sorting them takes, a
  // few times that), or the largest table read in pieces of as much, or
  // of what the others, `others` bytes held whole, leave.
  size_t splitpart() const { return bytes / 16; }
  uint64_t tablepiece(uint64_t others) const {
    return std::max<uint64_t>(splitpart(), partroom(others));
  }
  // That piece however small the budget: at least tuned().leastpiece, as
  // a piece of a row or two would make a run of each.
  uint64_t leasttablepiece(uint64_t others) const {
    return std::max<uint64_t>(tablepiece(others), tuned().leastpiece);
  }

  // Writing: the batches of rows of the threads that put blocks into text.
  size_t writing() const { return bytes / 4; }
  size_t writers() const {
    return threadswithin(writing() + writersroom, 4 * tuned().writebatch, threads);
  }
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
  // The limit of each table of those rows, however small the share.
  size_t unmatchedlimit(size_t tables) const {
    return std::max(leastbuffer, unmatchedrows(tables));
  }
  // Outer joins: each of the result so far, the next one, and the rows of
  // each side of a step that join nothing.
  size_t outerrows() const { return bytes / 32; }
  // The limit of a table a join makes (the result so far, a step's rows
  // that join nothing): outerrows(), at least tuned().leastpiece, since a
  // table spilled past a few bytes writes a run every row or two.
  size_t madetable() const {
    return limited() ? std::max(outerrows(), tuned().leastpiece) : unlimited;
  }

  // What a run whose inputs hold `input` bytes likely writes to temporary
  // files once it spills: its tables once as they spill and once more as
  // they are joined in parts or merged.
  static uint64_t spillestimate(uint64_t input) {
    return input > UINT64_MAX / 2 ? UINT64_MAX : 2 * input;
  }
  // The same, known before a byte is read: nothing where the inputs fit
  // the budget. Tables take more memory than their text, so a run whose
  // inputs fit may spill all the same (spillfile::beforefirst()).
  uint64_t temporaryestimate(uint64_t input) const {
    return input <= bytes ? 0 : spillestimate(input);
  }
};

// A table's limit (table::spillbeyond()), in parts: the largest block of
// records it takes for rows that need no more, the blocks it keeps for the
// next rows once it has written a run, the smallest record that goes to a
// run of its own as it is added, and the room of the threads that put a
// run's rows into records (runwriters()).
inline size_t recordblock(size_t limit) { return limit / 8; }
inline size_t blockskept(size_t limit) { return limit / 2; }
inline size_t ownrun(size_t limit) { return limit / 4; }
inline size_t runwriting(size_t limit) { return limit / 8; }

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
