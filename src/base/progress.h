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

// What a stage counts.
enum class units { rows, bytes };

// The stage the run is in, for the progress line: its name and what it
// has done so far, as advance() counts it, of `total` where that is known
// (else 0). Once the stage has run a second, the line tells its rate.
// Does nothing without a progress line.
void showstage(const char* what, uint64_t total = 0, units counted = units::rows);
// The same for a stage whose count is `done`, read while the stage runs;
// it must outlive the stage.
void showstage(const char* what, const std::atomic<uint64_t>* done, uint64_t total,
               units counted = units::bytes);

// Adds to what the stage, or the part of it under way, has done; cheap,
// from any thread, but meant for a batch of rows or bytes, not each one.
void advance(uint64_t done);

// A part of the stage that takes a while of its own, such as a merge of
// runs while a table is read or a step of a join: shown beside the stage
// while it lasts, with its own count of `total`, which advance() adds to.
// A part within a part is not shown, and advance() adds to the outer one.
class stagepart {
 public:
  stagepart(std::string what, uint64_t total, units counted);
  // One of `total` parts of the stage that are numbered, such as the parts
  // a join is split into, shown as "`what` N of `total`" while the Nth is
  // under way, where `done` of them are done; advance() goes on adding to
  // the stage's count. `done` must outlive it.
  stagepart(std::string what, const std::atomic<uint64_t>* done, uint64_t total);
  ~stagepart();
  stagepart(const stagepart&) = delete;
  stagepart& operator=(const stagepart&) = delete;

 private:
  bool shown;
};

// Writes a message line to standard error, the progress line, if any,
// erased first and shown again later below it.
void printmessage(const std::string& line);

#endif
