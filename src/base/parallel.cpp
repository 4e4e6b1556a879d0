#include "base/parallel.h"

#include <deque>
#include <thread>
#include <utility>

namespace {

// The kept threads and the tasks they are to run.
struct workerpool {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  size_t idle = 0;

  void work() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      ++idle;
      wake.wait(hold, [&] { return !tasks.empty(); });
      --idle;
      std::function<void()> task = std::move(tasks.front());
      tasks.pop_front();
      hold.unlock();
      task();
      hold.lock();
    }
  }
};

// Never destroyed: its threads wait on it until the process ends.
workerpool& pool() {
  static workerpool* const p = new workerpool;
  return *p;
}

}  // namespace

bool startonworker(std::function<void()> task) {
  workerpool& p = pool();
  std::lock_guard<std::mutex> hold(p.lock);
  if (p.idle <= p.tasks.size()) {
    try {
      std::thread([&p] { p.work(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
  }
  p.tasks.push_back(std::move(task));
  p.wake.notify_one();
  return true;
}

backgroundtask::~backgroundtask() {
  std::unique_lock<std::mutex> hold(lock);
  ended.wait(hold, [&] { return !running; });
}

void backgroundtask::start(std::function<void()> task) {
  wait();
  current = std::move(task);
  running = true;
  const bool started = startonworker([this] {
    std::exception_ptr thrown;
    try {
      current();
    } catch (...) {
      thrown = std::current_exception();
    }
    // Told while the lock is held: the owner may end as soon as it sees it.
    std::lock_guard<std::mutex> hold(lock);
    failure = thrown;
    running = false;
    ended.notify_all();
  });
  if (!started) {
    running = false;
    current();
  }
}

void backgroundtask::wait() {
  std::unique_lock<std::mutex> hold(lock);
  ended.wait(hold, [&] { return !running; });
  if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
}
