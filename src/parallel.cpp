#include "parallel.h"

#include <deque>
#include <thread>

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
