#ifndef NATJOIN_BASE_PROGRESS_H
#define NATJOIN_BASE_PROGRESS_H

#include <atomic>
#include <cstdint>
#include <string>

// What a long run is doing, on one line of standard error that is
// rewritten as the run goes on and erased when it ends: shown only when
// standard error is a terminal, and only once the run has lasted about two
// seconds, so that a short run prints nothing.
class progress {
 public:
  // Shows nothing when standard error is not a terminal, nor unless
  // `wanted`.
  explicit progress(bool wanted = true);
  // Erases the line.
  ~progress();
  progress(const progress&) = delete;
  progress& operator=(const progress&) = delete;
};

// The stage the run is in, for the progress line: its name and, where it
// is known, the share done, as `done` of `total` (done is read while the
// stage runs, and must outlive it). Does nothing without a progress line.
void showstage(const char* what, const std::atomic<uint64_t>* done = nullptr, uint64_t total = 0);

// Writes a message line to standard error, the progress line, if any,
// erased first and shown again later below it.
void printmessage(const std::string& line);

#endif
