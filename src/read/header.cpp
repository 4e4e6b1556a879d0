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
  // A header may go on over several lines, but one that meets a '(' on a
  // later line has likely run into the first schema line: its ')' may be
  // missing. The format reads on to the first ')' all the same.
  const long line = in.line();
  bool warned = false;
  while (c != ')' && !in.exhausted()) {
    if (c == ',') ++count;
    if (int next = in.getskip(); next != input::end) {
      echo += static_cast<char>(c = next);
      if (c == '(' && in.line() > line && !warned) {
        warned = true;
        in.warn(line, "no ')' closes the header's '(' before line " + std::to_string(in.line()) +
                          ", which holds a '(' as a schema line does: is the header's ')' "
                          "missing? The header is read on to its first ')'");
      }
    }
  }
  echo += "\n\n";
  out << echo;
  return count;
}
