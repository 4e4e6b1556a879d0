#ifndef NATJOIN_ROWS_RECORDSTORE_H
#define NATJOIN_ROWS_RECORDSTORE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bigvector.h"

// The memory of a table's records: large blocks, filled back to back, that
// never move, so a record's address stays valid as long as the store holds
// its block. Blocks grow with the store, up to 16 MiB, or hold one large
// record alone.
//
// The store only hands out room; what the records are and which rows point
// to them is the table's. It cannot be copied, since the rows pointing into
// it would have to move too: a table copies its rows into a new store. A
// store moved from holds nothing it can count on and is only to be
// assigned to or destroyed.
class recordstore {
 public:
  recordstore() = default;
  recordstore(recordstore&&) = default;
  recordstore& operator=(recordstore&&) = default;
  recordstore(const recordstore&) = delete;
  recordstore& operator=(const recordstore&) = delete;

  // Room for `size` bytes after the last record, in a new block, where one
  // is needed, of no more than `most` bytes unless the record needs more.
  char* take(size_t size, size_t most = SIZE_MAX);
  // The bytes take(size, most) would add to allocated(): none where the
  // record fits the room left or a block kept for filling again.
  size_t growth(size_t size, size_t most = SIZE_MAX) const;
  // Lets every block go.
  void release();
  // Empties the store, keeping its blocks to be filled again, the smallest
  // first: its records are not needed any more.
  void recycle();
  // Lets blocks kept for filling again go, the largest first, until the
  // store holds no more than `most` bytes, or none is kept.
  void trim(size_t most);
  // Takes blocks filled elsewhere as the store's, full.
  void adopt(std::vector<bigblock>&& filled);

  // The bytes of all blocks, those kept for filling again too.
  size_t allocated() const { return bytes; }

  // The size of the block that follows one of `last` bytes (0 for the
  // first, which holds `size` bytes exactly) and must hold `size` bytes:
  // twice the last, at least 256 bytes, up to 16 MiB and up to `most`, or
  // the size alone where that is more.
  static size_t blocksizeafter(size_t last, size_t size, size_t most = SIZE_MAX);

 private:
  std::vector<bigblock> blocks;
  // Blocks emptied by recycle(), to be filled again.
  std::vector<bigblock> spare;
  // The bytes left at the end of the last block.
  size_t room = 0;
  size_t bytes = 0;
};

#endif
