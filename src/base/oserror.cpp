/*
 * Turns errno values into message text.
 */
#include "base/oserror.h"

#include <cerrno>
#include <cstring>

// Only EMFILE, the per-process limit, gets the hint.
std::string oserror(int err) {
  std::string text = std::strerror(err);
  if (err == EMFILE) text += " (raise the limit of open files with ulimit -n)";
  return text;
}
