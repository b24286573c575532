#include "tests/support/session_bus.h"

#include "tests/support/ready_server.h"

namespace kestrel::test {

SessionBus::SessionBus() {
  // The daemon prints its address once it accepts connections.
  const ReadyServer server =
      StartReadyServer({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                        "--address=unix:path=" + work_.Path("bus"), "--print-address={fd}"},
                       work_.Path("dbus.log"));
  pid_ = server.pid;
  address_ = server.line;
}

// The folder goes after the daemon has stopped.
SessionBus::~SessionBus() { StopServer(pid_); }

}  // namespace kestrel::test
