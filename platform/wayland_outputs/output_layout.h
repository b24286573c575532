// WaylandOutputLayout: where the compositor's outputs sit, on a Wayland connection of its own that binds
// only wl_output and xdg-output. For captures that get a picture of the whole layout from elsewhere (the
// desktop's screenshot portal) and must cut the primary output out of it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/primary_monitor.h"
#include "platform/core/screen_capture.h"

namespace kestrel {

struct LayoutOutput {
  ScreenRect rect;   // logical, in the layout
  std::string name;  // the connector's, as the compositor names the output
  int pixelWidth = 0, pixelHeight = 0;  // its own pixels: the mode's size, turned as the output is
};

struct OutputLayout {
  std::vector<LayoutOutput> outputs;  // in the order the compositor announced them
  int primary = -1;                   // index of the primary output; -1 when there is no output
  // The smallest rectangle holding every output (what a picture of the whole layout shows).
  ScreenRect Bounds() const;
  // Makes the output the desktop names primary the primary one: by its name, else by its place. The
  // primary stays as it is when nothing is named or nothing matches.
  void NamePrimary(const std::optional<Monitor>& named);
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
  // the one at (0,0), else the first announced: Wayland itself has none (NamePrimary takes the desktop's). Raises a kestrel::Exception when the compositor does not
  // answer or is gone.
  OutputLayout Layout();

 private:
  explicit WaylandOutputLayout(std::unique_ptr<wl::LayoutState> state);
  std::unique_ptr<wl::LayoutState> impl_;
};

}  // namespace kestrel
