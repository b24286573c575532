// KWinSession: a private headless KDE Plasma session (5.27 or 6.3) for one test: kwin_wayland on virtual
// outputs with XWayland (KWin hosts kglobalaccel in both), the desktop portal frontend and KDE's portal
// backend, on a session bus of its own that starts nothing on demand. Its programs run as the session user
// (tests/support/desktop_session.h), with a runtime folder, home and bus of their own and KDE's session
// variables. KWin's binary carries a file capability that cannot be applied here, so a copy of it runs.
// Fake input is open to the session's programs (KWIN_WAYLAND_NO_PERMISSION_CHECKS=1). Every process is
// stopped by its pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/desktop_session.h"

namespace kestrel::test {

struct KWinOptions {
  int width = 1024, height = 768;  // of each output; they sit side by side, the first at (0,0)
  int outputs = 1;
  // fake_input of the build: started once KWin is up, before any X client, and kept for the whole session
  // (Input() hands it steps), so that KWin's seat has its keyboard and pointer throughout, as a machine
  // with a keyboard and a mouse does. Virtual outputs come with no input device: when a seat without any
  // gets one, XWayland sets up its devices anew and Qt 6.8's X plugin crashes on that in every Qt program
  // on XWayland (KDE's portal backend, kestrel). A further device coming and going does no harm. Empty:
  // no input.
  std::string fakeInput;
  // Steps handed to it before the portals start.
  std::vector<std::string> firstInput;
  // The session's bus starts a portal that ended again at the next call to it, as a login session's bus
  // does (with the desktop's display in the environment it starts them with).
  bool busStartsPortals = false;
};

// KDE's portal opens System Settings through plasma-open-settings (Plasma 5.27) or xdg-open (6.3, with a
// systemsettings:// address); the session's copies only note each call.
inline constexpr char kPortalFrontend[] = "/usr/libexec/xdg-desktop-portal";
inline constexpr char kKdePortalBackend[] = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde";

constexpr const char* kSettingsOpeners[] = {"plasma-open-settings", "xdg-open"};

class KWinSession : public DesktopSession {
 public:
  // Whether kwin_wayland, the portal frontend, KDE's portal backend and dbus-daemon are installed.
  static bool Installed();

  // Starts the bus, KWin (waiting until it owns its names and XWayland runs) and the portals (waiting
  // until the frontend answers), at most 60 s in all. Throws std::runtime_error with the programs' output.
  explicit KWinSession(const KWinOptions& options = {});

  const std::string& XDisplay() const { return xDisplay_; }
  // The Plasma release's major version (5 or 6), as KWin's package says.
  int PlasmaMajor() const { return plasmaMajor_; }

  // dbus-send --print-reply on the session's bus; its exit code, the reply in *reply.
  int BusSend(const std::string& arguments, std::string* reply = nullptr) const;
  bool Owned(const std::string& name) const;
  // The pid of this session's running program (its XDG_RUNTIME_DIR) whose executable is exe; -1 if none.
  pid_t ProgramPid(const std::string& exe) const;

  // Keys or a pointer move through the session's fake input ("keys:29+56+86", "pointer:X,Y"), waited for
  // until KWin has taken them (at most 10 s); empty, else why not.
  std::string Input(const std::string& step);

  // A desktop entry id.desktop in the session's home (~/.local/share/applications) that runs program;
  // extraLines are added to its group.
  void InstallDesktopEntry(const std::string& id, const std::string& program, const std::string& extraLines = "");
  // Lets an installed program take KWin's screenshots (org.kde.KWin.ScreenShot2): its desktop entry in the
  // session's home lists that interface.
  void AllowScreenShots(const std::string& installed);
  // Whether KWin offers org.kde.KWin.ScreenShot2, which KDE's screenshot portal uses. KWin 6 offers it only
  // when it composites with OpenGL, and its virtual outputs do that only on a DRM render node.
  bool ScreenShotsOffered() const;

  // Every call the session's programs made to open System Settings, one line each: the program's name and
  // its arguments.
  std::string SettingsOpened() const;

 private:
  std::vector<std::string> DesktopEnvironment() const override;

  std::string xDisplay_;
  int plasmaMajor_ = 5;
  std::string inputFifo_;  // where the fake input takes its steps; empty without one
  unsigned inputSteps_ = 0;
};

}  // namespace kestrel::test
