// SwaySession: a private headless sway for one test, with its own runtime folder and session bus. sway
// will not run as root, so when the tests run as root the session's processes run as nobody (uid and gid
// 65534); the test itself stays root and reaches the compositor's socket anyway. Every process the session
// starts is stopped by its pid, and every wait is bounded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/rgb_image.h"

namespace kestrel::test {

struct SwayOptions {
  bool xwayland = false;
  std::string resolution = "1920x1080";  // of HEADLESS-1, which sits at (0,0)
  std::string config;                    // the user's own lines, added to the configuration sway loads
};

class SwaySession {
 public:
  // Whether sway, swaymsg, swaybg, grim and dbus-daemon are installed.
  static bool Installed();

  // Starts dbus-daemon and sway and waits (at most 20 s) until sway answers on its IPC socket. Throws
  // std::runtime_error, with sway's own output, when it does not start.
  explicit SwaySession(const SwayOptions& options = {});
  ~SwaySession();
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  // The compositor's socket as an absolute path, for wl_display_connect from the test process.
  const std::string& WaylandDisplay() const { return waylandDisplay_; }
  // The session's XDG_RUNTIME_DIR (mode 700, owned by the session's user).
  const std::string& RuntimeDir() const { return runtimeDir_; }
  // A folder the session's processes can read and write; grim's pictures land there.
  const std::string& FilesDir() const { return filesDir_; }
  pid_t SwayPid() const { return swayPid_; }
  // sway's IPC socket, as its programs find it in SWAYSOCK.
  const std::string& SwaySock() const { return swaySock_; }
  // The configuration file sway loaded.
  std::string ConfigPath() const { return work_ + "/sway.config"; }

  // Runs a shell command as the session's user with the session's environment (WAYLAND_DISPLAY,
  // SWAYSOCK, ...), in FilesDir(). Returns its exit code, or -1 when it did not end normally or within
  // 30 s (it is killed then). Its standard output goes to *output when given; its errors to *errors.
  int Run(const std::string& command, std::string* output = nullptr, std::string* errors = nullptr) const;

  // Sends sway one command (several with ';'); returns swaymsg's exit code.
  int SwayMsg(const std::string& command, std::string* reply = nullptr) const;
  // swaymsg -t TYPE (get_outputs, get_tree, ...): sway's raw JSON answer. Throws when swaymsg fails.
  std::string SwayGet(const std::string& type) const;

  // Shows a picture file on one output (every output when empty) through swaybg, which keeps running
  // until StopPicture or the end of the session. The file is copied where the session can read it. A
  // picture shown earlier on the same output stays on top: stop it first.
  pid_t ShowPicture(const std::string& file, const std::string& output = "");
  void StopPicture(pid_t pid);

  // Runs grim with these arguments (as the session's user, in FilesDir()); returns its exit code.
  int Grim(const std::string& args) const;
  // grim's picture of one output (the whole layout when empty), read back from a PPM file.
  RgbImage GrimImage(const std::string& output = "") const;

  // Starts a program as the session's user with the session's environment, where extraEnv's NAME=value
  // entries replace or add variables; its output goes to logName for Logs(). It runs until StopProcess
  // or the end of the session.
  pid_t StartProcess(const std::vector<std::string>& argv, const std::string& logName,
                     const std::vector<std::string>& extraEnv = {});
  // SIGTERM, SIGKILL after 3 s; reaps it. Only for pids StartProcess gave.
  void StopProcess(pid_t pid);

  // What sway, dbus-daemon, each swaybg and each started process wrote so far, for a failure's message.
  std::string Logs() const;

  // Ends sway at once (SIGKILL) and reaps it: a compositor that dies.
  void KillSway();

 private:
  std::vector<std::string> Environment() const;
  pid_t Start(const std::vector<std::string>& argv, const std::string& logName) const;

  std::string work_, runtimeDir_, homeDir_, filesDir_;
  std::string waylandName_, waylandDisplay_, swaySock_;
  pid_t dbusPid_ = -1, swayPid_ = -1;
  std::vector<pid_t> pictures_, processes_;
  mutable unsigned counter_ = 0;
};

}  // namespace kestrel::test
