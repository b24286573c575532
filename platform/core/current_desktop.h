// The desktop the session says it runs (XDG_CURRENT_DESKTOP, a list such as "ubuntu:GNOME" or
// "sway:wlroots"), for words that differ from desktop to desktop.
#pragma once

#include <string>

namespace kestrel {

// XDG_CURRENT_DESKTOP's value; empty when unset.
std::string CurrentDesktop();
// Whether the list names this desktop (case as desktops write it: "GNOME", "KDE", "sway").
bool DesktopNames(const std::string& desktops, const std::string& desktop);
// The same for the session's own list.
inline bool CurrentDesktopIs(const std::string& desktop) { return DesktopNames(CurrentDesktop(), desktop); }
// wlroots compositors: sway, Hyprland, river, labwc, Wayfire, or any that lists "wlroots".
bool WlrootsDesktop(const std::string& desktops);

}  // namespace kestrel
