// DesktopSession: what the tests' private desktop sessions (headless sway, KWin, GNOME) share, on
// session_user: a work folder of ours with the session's runtime folder, home and files folder of the
// session's user in it, the session's programs run as that user with exactly the session's environment
// (its desktop's variables added to the common ones), each one's output in a log of its own, every program
// stopped by its pid (and whatever it started with it), last started first, and every wait bounded. A
// desktop's session derives from it, starts its programs in its constructor and stops them in its
// destructor (StopAll).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/session_user.h"

namespace kestrel::test {

class DesktopSession {
 public:
  virtual ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // The session's XDG_RUNTIME_DIR and home (mode 700, the session's user's), and a folder of its user's
  // outside the home where its programs may read and write.
  const std::string& RuntimeDir() const { return folders_.runtime; }
  const std::string& HomeDir() const { return folders_.home; }
  const std::string& FilesDir() const { return folders_.files; }
  // For DBUS_SESSION_BUS_ADDRESS: the session's bus, once StartSessionBus made it.
  const std::string& BusAddress() const { return busAddress_; }

  // The environment of the session's programs, NAME=value, as a program the user starts there has it.
  std::vector<std::string> Environment() const;

  // Runs a shell command as the session's user with the session's environment, in FilesDir(); its exit
  // code, or -1 when it did not end normally or within 30 s (it is killed then). Standard output to
  // *output, errors to *errors.
  int Run(const std::string& command, std::string* output = nullptr, std::string* errors = nullptr) const;

  // Starts a program as the session's user with the session's environment, where extraEnv's NAME=value
  // entries replace or add variables; its output goes to the log logName. It runs until StopProcess or
  // the end of the session.
  pid_t StartProcess(const std::vector<std::string>& argv, const std::string& logName,
                     const std::vector<std::string>& extraEnv = {});
  // SIGTERM, SIGKILL after grace; reaps it and ends what it started that outlives it (XWayland, services
  // a bus started on demand). Only for pids this session started.
  void StopProcess(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(3));
  // SIGKILL at once, as a crash ends a program; reaps it.
  void KillProcess(pid_t pid);
  // The wait status once a started program has ended by itself within timeout; it is reaped then.
  std::optional<int> WaitProcess(pid_t pid, std::chrono::milliseconds timeout);

  // A copy of a program (a path) in FilesDir() that the session's user may run: the build tree may lie
  // where that user cannot go (a clone in /root). The copy's path.
  std::string Install(const std::string& program) const;

  // What the log of that name holds so far; every log at once, each after a line "--- NAME", for a
  // failure's message.
  std::string Log(const std::string& logName) const;
  std::string Logs() const;

 protected:
  // Makes the folders as /tmp/kestrel-NAME-XXXXXX. Throws std::runtime_error.
  explicit DesktopSession(const std::string& name);

  // The desktop's own variables (WAYLAND_DISPLAY, XDG_CURRENT_DESKTOP, ...), added to PATH, HOME,
  // XDG_RUNTIME_DIR, XDG_SESSION_TYPE=wayland, the bus's address and LANG.
  virtual std::vector<std::string> DesktopEnvironment() const = 0;
  // Folders searched before the system's in the session's PATH.
  void PrependPath(const std::string& dir) { pathFirst_ = dir; }

  // A dbus-daemon for the session on runtime/bus; waits (at most 10 s) for its socket. With activating,
  // the bus starts the system's services on demand (dconf, the portals, the permission store) and lets
  // any user in, so that a test run as root reaches it; without, it starts nothing. Its pid.
  pid_t StartSessionBus(bool activating = false);
  // A second dbus-daemon standing in for the system bus, on runtime/system_bus_socket; its address.
  std::string StartSystemBus();

  // Polls done until it holds (every 50 ms, at most seconds); throws std::runtime_error naming what, with
  // the logs, when the program that should bring it about ends first or time runs out.
  void WaitFor(const std::string& what, int seconds, pid_t process, const std::function<bool()>& done);

  // Stops every program still running, last started first, and removes the folders.
  void StopAll();

  // The work folder: ours; the session's user only passes through it.
  const std::string& WorkDir() const { return folders_.work; }

 private:
  session_user::SessionFolders folders_;
  std::string busAddress_, pathFirst_, name_;
  session_user::Started processes_;  // in the order started
  mutable unsigned counter_ = 0;
};

}  // namespace kestrel::test
