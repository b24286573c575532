// NotificationDaemon: a real desktop notification server from Debian (dunst) on a test's display and
// session bus, read back with dunstctl as a user's scripts would, and a dbus-monitor beside it that
// records every Notify call on the bus. Both are stopped by their pids.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace kestrel::e2e {

// One notification as the daemon keeps it.
struct Notice {
  std::string appName, summary, body;
};

class NotificationDaemon {
 public:
  // Whether dunst, dunstctl, busctl and dbus-monitor are installed.
  static bool Installed();

  // env: the session's DISPLAY, DBUS_SESSION_BUS_ADDRESS and HOME; logs go to workDir. Throws
  // std::runtime_error when the daemon does not answer on the bus.
  NotificationDaemon(const std::map<std::string, std::string>& env, const std::string& workDir);
  ~NotificationDaemon();

  // Notifications on screen now; -1 when the daemon does not answer.
  int Displayed();
  // Closes every notification on screen; closed ones go to the history.
  bool CloseAll();
  // The closed notifications, newest first.
  std::vector<Notice> History();
  // Whether a Notify call on the bus carried text, within the wait.
  bool WaitNotifyCarrying(const std::string& text, test::Ms wait);
  // Notify calls seen on the bus so far.
  int NotifyCalls();

 private:
  int Run(const std::vector<std::string>& argv, std::string* output = nullptr);

  std::map<std::string, std::string> env_;
  std::string workDir_;
  std::unique_ptr<test::ChildProcess> monitor_;
  std::unique_ptr<test::ChildProcess> daemon_;
};

}  // namespace kestrel::e2e
