/*
 * Lets a capture be withdrawn from another thread, and builds a synchronous BeginCapture on
 * CaptureInto. Cancel and OnCancel meet under one mutex, so whichever comes second runs the
 * handler.
 */
#include "platform/core/screen_capture.h"

#include "platform/core/bitmap.h"
#include "platform/core/errors.h"

namespace kestrel {

void CaptureCancellable::Cancel() {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    handler = std::move(handler_);
  }
  // Runs outside the lock, so a handler may call Cancelled without deadlocking on the mutex.
  if (handler) handler();
}

bool CaptureCancellable::Cancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

void CaptureCancellable::OnCancel(std::function<void()> handler) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cancelled_) {
      handler_ = std::move(handler);
      return;
    }
  }
  handler();
}

void ScreenCapture::BeginCapture(std::unique_ptr<TBitmap> frame, CaptureDone done,
                                 std::shared_ptr<CaptureCancellable> cancellable) {
  if (cancellable && cancellable->Cancelled()) {
    done(std::move(frame), CaptureOutcome::Cancelled());
    return;
  }
  // The outcome is settled before frame is moved into done.
  CaptureOutcome outcome = CaptureOutcome::Of(FailureOf([&] { CaptureInto(*frame); }));
  done(std::move(frame), std::move(outcome));
}

}  // namespace kestrel
