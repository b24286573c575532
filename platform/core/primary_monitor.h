// PrimaryMonitor: which of the desktop's monitors the desktop itself calls primary. Each desktop says it
// its own way (RandR on X, Mutter's display configuration on GNOME, the output order on KDE Plasma); where
// a desktop names none (wlroots compositors), the monitor at (0,0) stands for it, else the first.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/screen_capture.h"

namespace kestrel {

struct Monitor {
  std::string name;  // the connector's ("HDMI-1", "Virtual-1"), as the desktop's outputs are named; may be empty
  ScreenRect rect;   // in the layout's coordinates
};

class PrimaryMonitor {
 public:
  virtual ~PrimaryMonitor() = default;
  // The primary monitor as the desktop says it now; nothing when it names none or cannot be asked (then
  // the caller's own rule stands).
  virtual std::optional<Monitor> Primary() = 0;
};

// The rule where nothing names a primary: the monitor at (0,0), else the first one; nothing for none.
std::optional<ScreenRect> MonitorAtOriginOrFirst(const std::vector<ScreenRect>& monitors);
// The same rule as the chosen monitor's index, for callers that keep more of each monitor than its place.
std::optional<std::size_t> IndexAtOriginOrFirst(const std::vector<ScreenRect>& monitors);

}  // namespace kestrel
