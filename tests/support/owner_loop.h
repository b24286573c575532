// OwnerLoop: the main window's event loop as the shot pipeline sees it, without Qt: tasks posted from any
// thread wait here until the owner runs them.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace kestrel::test {

class OwnerLoop {
 public:
  std::function<void(std::function<void()>)> Post() {
    return [this](std::function<void()> task) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
      }
      posted_.notify_all();
    };
  }
  // Runs posted tasks until done() or the time is up; whether done() came true.
  template <class Done>
  bool RunUntil(Done done, std::chrono::milliseconds time = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
      if (done()) return true;
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // In slices: done() may come true on another thread, without a task.
        const auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
        if (!posted_.wait_until(lock, until, [&] { return !tasks_.empty(); })) {
          if (std::chrono::steady_clock::now() >= deadline) return done();
          continue;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace kestrel::test
