// PortalScreenCapture: the primary screen through the desktop's screenshot portal
// (org.freedesktop.portal.Screenshot on the session bus), for Wayland desktops whose compositor offers no
// screen copies of its own to clients (GNOME, KDE). The portal writes a picture of the whole layout to a
// file and names it in its answer; the capture reads it, cuts the primary output out of it, hands the
// bitmap B,G,R,X rows and removes the file. Every wait is bounded: a portal that does not answer, refuses
// or fails gives a kestrel::Exception, and the next shot asks again.
#pragma once

#include <memory>
#include <string>

#include "platform/core/screen_capture.h"

namespace kestrel {

class TBitmap;
namespace portal {
struct CaptureState;
}

struct PortalCaptureOptions {
  std::string busAddress;      // a D-Bus address; empty: the session bus
  std::string waylandDisplay;  // where the outputs are listed; empty: $WAYLAND_DISPLAY
  int answerMilliseconds = 5000;  // how long one shot may wait for the portal
};

class PortalScreenCapture final : public ScreenCapture {
 public:
  // Connects to the bus and asks whether the portal offers screenshots (which may start it, as the
  // desktop starts its services on demand). Returns nullptr when the bus cannot be reached or offers no
  // screenshot portal, with the reason in *whyNot when given. Without a Wayland display the portal's
  // whole picture is the shot. Needs a QCoreApplication.
  static std::unique_ptr<PortalScreenCapture> Open(const PortalCaptureOptions& options = {},
                                                   std::string* whyNot = nullptr);
  ~PortalScreenCapture() override;
  PortalScreenCapture(const PortalScreenCapture&) = delete;
  PortalScreenCapture& operator=(const PortalScreenCapture&) = delete;

  // The primary output's logical rectangle (the output at (0,0), else the first); without a Wayland
  // display, the last shot's size at (0,0).
  ScreenRect PrimaryRect() override;
  // Asks the portal for a picture without asking the user, waits for its answer at most the options'
  // time (the calling thread blocks; no events are handled meanwhile) and fills the bitmap with the primary
  // output's pixels as B,G,R,X. Removes the file the portal named for this shot, read or not.
  void CaptureInto(TBitmap& bitmap) override;

 private:
  explicit PortalScreenCapture(std::unique_ptr<portal::CaptureState> state);
  std::unique_ptr<portal::CaptureState> impl_;
};

}  // namespace kestrel
