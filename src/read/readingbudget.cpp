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

void readingbudget::limit(std::vector<table>& tables) {
  if (bytes == SIZE_MAX) return;
  while (bytes - std::min(held, bytes) < bytes / 8 && !large.empty()) {
    const auto largest =
        std::max_element(large.begin(), large.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    table& t = tables[largest->first];
    held -= std::min(held, largest->second);
    large.erase(largest);
    t.spillheld();
    finishspill(t);
  }
  tables.back().spillbeyond(bytes - std::min(held, bytes), place);
}

void readingbudget::done(std::vector<table>& tables) {
  table& t = tables.back();
  if (t.spilled()) {
    finishspill(t);
  } else {
    held += t.memory();
    if (bytes != SIZE_MAX && t.memory() >= bytes / 16)
      large.emplace_back(tables.size() - 1, t.memory());
  }
}

void readingbudget::finishspill(table& t) {
  // A run that spills has no memory to spare: blocks freed from now on go
  // back to the system at once.
  keepfreedmemory(0);
  t.canonicalize(threads);  // its last run, and its memory free for the next
}
