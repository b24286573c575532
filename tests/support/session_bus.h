// SessionBus: a private D-Bus session bus for one test (a real dbus-daemon), so that bus names taken by
// one test's kestrel never meet another test's. Stopped by its pid.
#pragma once

#include <string>
#include <sys/types.h>

#include "tests/support/temp_dir.h"

namespace kestrel::test {

// Writes a session bus configuration that listens on socketPath. Only services in serviceDir, when one is
// given, start on demand, never the system's (a notification daemon, a portal): every program on the bus is
// one the test started or put there.
void WritePrivateBusConfig(const std::string& configPath, const std::string& socketPath,
                           const std::string& serviceDir = {});

// The buses of a desktop session that runs as the session's user (tests/support/desktop_session.h).
struct DesktopBusConfig {
  std::string type = "session";  // or "system"
  // A session bus that starts the system's services on demand (dconf, the portals, the permission store),
  // as a logged-in desktop's bus does.
  bool systemServices = false;
  // Any user may connect: the test, run as root, reaches the bus of the session's user.
  bool anyUser = false;
};
void WriteDesktopBusConfig(const std::string& configPath, const std::string& socketPath, const DesktopBusConfig& bus);

class SessionBus {
 public:
  // Throws std::runtime_error, with the daemon's own output, when it does not start.
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& Address() const { return address_; }

 private:
  TempDir work_{"kestrel-bus"};
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace kestrel::test
