// PortalSession: the desktop's screenshot portal inside a SwaySession, as a sway desktop runs it: PipeWire,
// the wlroots portal backend, the GTK backend (the frontend offers Screenshot only when some backend
// implements Access) and the portal frontend, each started explicitly with the session's environment
// (WAYLAND_DISPLAY, XDG_CURRENT_DESKTOP=sway) on a session bus of the portal's own whose configuration
// lists no activatable services, so nothing starts behind the test's back. The frontend reads only the
// started backends' portal files and a portals.conf of the session's own, and finds kestrel's desktop
// file. Every process is stopped by its pid. The wlroots backend writes every picture to /tmp/out.png,
// so a PortalSession holds a lock that keeps other portal sessions on this machine (other tests, other
// builds) waiting meanwhile.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/sway_session.h"

namespace kestrel::test {

struct PortalParts {
  bool frontend = true;  // xdg-desktop-portal
  bool wlr = true;       // xdg-desktop-portal-wlr (Screenshot) and PipeWire, which it needs
  bool gtk = true;       // xdg-desktop-portal-gtk (Access)
};

class PortalSession {
 public:
  // Where the wlroots backend writes every picture.
  static constexpr const char* kPictureFile = "/tmp/out.png";

  // Whether dbus-daemon, dbus-send, pipewire and the three portal programs are installed.
  static bool Installed();

  // Starts the bus and the parts asked for; with the frontend, waits (at most 20 s) until the portal
  // answers for Screenshot when a backend offers it, else until the frontend owns its name. Throws
  // std::runtime_error with the processes' output when something does not start.
  explicit PortalSession(SwaySession& sway, const PortalParts& parts = {});
  ~PortalSession();
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS: the portal's bus.
  const std::string& BusAddress() const { return busAddress_; }
  // The wlroots backend, for a test that stops it (SIGSTOP) to make the portal hang.
  pid_t WlrBackendPid() const { return wlrPid_; }
  // The frontend, for a test that stops it (SIGTERM) to make the portal leave the bus; reaped by Stop.
  pid_t FrontendPid() const { return frontendPid_; }
  // The user the session's processes run as: a test's foreign file must belong to someone else.
  static uid_t SessionUid();

  // dbus-send on the portal's bus as the session's user; its exit code, the reply in *reply.
  int BusSend(const std::string& arguments, std::string* reply = nullptr) const;

 private:
  bool Owned(const std::string& name) const;
  // The frontend's environment: its own portals folder and kestrel's desktop file.
  std::vector<std::string> FrontendEnvironment(std::vector<std::string> env);
  void Stop();

  SwaySession& sway_;
  int lockFd_ = -1;
  std::string dir_, busAddress_;
  pid_t busPid_ = -1, pipewirePid_ = -1, wlrPid_ = -1, gtkPid_ = -1, frontendPid_ = -1;
};

}  // namespace kestrel::test
