// SwaySession: a private headless sway for one test, with its own runtime folder and session bus
// (tests/support/desktop_session.h: its programs run as the session's user, each stopped by its pid). The
// test itself stays root and reaches the compositor's socket anyway.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/desktop_session.h"
#include "tests/support/rgb_image.h"

namespace kestrel::test {

struct SwayOptions {
  bool xwayland = false;
  std::string resolution = "1920x1080";  // of HEADLESS-1, which sits at (0,0)
  std::string config;                    // the user's own lines, added to the configuration sway loads
};

class SwaySession : public DesktopSession {
 public:
  // Whether sway, swaymsg, swaybg, grim and dbus-daemon are installed.
  static bool Installed();

  // Starts dbus-daemon and sway and waits (at most 20 s) until sway answers on its IPC socket. Throws
  // std::runtime_error, with sway's own output, when it does not start.
  explicit SwaySession(const SwayOptions& options = {});

  // The compositor's socket as an absolute path, for wl_display_connect from the test process.
  const std::string& WaylandDisplay() const { return waylandDisplay_; }
  pid_t SwayPid() const { return swayPid_; }
  // sway's IPC socket, as its programs find it in SWAYSOCK.
  const std::string& SwaySock() const { return swaySock_; }
  // The configuration file sway loaded.
  std::string ConfigPath() const { return WorkDir() + "/sway.config"; }

  // Sends sway one command (several with ';'); returns swaymsg's exit code.
  int SwayMsg(const std::string& command, std::string* reply = nullptr) const;
  // swaymsg -t TYPE (get_outputs, get_tree, ...): sway's raw JSON answer. Throws when swaymsg fails.
  std::string SwayGet(const std::string& type) const;

  // Shows a picture file on one output (every output when empty) through swaybg, which keeps running
  // until StopPicture or the end of the session. The file is copied where the session can read it. A
  // picture shown earlier on the same output stays on top: stop it first.
  pid_t ShowPicture(const std::string& file, const std::string& output = "");
  void StopPicture(pid_t pid) { StopProcess(pid); }

  // Runs grim with these arguments (as the session's user, in FilesDir()); returns its exit code.
  int Grim(const std::string& args) const;
  // grim's picture of one output (the whole layout when empty), read back from a PPM file.
  RgbImage GrimImage(const std::string& output = "") const;

  // Ends sway at once (SIGKILL) and reaps it: a compositor that dies.
  void KillSway();

 private:
  std::vector<std::string> DesktopEnvironment() const override;

  std::string waylandName_, waylandDisplay_, swaySock_;
  pid_t swayPid_ = -1;
  mutable unsigned counter_ = 0;
};

}  // namespace kestrel::test
