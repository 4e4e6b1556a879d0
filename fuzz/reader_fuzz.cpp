// Fuzzes the readers: any bytes give tables or an input error, and every
// table read can be printed.

#include <cstdint>
#include <sstream>
#include <string>

#include "read/reader.h"
#include "report/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    inputdata tables = readinput(in);
    std::ostringstream out;
    for (table& t : tables.tables) t.print(out);
  } catch (const inputerror&) {
  }
  return 0;
}
