#include "base/progress.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/fatalsignals.h"

namespace {

using clock = std::chrono::steady_clock;

// A stage, or a part of one, as the line shows it.
struct count {
  std::string what;
  const std::atomic<uint64_t>* done = nullptr;  // `own`, or one the stage keeps
  std::atomic<uint64_t> own{0};
  uint64_t total = 0;
  units counted = units::rows;
  bool numbered = false;  // shown as the one of `total` under way
  clock::time_point began;

  void start(std::string name, const std::atomic<uint64_t>* kept, uint64_t all, units u,
             bool isnumbered = false) {
    what = std::move(name);
    own = 0;
    done = kept ? kept : &own;
    total = all;
    counted = u;
    numbered = isnumbered;
    began = clock::now();
  }
};

// The state the progress thread shows, and the thread itself.
struct shown {
  std::mutex lock;
  std::condition_variable wake;
  bool ending = false, printed = false, inpart = false;
  count stage, part;
  std::thread painter;
};

shown* current = nullptr;
// The count advance() adds to: the part's under way, else the stage's;
// null without a line.
std::atomic<std::atomic<uint64_t>*> advancing{nullptr};

void write(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const ssize_t w = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
    if (w <= 0) return;  // the line is a courtesy; its failure is no failure of the run
    at += static_cast<size_t>(w);
  }
}

// A figure as the line shows it: exact below 10,000, else to three
// digits with k, M, G, T or P; bytes as kB, MB and so on.
std::string figure(double n, units counted) {
  static const char* const prefixes[] = {"", "k", "M", "G", "T", "P"};
  size_t p = 0;
  if (n >= 9999.5)
    for (; n >= 999.5 && p + 1 < std::size(prefixes); ++p) n /= 1000;
  const char* format = p == 0 || n >= 99.95 ? "%.0f" : n >= 9.995 ? "%.1f" : "%.2f";
  char text[32];
  std::snprintf(text, sizeof text, format, n);
  return std::string(text) + (counted == units::bytes ? std::string(" ") + prefixes[p] + "B"
                                                      : std::string(prefixes[p]) + " rows");
}

// What a count shows: its name, the share done where its total is known,
// else what it has done, then its rate once it has run a second.
std::string describe(const count& c) {
  std::string text = c.what;
  const uint64_t done = c.done->load(std::memory_order_relaxed);
  if (c.numbered)
    return text + " " + std::to_string(std::min(done + 1, c.total)) + " of " +
           std::to_string(c.total);
  if (c.total > 0)
    text += " " + std::to_string(std::min<uint64_t>(100, 100 * done / c.total)) + "% of " +
            figure(static_cast<double>(c.total), c.counted);
  else if (done > 0)
    text += " " + figure(static_cast<double>(done), c.counted);
  const double seconds = std::chrono::duration<double>(clock::now() - c.began).count();
  if (seconds >= 1 && done > 0)
    text += ", " + figure(static_cast<double>(done) / seconds, c.counted) + "/s";
  return text;
}

void paint(shown& s) {
  using namespace std::chrono_literals;
  std::unique_lock<std::mutex> hold(s.lock);
  if (s.wake.wait_for(hold, 2s, [&] { return s.ending; })) return;
  for (;;) {
    std::string line = "\rnatjoin: " + describe(s.stage);
    if (s.inpart) line += "; " + describe(s.part);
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
  current->stage.start("starting", nullptr, 0, units::rows);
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
    std::lock_guard<std::mutex> hold(current->lock);
    current->ending = true;
  }
  current->wake.notify_all();
  current->painter.join();
  advancing = nullptr;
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

void showstage(const char* what, uint64_t total, units counted) {
  showstage(what, nullptr, total, counted);
}

void showstage(const char* what, const std::atomic<uint64_t>* done, uint64_t total, units counted) {
  if (!current) return;
  std::lock_guard<std::mutex> hold(current->lock);
  current->stage.start(what, done, total, counted);
  current->inpart = false;
  advancing = &current->stage.own;
}

void advance(uint64_t done) {
  if (std::atomic<uint64_t>* c = advancing.load(std::memory_order_relaxed))
    c->fetch_add(done, std::memory_order_relaxed);
}

stagepart::stagepart(std::string what, uint64_t total, units counted) : shown(false) {
  if (!current) return;
  std::lock_guard<std::mutex> hold(current->lock);
  // A part within a part counts as the outer one.
  if (current->inpart) return;
  current->part.start(std::move(what), nullptr, total, counted);
  current->inpart = shown = true;
  advancing = &current->part.own;
}

stagepart::stagepart(std::string what, const std::atomic<uint64_t>* done, uint64_t total)
    : shown(false) {
  if (!current) return;
  std::lock_guard<std::mutex> hold(current->lock);
  if (current->inpart) return;
  current->part.start(std::move(what), done, total, units::rows, true);
  current->inpart = shown = true;
}

stagepart::~stagepart() {
  if (!shown || !current) return;
  std::lock_guard<std::mutex> hold(current->lock);
  current->inpart = false;
  advancing = &current->stage.own;
}
