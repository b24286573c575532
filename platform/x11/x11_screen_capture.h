// X11ScreenCapture: copies the primary monitor of an X server into a TBitmap, in the display's own pixel
// format. Uses MIT-SHM with one segment kept across shots (rebuilt only when the size changes), and plain
// GetImage where the server has no MIT-SHM.
#pragma once

#include <memory>

#include "platform/core/screen_capture.h"

struct xcb_connection_t;

namespace kestrel {

// Whether the X server is XWayland, a Wayland compositor's X server for older programs: by its XWAYLAND
// extension (Xwayland 23.1 and later, whose outputs carry the compositor's names), else by its outputs'
// names XWAYLAND0, XWAYLAND1, ... Its root window reads back black, so it is no screen to capture.
bool IsXWayland(xcb_connection_t* connection, int screenNumber);

class X11ScreenCapture final : public ScreenCapture {
 public:
  // The connection is not owned and must outlive the capture.
  X11ScreenCapture(xcb_connection_t* connection, int screenNumber);
  ~X11ScreenCapture() override;
  X11ScreenCapture(const X11ScreenCapture&) = delete;
  X11ScreenCapture& operator=(const X11ScreenCapture&) = delete;

  // The primary monitor in root-window coordinates, as X11PrimaryMonitor finds it, within the screen;
  // the whole screen only where RandR tells nothing.
  ScreenRect PrimaryRect() override;
  // Raises a kestrel::Exception when the server refuses.
  void CaptureInto(TBitmap& bitmap) override;
  // Shared segments of the primary monitor's size, each written once by the server, which faults their
  // pages in; a capture into a new bitmap takes one of them.
  void ReadyBurst(std::size_t frames, std::size_t bytes) override;
  void ReleaseBuffers() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel
