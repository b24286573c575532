/*
 * Writes dbus-daemon configurations and runs a private bus from one. Both public writers fill the
 * same template, differing in bus type, service folders and who may connect. SessionBus writes its
 * configuration before starting the daemon that reads it.
 */
#include "tests/support/session_bus.h"

#include <fstream>

#include "tests/support/ready_server.h"

namespace kestrel::test {

namespace {

// services goes in as raw XML: a whole element line, or empty for none. Paths are not escaped
// either, so they must hold no XML markup characters.
void WriteBusConfig(const std::string& configPath, const std::string& socketPath, const std::string& type,
                    const std::string& services, bool anyUser) {
  std::ofstream config(configPath);
  // Without the user rule the daemon admits only the user it runs as; without the own rule no
  // client could take a name.
  config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n  <type>"
         << type << "</type>\n  <listen>unix:path=" << socketPath << "</listen>\n  <auth>EXTERNAL</auth>\n"
         << services << "  <policy context=\"default\">\n"
         << (anyUser ? "    <allow user=\"*\"/>\n" : "")
         << "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
}

}  // namespace

void WritePrivateBusConfig(const std::string& configPath, const std::string& socketPath,
                           const std::string& serviceDir) {
  // With no serviceDir the element is left out, so the daemon finds nothing to start on demand.
  WriteBusConfig(configPath, socketPath, "session",
                 serviceDir.empty() ? std::string() : "  <servicedir>" + serviceDir + "</servicedir>\n", false);
}

void WriteDesktopBusConfig(const std::string& configPath, const std::string& socketPath, const DesktopBusConfig& bus) {
  WriteBusConfig(configPath, socketPath, bus.type, bus.systemServices ? "  <standard_session_servicedirs/>\n" : "",
                 bus.anyUser);
}

SessionBus::SessionBus() {
  WritePrivateBusConfig(work_.Path("bus.conf"), work_.Path("bus"));
  // The daemon prints its address once it accepts connections.
  const ReadyServer server = StartReadyServer(
      {"dbus-daemon", "--config-file=" + work_.Path("bus.conf"), "--nofork", "--nopidfile", "--print-address={fd}"},
      work_.Path("dbus.log"));
  pid_ = server.pid;
  address_ = server.line;
}

// The folder goes after the daemon has stopped.
SessionBus::~SessionBus() { StopServer(pid_); }

}  // namespace kestrel::test
