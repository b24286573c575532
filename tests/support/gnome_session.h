// GnomeSession: a private headless GNOME (43 or 48) for one test: gnome-shell --headless --wayland
// --virtual-monitor with XWayland, its own runtime folder and home, its own session bus (which starts the
// system's services on demand, as a logged-in desktop's does) and a second dbus-daemon standing in for the
// system bus, and gsd-media-keys for custom shortcuts. Its programs run as the session's user
// (tests/support/desktop_session.h); the test itself stays root and reaches the session bus anyway (its
// policy lets any user in). Every process the session starts, and every process those start (XWayland,
// services the bus starts on demand), is stopped by its pid; every wait is bounded.
//
// gnome-shell 43 sometimes hangs at start (a child it forked stays a copy of itself and never runs its
// program): such a start is stopped and tried again.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/desktop_session.h"
#include "tests/support/rgb_image.h"

typedef struct _GVariant GVariant;

namespace kestrel::test {

struct GnomeOptions {
  std::string resolution = "1920x1080";
  bool mediaKeys = true;  // gsd-media-keys, which runs custom shortcuts
  bool portal = true;     // the desktop's portals answering for Screenshot, as after a login
  // gnome-shell --unsafe-mode: the shell then lists its windows to the test (org.gnome.Shell.Introspect,
  // which it keeps to its portals otherwise). Nothing kestrel calls changes: the portals are let in anyway.
  bool unsafeMode = false;
  // Monitors beside the first (--virtual-monitor each), placed by mutter left to right.
  std::vector<std::string> moreMonitors;
  // mutter's experimental scale-monitor-framebuffer: a scale per monitor, fractional ones too.
  bool scaleMonitorFramebuffer = false;
};

class GnomeSession : public DesktopSession {
 public:
  // Whether gnome-shell, gsd-media-keys, dbus-daemon, gsettings, gdbus and xdg-user-dirs-update are
  // installed.
  static bool Installed();

  // Starts the buses, the shell (out of its overview, with XWayland) and gsd-media-keys. Throws
  // std::runtime_error, with the programs' output, when something does not start within 60 s.
  explicit GnomeSession(const GnomeOptions& options = {});

  // XWayland's display (":N") and its authority file, which mutter keeps to its own children.
  const std::string& XDisplay() const { return xDisplay_; }
  const std::string& XAuthority() const { return xAuthority_; }

  // gsettings with these arguments as the session's user; its output without the last newline. Throws
  // when it fails.
  std::string Gsettings(const std::string& arguments) const;

  // gnome-shell's own picture of the screen (org.gnome.Shell.Screenshot, no cursor, no flash).
  RgbImage ShellScreenshot() const;
  // Its own picture of one area, in the layout's units (org.gnome.Shell.Screenshot.ScreenshotArea); at the
  // pixels the shell renders that area at.
  RgbImage ShellScreenshotArea(int x, int y, int width, int height) const;
  // Closes the overview, where the shell opens (gnome-shell 48 may open it again a moment after its start);
  // throws when it stays open.
  void LeaveOverview() const;

 private:
  std::vector<std::string> DesktopEnvironment() const override;
  bool StartShell(const GnomeOptions& options, std::string* why);
  bool OverviewActive(bool* active) const;
  RgbImage ShellPicture(const char* method, GVariant* parameters) const;

  std::string systemBusAddress_, xDisplay_, xAuthority_;
  mutable unsigned counter_ = 0;
};

}  // namespace kestrel::test
