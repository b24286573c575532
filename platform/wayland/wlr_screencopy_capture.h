// WlrScreencopyCapture: copies the primary output of a wlroots compositor (sway and its kin) into a TBitmap
// through the screen-copy protocol, on a Wayland connection of its own. One shared-memory buffer is kept
// across shots and adopted by the bitmap without a copy, as the X11 capture does with its MIT-SHM segment.
// Every wait on the compositor is bounded: a compositor that hangs or dies gives a kestrel::Exception.
#pragma once

#include <memory>
#include <mutex>

#include "platform/core/capture_thread.h"
#include "platform/core/screen_capture.h"

namespace kestrel {

class TBitmap;
namespace wlr {
struct CaptureState;
}

class WlrScreencopyCapture final : public ScreenCapture {
 public:
  // Connects to the Wayland display (a socket name or an absolute path; nullptr: $WAYLAND_DISPLAY, and
  // nothing when that is unset). Returns nullptr when there is no such display or when the compositor
  // offers no screen copies or no shared memory, so the caller can try another way. Raises a
  // kestrel::Exception when the compositor connects but does not answer.
  static std::unique_ptr<WlrScreencopyCapture> Open(const char* display = nullptr);
  ~WlrScreencopyCapture() override;
  WlrScreencopyCapture(const WlrScreencopyCapture&) = delete;
  WlrScreencopyCapture& operator=(const WlrScreencopyCapture&) = delete;

  // The primary output's rectangle in the compositor's layout: Wayland has no primary output, so it is the
  // output at (0,0), else the first one the compositor announced. Empty when there is no output.
  ScreenRect PrimaryRect() override;
  // Copies the primary output into the bitmap. The bitmap adopts the kept buffer (which stays mapped as
  // long as the bitmap shows it, even past the capture); a bitmap that still shows an earlier shot is
  // never written to by a shot into another bitmap. Raises a kestrel::Exception when the compositor
  // refuses, does not answer within a few seconds, or is gone.
  void CaptureInto(TBitmap& bitmap) override;
  // The copy waits for the compositor's next frame: it runs on a thread of the capture's own, which
  // calls done.
  void BeginCapture(std::unique_ptr<TBitmap> frame, CaptureDone done,
                    std::shared_ptr<CaptureCancellable> cancellable = nullptr) override;
  void ReleaseBuffers() override;

 private:
  explicit WlrScreencopyCapture(std::unique_ptr<wlr::CaptureState> state);
  std::unique_ptr<wlr::CaptureState> impl_;
  std::mutex use_;  // one thread at a time on the Wayland connection
  std::unique_ptr<CaptureThread> thread_;  // made at the first BeginCapture; ends before impl_
};

}  // namespace kestrel
