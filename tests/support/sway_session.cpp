/*
 * Runs a headless sway on top of DesktopSession, which supplies the folders, the session bus and
 * the starting and stopping of programs. The constructor writes the configuration, starts the bus
 * and then sway, and learns the names of sway's two sockets while it waits. DesktopEnvironment
 * passes those names on, which is how swaymsg, swaybg and grim find this sway and no other.
 */
#include "tests/support/sway_session.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/child_process.h"
#include "tests/support/ppm_reader.h"

namespace kestrel::test {
namespace fs = std::filesystem;
using namespace session_user;

bool SwaySession::Installed() {
  for (const char* p : {"sway", "swaymsg", "swaybg", "grim", "dbus-daemon"})
    if (FindProgram(p).empty()) return false;
  return true;
}

SwaySession::SwaySession(const SwayOptions& options) : DesktopSession("sway") {
  // A throw from here on stops what was started: the base's destructor runs.
  const std::string config = ConfigPath();
  // The caller's lines come last, so they can override the ones above. The stream is a temporary
  // that closes at the end of this statement, so the file is complete before sway reads it.
  std::ofstream(config) << "xwayland " << (options.xwayland ? "enable" : "disable") << "\n"
                        << "output HEADLESS-1 resolution " << options.resolution << " position 0 0\n"
                        << "default_border normal\n"
                        << options.config;
  ShareFile(config);

  // The session bus first: sway and its clients find it through DBUS_SESSION_BUS_ADDRESS. Nothing starts
  // on demand there, so every program of the session is one this class stops.
  StartSessionBus();
  swayPid_ = StartProcess({"sway", "-c", config}, "sway.log");
  WaitFor("sway's answer on its IPC socket", 20, swayPid_, [&] {
    if (waylandName_.empty()) waylandName_ = FindSocket(RuntimeDir(), "wayland-", "");
    if (swaySock_.empty()) {
      const std::string ipc = FindSocket(RuntimeDir(), "sway-ipc.", ".sock");
      if (!ipc.empty()) swaySock_ = RuntimeDir() + "/" + ipc;
    }
    // The order matters: swaymsg runs only once both names are known, since it needs SWAYSOCK. A
    // socket file alone does not prove that sway answers yet.
    return !waylandName_.empty() && !swaySock_.empty() && Run("swaymsg -t get_version") == 0;
  });
  // A bare name would be looked up in the test's own XDG_RUNTIME_DIR, which is not the session's.
  waylandDisplay_ = RuntimeDir() + "/" + waylandName_;
}

std::vector<std::string> SwaySession::DesktopEnvironment() const {
  std::vector<std::string> env = {
      "WLR_BACKENDS=headless",
      "WLR_RENDERER=pixman",  // no GPU here
      "WLR_LIBINPUT_NO_DEVICES=1",
  };
  // Left out until known, so sway itself starts without either variable.
  if (!waylandName_.empty()) env.push_back("WAYLAND_DISPLAY=" + waylandName_);
  if (!swaySock_.empty()) env.push_back("SWAYSOCK=" + swaySock_);
  return env;
}

int SwaySession::SwayMsg(const std::string& command, std::string* reply) const {
  // Quoted as one word, so a ';' reaches sway instead of ending the shell's command.
  return Run("swaymsg " + ShellQuote(command), reply);
}

std::string SwaySession::SwayGet(const std::string& type) const {
  std::string out, err;
  if (Run("swaymsg -r -t " + ShellQuote(type), &out, &err) != 0)
    throw std::runtime_error("swaymsg -t " + type + " failed: " + err);
  return out;
}

pid_t SwaySession::ShowPicture(const std::string& file, const std::string& output) {
  // The number keeps a new copy from overwriting the file of a swaybg that still runs, and it
  // pairs picture-3.png with swaybg-3.log.
  const std::string copy = FilesDir() + "/picture-" + std::to_string(++counter_) + fs::path(file).extension().string();
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
  ShareFile(copy);
  // swaybg's -i and -m apply to the -o before them (every output without one).
  std::vector<std::string> argv = {"swaybg"};
  if (!output.empty()) argv.insert(argv.end(), {"-o", output});
  argv.insert(argv.end(), {"-i", copy, "-m", "fill"});
  return StartProcess(argv, "swaybg-" + std::to_string(counter_) + ".log");
}

// The arguments go to the shell as they are; the caller quotes what needs it.
int SwaySession::Grim(const std::string& args) const { return Run("grim " + args); }

RgbImage SwaySession::GrimImage(const std::string& output) const {
  const std::string path = FilesDir() + "/grim-" + std::to_string(++counter_) + ".ppm";
  std::string err;
  const std::string args = "-t ppm " + (output.empty() ? std::string() : "-o " + ShellQuote(output) + " ") + ShellQuote(path);
  if (Run("grim " + args, nullptr, &err) != 0) throw std::runtime_error("grim " + args + " failed: " + err);
  RgbImage image = ReadPpm(path);
  std::error_code ignored;
  fs::remove(path, ignored);
  return image;
}

void SwaySession::KillSway() {
  if (swayPid_ <= 0) return;
  KillProcess(swayPid_);
  // Makes a second call do nothing, and keeps a reaped pid from being signalled.
  swayPid_ = -1;
}

}  // namespace kestrel::test
