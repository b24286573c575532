// HeldWrites: a shot writer for the writer threads that waits until the test lets it go, then writes as
// kestrel does (or fails as a full disk does for the paths listed), so a test decides when a shot's file
// is written.
#pragma once

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "platform/core/errors.h"
#include "shot/shot_writer.h"
#include "shot/shot_writers.h"

namespace kestrel::test {

class HeldWrites {
 public:
  ShotWriters::WriteFunction Function() {
    return [this](ShotImages images, const ShotSettings& settings, const TBitmap& frame, const std::string& path) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++started_;
        released_.wait(lock, [this] { return !held_; });
        if (failing_.count(path)) throw EWriteError(ENOSPC);
      }
      WriteShotFile(images, settings.format, frame, path);
    };
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }
  // Writes begun (held or not).
  int Started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  void Fail(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_.insert(path);
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = true;
  int started_ = 0;
  std::set<std::string> failing_;
};

}  // namespace kestrel::test
