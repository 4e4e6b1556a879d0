#include "read/readingbudget.h"

#include <algorithm>

#include "base/bigvector.h"
#include "read/reader.h"

readingbudget::readingbudget(const budget& memory, const std::string& tempdir)
    : kept(std::make_shared<keptmemory>(memory.kept())),
      memory(memory),
      place(std::make_shared<const table::spillplace>(tempdir, memory.threads, kept)) {
  // The memory reading takes is not the tables'.
  piece = memory.readpiece();
  readers = memory.readers();
  held = memory.readingheld();
}

void readingbudget::limit(std::vector<table>& tables) {
  if (!memory.limited()) return;
  while (left() < memory.leastleft() && !large.empty()) {
    const auto largest =
        std::max_element(large.begin(), large.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    table& t = tables[largest->first];
    held -= std::min(held, largest->second);
    large.erase(largest);
    t.spillheld();
    finishspill(t);
  }
  tables.back().spillbeyond(left(), place);
}

void readingbudget::done(std::vector<table>& tables) {
  table& t = tables.back();
  if (t.spilled()) {
    finishspill(t);
  } else {
    held += t.memory();
    if (memory.limited() && t.memory() >= memory.largetable())
      large.emplace_back(tables.size() - 1, t.memory());
  }
}

void readingbudget::finishspill(table& t) {
  // A run that spills has no memory to spare: blocks freed from now on go
  // back to the system at once.
  kept->stop();
  t.canonicalize(memory.threads);  // its last run, and its memory free for the next
}
