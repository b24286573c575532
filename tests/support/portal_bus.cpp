#include "tests/support/portal_bus.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/ready_server.h"
#include "tests/support/session_bus.h"

namespace kestrel::test {
namespace {

constexpr char kFrontend[] = "/usr/libexec/xdg-desktop-portal";
constexpr char kPython[] = "/usr/bin/python3";
const std::string kBackend = std::string(KESTREL_PORTAL_TEST_DIR) + "/global_shortcuts_backend.py";

}  // namespace

void WriteKestrelDesktopFile(const std::string& dataHome) {
  std::filesystem::create_directories(dataHome + "/applications");
  std::ofstream(dataHome + "/applications/org.example.kestrel.desktop")
      << "[Desktop Entry]\nType=Application\nName=kestrel\nExec=true\n";
}

bool PortalBus::Installed() {
  if (access(kFrontend, X_OK) != 0 || access(kPython, X_OK) != 0) return false;
  return RunCommand({"sh", "-c", "command -v dbus-daemon && command -v gdbus"}, {}, Ms(5000)) == 0 &&
         RunCommand({kPython, "-c", "import dbus, gi.repository.GLib"}, {}, Ms(10000)) == 0;
}

PortalBus::PortalBus(With with) {
  WritePrivateBusConfig(work_.Path("bus.conf"), work_.Path("bus"));
  busPid_ = StartReadyServer({"dbus-daemon", "--config-file=" + work_.Path("bus.conf"), "--nofork", "--nopidfile",
                              "--print-address={fd}"},
                             work_.Path("dbus.log"))
                .pid;
  try {
    address_ = "unix:path=" + work_.Path("bus");
    if (with == With::kNothing) return;
    const std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", address_}};
    backendPid_ = StartReadyServer({kPython, kBackend, "--ready-fd", "{fd}"}, work_.Path("backend.log"), env).pid;
    // The frontend reads backends only from here; the test backend serves any desktop. Up to 1.16 its
    // UseIn picks it; later frontends route each interface only as a portals.conf beside it says.
    std::ofstream(work_.Path("kestreltest.portal")) << "[portal]\n"
                                                       "DBusName=org.freedesktop.impl.portal.desktop.kestreltest\n"
                                                       "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts\n"
                                                       "UseIn=kestreltest\n";
    std::ofstream(work_.Path("portals.conf")) << "[preferred]\ndefault=kestreltest\n";
    // The only desktop files the frontend sees: kestrel's, or none.
    const std::string data = work_.Path("data");
    std::filesystem::create_directories(data + "/applications");
    if (with == With::kPortal) WriteKestrelDesktopFile(data);
    std::map<std::string, std::string> frontendEnv = env;
    frontendEnv["XDG_DESKTOP_PORTAL_DIR"] = work_.Root().string();
    frontendEnv["XDG_DATA_HOME"] = data;
    frontendEnv["XDG_DATA_DIRS"] = data;
    frontendEnv["GSETTINGS_SCHEMA_DIR"] = "/usr/share/glib-2.0/schemas";  // no longer under XDG_DATA_DIRS
    // The frontend says nothing when it is ready: a waiter beside it says so once its name is on the bus,
    // and exec keeps the frontend's pid the one the test stops.
    frontendPid_ = StartReadyServer({"sh", "-c",
                                     "(gdbus wait --session --timeout 20 org.freedesktop.portal.Desktop && "
                                     "echo ready >&{fd}) & exec " + std::string(kFrontend)},
                                    work_.Path("frontend.log"), frontendEnv)
                       .pid;
  } catch (...) {
    StopServer(frontendPid_);
    StopServer(backendPid_);
    StopServer(busPid_);
    throw;
  }
}

PortalBus::~PortalBus() {
  StopServer(frontendPid_);
  StopServer(backendPid_);
  StopServer(busPid_);
}

void PortalBus::StopFrontend() {
  StopServer(frontendPid_);
  frontendPid_ = -1;
}

std::string PortalBus::Logs() const {
  std::string logs;
  for (const char* name : {"dbus.log", "frontend.log", "backend.log"})
    logs += std::string("--- ") + name + "\n" + ReadText(work_.Path(name));
  return logs;
}

}  // namespace kestrel::test
