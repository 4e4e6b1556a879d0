#ifndef NATJOIN_BASE_FATALSIGNALS_H
#define NATJOIN_BASE_FATALSIGNALS_H

#include <signal.h>

// What the fatal signals (SIGINT, SIGTERM, SIGHUP, SIGPIPE) undo before
// they end the process as they would have: a file to remove and a progress
// line to erase. The handler is installed the first time either is set; a
// signal ignored at start, as nohup leaves it, stays ignored.

// Adds `path` to the files a fatal signal removes; keeponsignal() takes it
// off again. Call both while the signals are held (signalsheld), so that a
// file is never created, named or removed without the handler knowing of
// it. The path must outlive its setting. A handful of files at a time is
// all the program needs; past a thousand, a file is left on a signal.
void removeonsignal(const char* path);
void keeponsignal(const char* path);

// Whether a progress line stands on standard error, for a fatal signal to
// erase.
void eraseonsignal(bool shown);

// Holds the fatal signals back for the life of the object.
class signalsheld {
 public:
  signalsheld();
  ~signalsheld();
  signalsheld(const signalsheld&) = delete;
  signalsheld& operator=(const signalsheld&) = delete;

 private:
  sigset_t saved;
};

#endif
