#ifndef NATJOIN_BASE_TYPECODE_H
#define NATJOIN_BASE_TYPECODE_H

#include <cstdint>
#include <string>

// A type code as a schema line writes it: "char(N)" for a width N greater
// than 0, else "int".
inline std::string typetext(int32_t code) {
  return code > 0 ? "char(" + std::to_string(code) + ")" : "int";
}

// A type code as the schema line declared it: a code below 0 is a
// char(N) of that width, which is written, and read, as int, but is
// another code than int's.
inline std::string declaredtype(int32_t code) {
  return code < 0 ? "char(" + std::to_string(code) + ") (written as int)" : typetext(code);
}

#endif
