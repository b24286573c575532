// PortalScreenCapture: the primary screen through the desktop's screenshot portal
// (org.freedesktop.portal.Screenshot on the session bus), for Wayland desktops whose compositor offers no
// screen copies of its own to clients (GNOME, KDE). The portal writes a picture of the whole layout to a
// file and names it in its answer; the capture reads it, cuts the primary output out of it (at the
// output's own pixels, primary as the desktop says it), hands the
// bitmap B,G,R,X rows and removes the file. The request goes out at once and its answer comes on the
// event loop of the thread that opened the capture; reading the picture runs on a thread of the
// capture's own. Every wait is bounded: a portal that does not answer, refuses or fails gives a reason,
// and the next shot asks again.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/core/primary_monitor.h"
#include "platform/core/screen_capture.h"

namespace kestrel {

class TBitmap;
namespace portal {
struct CaptureState;
class CaptureOpener;
}

struct PortalCaptureOptions {
  std::string busAddress;      // a D-Bus address; empty: the session bus
  std::string waylandDisplay;  // where the outputs are listed; empty: $WAYLAND_DISPLAY
  // How long one shot may wait for the portal's answer: long enough for a desktop that asks the user
  // first (GNOME gives up its own question after 25 s).
  int answerMilliseconds = 30000;
  // After how long without an answer the waiting handler hears that the desktop is likely asking the user.
  int waitingMilliseconds = 1000;
  // Which output the desktop calls primary; without it, the output at (0,0), else the first.
  std::shared_ptr<PrimaryMonitor> primary;
};

class PortalScreenCapture final : public ScreenCapture {
 public:
  using Opened = std::function<void(std::unique_ptr<PortalScreenCapture> capture, std::string whyNot)>;
  // Connects to the bus, has kestrel's app id registered and asks whether the portal offers screenshots
  // (which may start it, as the desktop starts its services on demand), without waiting: opened hears
  // the capture, or nullptr and the reason when the bus offers no screenshot portal, from this thread's
  // event loop (within this call when the bus cannot be reached). Without a Wayland display the portal's
  // whole picture is the shot. Needs a QCoreApplication.
  static std::unique_ptr<CaptureOpening> BeginOpen(const PortalCaptureOptions& options, Opened opened);
  ~PortalScreenCapture() override;
  PortalScreenCapture(const PortalScreenCapture&) = delete;
  PortalScreenCapture& operator=(const PortalScreenCapture&) = delete;

  // The primary output's logical rectangle (the one the options' primary names, else the output at (0,0),
  // else the first); without a Wayland display, the last shot's size at (0,0).
  ScreenRect PrimaryRect() override;
  // Asks the portal for a picture without asking the user and fills the frame with the primary output's
  // pixels as B,G,R,X; done is called on the capture's reading thread, or on the opening thread when the
  // portal refuses, fails or does not answer within the options' time (then the request is closed). The
  // file the portal names for this shot is removed, read or not, and a late answer's file too.
  void BeginCapture(std::unique_ptr<TBitmap> frame, CaptureDone done,
                    std::shared_ptr<CaptureCancellable> cancellable = nullptr) override;
  // The answer comes only on the opening thread's event loop, which this would have to run from inside
  // its caller: throws, saying so. Tests and measurements begin a capture and run the loop themselves.
  void CaptureInto(TBitmap& bitmap) override;
  void SetWaitingHandler(CaptureWaiting waiting) override;

 private:
  friend class portal::CaptureOpener;
  explicit PortalScreenCapture(std::unique_ptr<portal::CaptureState> state);
  std::unique_ptr<portal::CaptureState> impl_;
};

}  // namespace kestrel
