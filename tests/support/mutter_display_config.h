// Mutter's display configuration as GNOME Settings' Displays page uses it (org.gnome.Mutter.DisplayConfig
// on a session's bus): what GetCurrentState says of the logical monitors, and a new layout applied for the
// session (ApplyMonitorsConfig, temporary), so that a test moves the primary and scales as a user does.
// Errors are std::runtime_error with D-Bus's own words.
#pragma once

#include <string>
#include <vector>

namespace kestrel::test {

struct LogicalMonitor {
  std::string connector;  // its (first) monitor
  int x = 0, y = 0;       // in the layout's units
  double scale = 1;
  bool primary = false;
  // Filled in by CurrentMonitors: the monitor's current mode, in pixels.
  int modeWidth = 0, modeHeight = 0;
};

// The logical monitors GetCurrentState lists, in its order.
std::vector<LogicalMonitor> CurrentMonitors(const std::string& busAddress);

// Applies that layout (each monitor at its current mode) for the session and waits, at most 10 s, until
// GetCurrentState says it. Throws when Mutter refuses it or does not get there.
void ApplyMonitors(const std::string& busAddress, const std::vector<LogicalMonitor>& layout);

}  // namespace kestrel::test
