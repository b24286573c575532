// ScreenCapture: copies the primary monitor into a TBitmap, in the display's own pixel format.
// Uses MIT-SHM with one segment kept across shots (rebuilt only when the size changes), and plain
// GetImage where the server has no MIT-SHM.
#pragma once

#include <memory>

struct xcb_connection_t;

namespace kestrel {

class TBitmap;

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

class ScreenCapture {
 public:
  // The connection is not owned and must outlive the capture.
  ScreenCapture(xcb_connection_t* connection, int screenNumber);
  ~ScreenCapture();
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  // The primary monitor in root-window coordinates (RandR primary output; the whole screen when none
  // is set).
  ScreenRect PrimaryRect();
  // Sizes the bitmap to the primary monitor (keeping its storage when the size is unchanged) and copies
  // the screen's pixels into it. Raises a kestrel::Exception when the server refuses.
  void CaptureInto(TBitmap& bitmap);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel
