#ifndef NATJOIN_BASE_OSERROR_H
#define NATJOIN_BASE_OSERROR_H

#include <string>

// What a failed system call's errno says, as strerror() has it; for want
// of descriptors, also what to do.
std::string oserror(int err);

#endif
