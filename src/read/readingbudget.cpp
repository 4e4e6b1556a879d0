#include "read/readingbudget.h"

#include <algorithm>

#include "base/bigvector.h"
#include "read/reader.h"

readingbudget::readingbudget(const budget& b, size_t threads)
    : bytes(b.bytes),
      threads(threads),
      place(std::make_shared<const table::spillplace>(table::spillplace{b.tempdir, threads})) {
  keepfreedmemory(b.kept());
  // The threads read pieces of the input smaller than the most they take
  // where the budget is small, and no more of them than the pieces' share
  // holds, each with three pieces; the memory reading takes is not the
  // tables'.
  piece = std::max(readpiece() / 8, std::min(readpiece(), b.inputpiece(threads)));
  readers =
      threadswithin(b.inputpieces(), 3 * piece, std::min(threads, (size_t{64} << 20) / piece));
  held = std::min(3 * piece * readers, b.inputpieces());
}

void readingbudget::limit(table& t) {
  if (bytes != SIZE_MAX) t.spillbeyond(bytes - std::min(held, bytes), place);
}

void readingbudget::done(table& t) {
  if (t.spilled()) {
    // A run that spills has no memory to spare: blocks freed from now on
    // go back to the system at once.
    keepfreedmemory(0);
    t.canonicalize(threads);  // its last run, and its memory free for the next
  } else {
    held += t.memory();
  }
}
