// The windows gnome-shell manages, as its org.gnome.Shell.Introspect lists them: how a test sees a window
// that is no X client (GNOME's own dialogs are Wayland windows, out of xdotool's reach). The shell answers
// only a session started with GnomeOptions::unsafeMode.
#pragma once

#include <string>
#include <vector>

namespace kestrel::test {

struct ShellWindow {
  std::string title, wmClass, appId;
  bool focused = false, hidden = false;
};

// Throws std::runtime_error when the shell does not answer.
std::vector<ShellWindow> ShellWindows(const std::string& busAddress);

// Whether a window of that title is shown.
bool ShellShowsWindow(const std::string& busAddress, const std::string& title);

// Gives the keyboard to the last window of that title, as a click on it would (through the shell's Eval,
// which also needs unsafeMode). False when there is none or the shell refuses.
bool ActivateShellWindow(const std::string& busAddress, const std::string& title);

// Whether the shell knows the application of that desktop file id ("org.example.kestrel.desktop"): it
// reads new desktop files a while after they appear, and until then takes their program's windows for
// windows of no application (unsafeMode, as above).
bool ShellKnowsApp(const std::string& busAddress, const std::string& desktopId);

}  // namespace kestrel::test
