// ScreenCapture: what every desktop's capture offers the rest of kestrel. A backend copies the primary
// screen into a TBitmap in a native layout the writers read (BGRX where it can), keeps its buffers
// across shots, and raises a kestrel::Exception with a reason a user can read when it cannot.
#pragma once

namespace kestrel {

class TBitmap;

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // The primary screen in the desktop's coordinates.
  virtual ScreenRect PrimaryRect() = 0;
  // Sizes the bitmap to the primary screen (keeping its storage when the size is unchanged) and copies
  // the screen's pixels into it.
  virtual void CaptureInto(TBitmap& bitmap) = 0;
};

}  // namespace kestrel
