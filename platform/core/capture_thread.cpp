/*
 * Begin queues requests and one worker thread, in Run, takes them out in order. mutex_ guards the
 * queue and the stop flag, and is released while a capture or completion runs, so Begin need not
 * wait for either.
 */
#include "platform/core/capture_thread.h"

#include <utility>

#include "platform/core/bitmap.h"
#include "platform/core/errors.h"

namespace kestrel {

CaptureThread::CaptureThread(std::function<void(TBitmap&)> capture)
    : capture_(std::move(capture)), thread_([this] { Run(); }) {}

CaptureThread::~CaptureThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CaptureThread::Begin(std::unique_ptr<TBitmap> frame, CaptureDone done,
                          std::shared_ptr<CaptureCancellable> cancellable) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({std::move(frame), std::move(done), std::move(cancellable)});
  }
  wake_.notify_all();
}

void CaptureThread::Run() {
  for (;;) {
    Request request;
    bool stopping = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Waking with an empty queue means stopping_ is set, so the thread ends only once the queue
      // is drained.
      if (queue_.empty()) return;
      request = std::move(queue_.front());
      queue_.pop_front();
      stopping = stopping_;
    }
    if (stopping || (request.cancellable && request.cancellable->Cancelled())) {
      request.done(std::move(request.frame), CaptureOutcome::Cancelled());
      continue;
    }
    // FailureOf turns a raised failure into text; an exception leaving the thread's function would
    // end the program.
    CaptureOutcome outcome = CaptureOutcome::Of(FailureOf([&] { capture_(*request.frame); }));
    request.done(std::move(request.frame), std::move(outcome));
  }
}

}  // namespace kestrel
