#ifndef NATJOIN_BASE_SHOWN_H
#define NATJOIN_BASE_SHOWN_H

#include <cstddef>
#include <string>
#include <string_view>

// Text from the input or the command line as a message shows it, so that a
// message never writes raw bytes or control characters to a terminal:
// printable ASCII and printable UTF-8 characters as they are, a backslash
// as "\\", any other byte as "\xHH" (so "a\0b" shows as "a\x00b"). Text of
// more than `most` bytes is cut after a whole character and ends in "...".
std::string shown(std::string_view text, size_t most = 40);

// A table or column name as every message shows it: as shown() shows it,
// and in single quotes when it is empty or holds anything but letters,
// digits, "_", "$", "." and "-" (a blank, a quote, an escaped byte), so
// that where a name begins and ends is always plain; a quote within it
// shows as "\'".
std::string shownname(std::string_view name);

#endif
