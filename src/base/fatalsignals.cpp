#include "base/fatalsignals.h"

#include <unistd.h>

#include <atomic>

namespace {

const int fatalsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// What the handler undoes, set on one thread and read by the handler on
// any: atomics free of locks, which a signal handler may read. It may only
// call what a signal handler may.
std::atomic<const char*> pendingremoval[1024];
std::atomic<bool> lineshown{false};
static_assert(std::atomic<const char*>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

void undoandexit(int sig) {
  for (const std::atomic<const char*>& pending : pendingremoval)
    if (const char* p = pending.load()) unlink(p);
  if (lineshown.load()) (void)!write(STDERR_FILENO, "\r\x1b[K", 4);
  // The handler was reset on entry; the signal, blocked until the handler
  // returns, then ends the process as it would have without one.
  raise(sig);
}

void catchfatalsignals() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  for (int sig : fatalsignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = undoandexit;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int other : fatalsignals) sigaddset(&action.sa_mask, other);
    sigaction(sig, &action, nullptr);
  }
}

}  // namespace

void removeonsignal(const char* path) {
  catchfatalsignals();
  for (std::atomic<const char*>& pending : pendingremoval)
    if (!pending.load()) {
      pending.store(path);
      return;
    }
}

void keeponsignal(const char* path) {
  for (std::atomic<const char*>& pending : pendingremoval)
    if (pending.load() == path) pending.store(nullptr);
}

void eraseonsignal(bool shown) {
  catchfatalsignals();
  lineshown.store(shown);
}

signalsheld::signalsheld() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : fatalsignals) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, &saved);
}

signalsheld::~signalsheld() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
