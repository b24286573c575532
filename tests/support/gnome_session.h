// GnomeSession: a private headless GNOME (43 or 48) for one test: gnome-shell --headless --wayland
// --virtual-monitor with XWayland, its own runtime folder and home, its own session bus and a second
// dbus-daemon standing in for the system bus, and gsd-media-keys for custom shortcuts. GNOME will not run
// as root, so when the tests run as root the session's processes run as nobody (uid and gid 65534); the
// test itself stays root and reaches the session bus anyway (its policy lets any user in). Every process
// the session starts, and every process those start (XWayland, services the bus starts on demand), is
// stopped by its pid; every wait is bounded.
//
// gnome-shell 43 sometimes hangs at start (a child it forked stays a copy of itself and never runs its
// program): such a start is stopped and tried again.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/rgb_image.h"

namespace kestrel::test {

struct GnomeOptions {
  std::string resolution = "1920x1080";
  bool mediaKeys = true;  // gsd-media-keys, which runs custom shortcuts
  bool portal = true;     // the desktop's portals answering for Screenshot, as after a login
  // gnome-shell --unsafe-mode: the shell then lists its windows to the test (org.gnome.Shell.Introspect,
  // which it keeps to its portals otherwise). Nothing kestrel calls changes: the portals are let in anyway.
  bool unsafeMode = false;
};

class GnomeSession {
 public:
  // Whether gnome-shell, gsd-media-keys, dbus-daemon, gsettings, gdbus, setpriv and xdg-user-dirs-update
  // are installed.
  static bool Installed();

  // Starts the buses, the shell (out of its overview, with XWayland) and gsd-media-keys. Throws
  // std::runtime_error, with the programs' output, when something does not start within 60 s.
  explicit GnomeSession(const GnomeOptions& options = {});
  ~GnomeSession();
  GnomeSession(const GnomeSession&) = delete;
  GnomeSession& operator=(const GnomeSession&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS: the session bus, which the test process may use too.
  const std::string& BusAddress() const { return busAddress_; }
  const std::string& RuntimeDir() const { return runtimeDir_; }
  const std::string& HomeDir() const { return homeDir_; }
  // A folder the session's processes can read and write.
  const std::string& FilesDir() const { return filesDir_; }
  // XWayland's display (":N") and its authority file, which mutter keeps to its own children.
  const std::string& XDisplay() const { return xDisplay_; }
  const std::string& XAuthority() const { return xAuthority_; }
  // The session's whole environment, NAME=value, as a program the user starts on this desktop has it.
  std::vector<std::string> Environment() const;

  // Starts a program as the session's user with the session's environment plus extraEnv (NAME=value,
  // replacing); its output goes to logName. Runs until StopProcess or the end of the session.
  pid_t StartProcess(const std::vector<std::string>& argv, const std::string& logName,
                     const std::vector<std::string>& extraEnv = {});
  // SIGTERM, SIGKILL after grace; reaps it. Only for pids StartProcess gave.
  void StopProcess(pid_t pid, Ms grace = Ms(3000));
  // SIGKILL at once, as a crash ends a program; reaps it.
  void KillProcess(pid_t pid);
  // The wait status once a started program has ended by itself within timeout.
  std::optional<int> WaitProcess(pid_t pid, Ms timeout);

  // A shell command as the session's user with its environment, in FilesDir(); its exit code, -1 when
  // it did not end within 30 s. Standard output to *output when given (errors to *errors).
  int Run(const std::string& command, std::string* output = nullptr, std::string* errors = nullptr) const;
  // gsettings with these arguments as the session's user; its output without the last newline. Throws
  // when it fails.
  std::string Gsettings(const std::string& arguments) const;

  // gnome-shell's own picture of the screen (org.gnome.Shell.Screenshot, no cursor, no flash).
  RgbImage ShellScreenshot() const;
  // Closes the overview, where the shell opens (gnome-shell 48 may open it again a moment after its start);
  // throws when it stays open.
  void LeaveOverview() const;

  // What a log (by the name given at start: "gnome-shell.log", "gsd-media-keys.log", ...) holds so far;
  // every log at once for a failure's message.
  std::string Log(const std::string& name) const;
  std::string Logs() const;

 private:
  struct Process;
  std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string>& argv, const std::string& logName,
                                      const std::vector<std::string>& env) const;
  bool StartShell(const GnomeOptions& options, std::string* why);
  bool OverviewActive(bool* active) const;
  void Stop();

  std::string work_, runtimeDir_, homeDir_, filesDir_, busAddress_, systemBusAddress_;
  std::string xDisplay_, xAuthority_;
  std::vector<std::unique_ptr<Process>> processes_;  // in start order
  mutable unsigned counter_ = 0;
};

}  // namespace kestrel::test
