// The header: the echo of its first line, and the number of tables it
// announces.

#include "read/reader.h"

int64_t preread(input& in, std::ostream& out) {
  std::string echo;
  int64_t count = 1;
  int c = input::end;
  while (c != '(' && !in.exhausted()) {
    if (int next = in.getskip(); next != input::end) echo += static_cast<char>(c = next);
  }
  while (c != ')' && !in.exhausted()) {
    if (c == ',') ++count;
    if (int next = in.getskip(); next != input::end) echo += static_cast<char>(c = next);
  }
  echo += "\n\n";
  out << echo;
  return count;
}
