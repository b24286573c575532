// PortalBus: a private session bus for one test binary with the real xdg-desktop-portal frontend and
// kestrel's test backend of the GlobalShortcuts portal (tests/portal/global_shortcuts_backend.py) on it,
// or with nothing on it at all (a desktop without portals). Nothing on it is started on demand: the bus
// lists no services, and the backend and frontend are the test's own children, each stopped by its pid.
// The frontend finds kestrel's desktop file (portals with a Registry look the app id up there), except on
// a bus made kPortalUnknownApp (a machine where kestrel's desktop file is not installed).
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace kestrel::test {

// Installs kestrel's desktop file in <dataHome>/applications, where a portal frontend given that
// XDG_DATA_HOME finds it when kestrel registers its app id. Its Exec names a program that exists: GLib
// takes no desktop file whose program it cannot find.
void WriteKestrelDesktopFile(const std::string& dataHome);

class PortalBus {
 public:
  enum class With { kPortal, kPortalUnknownApp, kNothing };

  // Whether dbus-daemon, the frontend, gdbus and Python's D-Bus bindings are installed.
  static bool Installed();

  // Throws std::runtime_error, with the programs' own output, when one of them does not start.
  explicit PortalBus(With with);
  ~PortalBus();
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& Address() const { return address_; }
  // What the daemon, the frontend and the backend wrote, for a failure's message.
  std::string Logs() const;
  // The frontend's pid, to hold it (SIGSTOP) as a portal that does not answer; -1 on a bus without it.
  pid_t FrontendPid() const { return frontendPid_; }
  // Stops the frontend: the portal leaves the bus.
  void StopFrontend();
  // The folder for the test's own helpers' logs.
  std::string Path(const std::string& name) const { return work_.Path(name); }

 private:
  TempDir work_{"kestrel-portal"};
  std::string address_;
  pid_t busPid_ = -1, backendPid_ = -1, frontendPid_ = -1;
};

}  // namespace kestrel::test
