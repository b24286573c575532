// KWinSession: a private headless KDE Plasma session for one test: kwin_wayland on virtual outputs with
// XWayland (KWin hosts kglobalaccel), the desktop portal frontend and KDE's portal backend, on a session bus
// of its own that starts nothing on demand. Its programs run as the session user (tests/support/
// session_user.h), with a runtime folder, home and bus of their own and KDE's session variables. KWin's
// binary carries a file capability that cannot be applied here, so a copy of it runs. Fake input is open
// to the session's programs (KWIN_WAYLAND_NO_PERMISSION_CHECKS=1). Every process is stopped by its pid.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrel::test {

struct KWinOptions {
  int width = 1024, height = 768;  // of each output; they sit side by side, the first at (0,0)
  int outputs = 1;
};

// KDE's portal opens System Settings through this program; the session's copy only notes each call.
constexpr char kSettingsOpener[] = "plasma-open-settings";

class KWinSession {
 public:
  // Whether kwin_wayland, the portal frontend, KDE's portal backend and dbus-daemon are installed.
  static bool Installed();

  // Starts the bus, KWin (waiting until it owns its names and XWayland runs) and the portals (waiting
  // until the frontend answers), at most 60 s in all. Throws std::runtime_error with the programs' output.
  explicit KWinSession(const KWinOptions& options = {});
  ~KWinSession();
  KWinSession(const KWinSession&) = delete;
  KWinSession& operator=(const KWinSession&) = delete;

  const std::string& RuntimeDir() const { return runtimeDir_; }
  const std::string& HomeDir() const { return homeDir_; }
  // A folder the session's user may write, outside its home.
  const std::string& FilesDir() const { return filesDir_; }
  const std::string& BusAddress() const { return busAddress_; }
  const std::string& XDisplay() const { return xDisplay_; }
  // The environment of the session's programs (WAYLAND_DISPLAY, DISPLAY, the bus, KDE's variables).
  std::vector<std::string> Environment() const;

  // Runs a shell command as the session's user with the session's environment, in FilesDir(); its exit
  // code (-1: killed after 30 s), its output in *output and its errors in *errors.
  int Run(const std::string& command, std::string* output = nullptr, std::string* errors = nullptr) const;
  // dbus-send --print-reply on the session's bus; its exit code, the reply in *reply.
  int BusSend(const std::string& arguments, std::string* reply = nullptr) const;
  bool Owned(const std::string& name) const;

  // Starts a program as the session's user (extraEnv's NAME=value entries added); runs until StopProcess
  // or the end of the session. Its output goes to logName for Logs().
  pid_t StartProcess(const std::vector<std::string>& argv, const std::string& logName,
                     const std::vector<std::string>& extraEnv = {});
  void StopProcess(pid_t pid);

  // A copy of a program of the build where the session's user can run it; the copy's path.
  std::string Install(const std::string& program);
  // Lets an installed program take KWin's screenshots (org.kde.KWin.ScreenShot2): its desktop entry in the
  // session's home lists that interface.
  void AllowScreenShots(const std::string& installed);

  // The arguments of every call the session's programs made to open System Settings, one line each.
  std::string SettingsOpened() const;

  // What every program of the session wrote so far, for a failure's message.
  std::string Logs() const;

 private:
  pid_t Start(const std::vector<std::string>& argv, const std::string& logName,
              const std::vector<std::string>& extraEnv = {});
  void WaitFor(const std::string& what, int seconds, pid_t process, const std::function<bool()>& done);
  void Stop();

  std::string work_, runtimeDir_, homeDir_, filesDir_, busAddress_, xDisplay_;
  std::vector<pid_t> processes_;  // in the order started
  mutable unsigned counter_ = 0;
};

}  // namespace kestrel::test
