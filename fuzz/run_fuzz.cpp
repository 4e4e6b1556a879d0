// Fuzzes the whole run in memory; see runcheck.h for what is checked.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = runcheck(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!failure.empty()) {
    std::fprintf(stderr, "runcheck: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
