#ifndef NATJOIN_BASE_TYPECODE_H
#define NATJOIN_BASE_TYPECODE_H

#include <cstdint>
#include <string>

// A type code as a schema line writes it: "char(N)" for a width N greater
// than 0, else "int".
inline std::string typetext(int32_t code) {
  return code > 0 ? "char(" + std::to_string(code) + ")" : "int";
}

#endif
