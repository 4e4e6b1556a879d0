#include "base/shown.h"

#include <cstdint>

namespace {

// The length of the printable UTF-8 character at the start of `text`, or 0
// when it does not start with one: a sequence of the right length, not
// overlong, not a surrogate, within Unicode, and not a C1 control.
size_t utf8char(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length;
  uint32_t point;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    point = point << 6 | (byte(i) & 0x3Fu);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF) ||
      point < 0xA0)
    return 0;
  return length;
}

bool namechar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '.' || c == '-';
}

}  // namespace

std::string shown(std::string_view text, size_t most) {
  std::string s;
  size_t i = 0;
  while (i < text.size() && i < most) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      s += "\\\\";
      ++i;
    } else if (c >= 0x20 && c < 0x7f) {
      s += static_cast<char>(c);
      ++i;
    } else if (const size_t n = utf8char(text.substr(i)); n > 0) {
      s += text.substr(i, n);
      i += n;
    } else {
      const char digits[] = "0123456789abcdef";
      s += "\\x";
      s += digits[c >> 4];
      s += digits[c & 15];
      ++i;
    }
  }
  return i < text.size() ? s + "..." : s;
}

std::string shownname(std::string_view name) {
  const std::string s = shown(name);
  // Bytes past ASCII that shown() kept are printable UTF-8; any other shows
  // as an escape.
  bool plain = !name.empty() && s.find('\\') == std::string::npos;
  for (char c : name) plain = plain && (namechar(c) || static_cast<unsigned char>(c) >= 0x80);
  if (plain) return s;
  std::string quoted = "'";
  for (char c : s) quoted += c == '\'' ? std::string("\\'") : std::string(1, c);
  return quoted + "'";
}
