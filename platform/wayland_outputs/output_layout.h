// WaylandOutputLayout: where the compositor's outputs sit, on a Wayland connection of its own that binds
// only wl_output and xdg-output. For captures that get a picture of the whole layout from elsewhere (the
// desktop's screenshot portal) and must cut the primary output out of it.
#pragma once

#include <memory>
#include <vector>

#include "platform/core/screen_capture.h"

namespace kestrel {

struct OutputLayout {
  std::vector<ScreenRect> outputs;  // logical rectangles, in the order the compositor announced them
  int primary = -1;                 // index of the primary output; -1 when there is no output
  // The smallest rectangle holding every output (what a picture of the whole layout shows).
  ScreenRect Bounds() const;
};

namespace wl {
struct LayoutState;
}

class WaylandOutputLayout {
 public:
  // Connects to the Wayland display (a socket name or an absolute path; nullptr: $WAYLAND_DISPLAY, and
  // nothing when that is unset). Returns nullptr when there is no such display. Raises a
  // kestrel::Exception when the compositor connects but does not answer.
  static std::unique_ptr<WaylandOutputLayout> Open(const char* display = nullptr);
  ~WaylandOutputLayout();
  WaylandOutputLayout(const WaylandOutputLayout&) = delete;
  WaylandOutputLayout& operator=(const WaylandOutputLayout&) = delete;

  // The layout now (outputs added, moved or resized since the last call included). The primary output is
  // the one at (0,0), else the first announced. Raises a kestrel::Exception when the compositor does not
  // answer or is gone.
  OutputLayout Layout();

 private:
  explicit WaylandOutputLayout(std::unique_ptr<wl::LayoutState> state);
  std::unique_ptr<wl::LayoutState> impl_;
};

}  // namespace kestrel
