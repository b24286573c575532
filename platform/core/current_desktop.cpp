/*
 * Reads the session's desktop list and tests it for whole names, case included.
 */
#include "platform/core/current_desktop.h"

#include <cstdlib>

namespace kestrel {

std::string CurrentDesktop() {
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  return value ? value : "";
}

bool DesktopNames(const std::string& desktops, const std::string& desktop) {
  // The added colons let only whole entries match: ":ubuntu:GNOME:" contains ":GNOME:" but not
  // ":GNOM:".
  return (":" + desktops + ":").find(":" + desktop + ":") != std::string::npos;
}

bool WlrootsDesktop(const std::string& desktops) {
  for (const char* name : {"wlroots", "sway", "Hyprland", "river", "labwc", "Wayfire"})
    if (DesktopNames(desktops, name)) return true;
  return false;
}

}  // namespace kestrel
