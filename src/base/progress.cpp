/*
 * Paints a status line on standard error from a thread of its own. The constructor starts that
 * thread, showstage() changes what it paints, and the destructor stops and joins it before erasing
 * the line. They share one object through `current`, whose lock guards the stage and the printed
 * flag; a null `current` means there is no line.
 */
#include "base/progress.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/fatalsignals.h"

namespace {

// The state the progress thread shows, and the thread itself.
struct shown {
  std::mutex lock;
  std::condition_variable wake;
  bool ending = false, printed = false;
  const char* stage = "starting";
  const std::atomic<uint64_t>* done = nullptr;
  uint64_t total = 0;
  std::thread painter;
};

shown* current = nullptr;

void write(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const ssize_t w = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
    if (w <= 0) return;  // the line is a courtesy; its failure is no failure of the run
    at += static_cast<size_t>(w);
  }
}

void paint(shown& s) {
  using namespace std::chrono_literals;
  std::unique_lock<std::mutex> hold(s.lock);
  // Waiting releases the lock, which lets showstage() and printmessage() in between paints.
  if (s.wake.wait_for(hold, 2s, [&] { return s.ending; })) return;
  for (;;) {
    std::string line = std::string("\rnatjoin: ") + s.stage;
    // 50 done of 200 shows 25%; a count that passes its total stays at 100%.
    if (s.done && s.total > 0)
      line += " " + std::to_string(std::min<uint64_t>(100, 100 * s.done->load() / s.total)) + "%";
    write(line + "\x1b[K");
    s.printed = true;
    eraseonsignal(true);
    if (s.wake.wait_for(hold, 250ms, [&] { return s.ending; })) return;
  }
}

}  // namespace

progress::progress(bool wanted) {
  if (!wanted || current || !isatty(STDERR_FILENO)) return;
  eraseonsignal(false);  // the handler that will erase the line, installed before it shows
  current = new shown;
  try {
    current->painter = std::thread(paint, std::ref(*current));
  } catch (const std::system_error&) {
    delete current;  // no thread to be had: no progress line
    current = nullptr;
  }
}

progress::~progress() {
  if (!current) return;
  {
    // Set under the lock, so the painter cannot miss the wakeup between testing `ending` and going
    // to sleep.
    std::lock_guard<std::mutex> hold(current->lock);
    current->ending = true;
  }
  current->wake.notify_all();
  // Once joined, the painter no longer touches the object, so it can be read without the lock and
  // deleted.
  current->painter.join();
  if (current->printed) write("\r\x1b[K");
  eraseonsignal(false);
  delete current;
  current = nullptr;
}

void printmessage(const std::string& line) {
  if (!current) {
    std::cerr << line << '\n';
    return;
  }
  std::lock_guard<std::mutex> hold(current->lock);
  write((current->printed ? "\r\x1b[K" : "") + line + "\n");
  // The message ended its line, so nothing is left to erase until the painter's next turn.
  current->printed = false;
  eraseonsignal(false);
}

void showstage(const char* what, const std::atomic<uint64_t>* done, uint64_t total) {
  if (!current) return;
  std::lock_guard<std::mutex> hold(current->lock);
  current->stage = what;
  current->done = done;
  current->total = total;
}
