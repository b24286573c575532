// CaptureThread: runs a capture on a thread of its own, one frame at a time in the order they were
// begun, for captures that wait on the desktop (a compositor's next frame) and must not hold the caller.
// Completions are called on that thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/screen_capture.h"

namespace kestrel {

class CaptureThread {
 public:
  // capture fills a bitmap with the screen or raises; it runs on the thread only.
  explicit CaptureThread(std::function<void(TBitmap&)> capture);
  // Completes the captures still queued as cancelled, lets the one under way finish, and joins.
  ~CaptureThread();
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;

  void Begin(std::unique_ptr<TBitmap> frame, CaptureDone done, std::shared_ptr<CaptureCancellable> cancellable);

 private:
  struct Request {
    std::unique_ptr<TBitmap> frame;
    CaptureDone done;
    std::shared_ptr<CaptureCancellable> cancellable;
  };
  void Run();

  std::function<void(TBitmap&)> capture_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is there
};

}  // namespace kestrel
