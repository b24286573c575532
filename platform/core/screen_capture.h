// ScreenCapture: what every desktop's capture offers the rest of kestrel. A backend copies the primary
// screen into a TBitmap in a native layout the writers read (BGRX where it can), keeps its buffers
// across shots, and raises a kestrel::Exception with a reason a user can read when it cannot.
//
// A shot begins a capture and goes on: BeginCapture hands the frame over with a completion, and the frame
// comes back with it once the pixels are in, or with the reason they are not. A frame that comes back is
// the caller's until it begins another capture into it: no later capture writes into pixels a writer
// still reads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace kestrel {

class TBitmap;

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Lets the caller withdraw a capture it began. A cancelled capture ends where it can (a desktop's
// request is closed; a file the desktop still writes for it is removed when it comes) and completes as
// cancelled; one already copying the screen may still complete with its pixels.
class CaptureCancellable {
 public:
  // Calls the capture's handler, once, on this thread.
  void Cancel();
  bool Cancelled() const;
  // How the capture ends early: called by Cancel, or at once when the capture was cancelled already.
  void OnCancel(std::function<void()> handler);

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> handler_;
};

// How one capture ended: its pixels are the screen's, it failed for a reason a user can read, or the
// caller withdrew it (CaptureCancellable), which is no failure of the desktop's.
class CaptureOutcome {
 public:
  enum class Kind { kCaptured, kFailed, kCancelled };

  static CaptureOutcome Captured() { return CaptureOutcome(Kind::kCaptured, {}); }
  static CaptureOutcome Failed(std::string reason) { return CaptureOutcome(Kind::kFailed, std::move(reason)); }
  static CaptureOutcome Cancelled() { return CaptureOutcome(Kind::kCancelled, {}); }
  // What FailureOf says of a capture: nothing is captured, else the reason it failed.
  static CaptureOutcome Of(std::string failure) {
    return failure.empty() ? Captured() : Failed(std::move(failure));
  }

  Kind What() const { return kind_; }
  bool IsCaptured() const { return kind_ == Kind::kCaptured; }
  bool IsFailed() const { return kind_ == Kind::kFailed; }
  bool IsCancelled() const { return kind_ == Kind::kCancelled; }
  // Why the pixels are not in, in words for the user; empty for a capture that has them.
  std::string Reason() const { return kind_ == Kind::kCancelled ? "the capture was cancelled" : reason_; }

 private:
  CaptureOutcome(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
  Kind kind_;
  std::string reason_;
};

// The end of one capture: the frame handed to BeginCapture and how it ended (the frame's pixels mean
// nothing unless captured). Called exactly once, possibly before BeginCapture returns and possibly on
// another thread than the caller's: callers that need it on their own thread post it there.
using CaptureDone = std::function<void(std::unique_ptr<TBitmap> frame, CaptureOutcome outcome)>;

// Opening a capture may wait on the desktop (a portal it starts on demand, a bus that answers late):
// the capture comes to its completion, or nullptr and why there is none, in words for the user.
class ScreenCapture;
using CaptureOpened = std::function<void(std::unique_ptr<ScreenCapture> capture, std::string whyNot)>;

// A capture still being opened. Destroying it gives the opening up: its completion is not called after
// that, and what was asked of the desktop is dropped. It may be destroyed from inside its completion.
class CaptureOpening {
 public:
  virtual ~CaptureOpening() = default;
};

// Called with true when a capture has waited a while (about a second) for the desktop's answer, which
// is when a desktop shows the user a question, and with false once that capture's answer came. Called
// on the thread whose event loop receives the desktop's answer.
using CaptureWaiting = std::function<void(bool waiting)>;

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // The primary screen in the desktop's coordinates.
  virtual ScreenRect PrimaryRect() = 0;
  // Sizes the bitmap to the primary screen (keeping its storage when the size is unchanged) and copies
  // the screen's pixels into it, waiting for the desktop: for tests and measurements, and for captures
  // quick enough to run inside BeginCapture.
  virtual void CaptureInto(TBitmap& bitmap) = 0;

  // Begins copying the screen as it is now into frame; done receives the frame back. The calling
  // thread does not wait on the desktop beyond a local copy (a fraction of a millisecond). This one runs
  // CaptureInto at once and calls done before it returns: for captures that are that quick.
  virtual void BeginCapture(std::unique_ptr<TBitmap> frame, CaptureDone done,
                            std::shared_ptr<CaptureCancellable> cancellable = nullptr);
  // Who hears that a capture waits for the desktop (captures that never wait on a person ignore it).
  virtual void SetWaitingHandler(CaptureWaiting waiting) { (void)waiting; }
  // Readies the memory for a burst of up to frames captures, within bytes in all, so that none of them
  // waits for fresh memory (the first burst after ON then costs what later ones do); the calling thread
  // does not wait for it. Kept until ReleaseBuffers. Captures with nothing to ready ignore it.
  virtual void ReadyBurst(std::size_t frames, std::size_t bytes) { (void)frames, (void)bytes; }
  // Gives back the memory kept for later captures (shared segments, buffers); frames that show some of it
  // keep their pixels, and the next capture makes what it needs again. For switching OFF.
  virtual void ReleaseBuffers() {}
};

}  // namespace kestrel
