#include "tests/support/sway_session.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/file_bytes.h"
#include "tests/support/ppm_reader.h"
#include "tests/support/child_process.h"
#include "tests/support/ready_server.h"
#include "tests/support/session_bus.h"
#include "tests/support/session_user.h"

namespace kestrel::test {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
using namespace session_user;

}  // namespace


bool SwaySession::Installed() {
  for (const char* p : {"sway", "swaymsg", "swaybg", "grim", "dbus-daemon"})
    if (FindProgram(p).empty()) return false;
  return true;
}

SwaySession::SwaySession(const SwayOptions& options) {
  const SessionFolders folders = MakeSessionFolders("sway");
  work_ = folders.work;
  runtimeDir_ = folders.runtime;
  homeDir_ = folders.home;
  filesDir_ = folders.files;
  try {
    const std::string config = work_ + "/sway.config";
    std::ofstream(config) << "xwayland " << (options.xwayland ? "enable" : "disable") << "\n"
                          << "output HEADLESS-1 resolution " << options.resolution << " position 0 0\n"
                          << "default_border normal\n"
                          << options.config;
    ShareFile(config);

    // The session bus first: sway and its clients find it through DBUS_SESSION_BUS_ADDRESS. Nothing starts
    // on demand there, so every program of the session is one this class stops.
    const std::string bus = runtimeDir_ + "/bus", busConfig = WriteSessionBusConfig(folders);
    dbusPid_ = Start({"dbus-daemon", "--config-file=" + busConfig, "--nofork", "--nopidfile"}, "dbus.log");
    const auto busDeadline = Clock::now() + std::chrono::seconds(10);
    while (!fs::exists(bus)) {
      if (WaitExit(dbusPid_, std::chrono::milliseconds(0)) != -2) {
        dbusPid_ = -1;
        throw std::runtime_error("dbus-daemon did not start:\n" + ReadText(work_ + "/dbus.log"));
      }
      if (Clock::now() > busDeadline) throw std::runtime_error("dbus-daemon made no socket within 10 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    swayPid_ = Start({"sway", "-c", config}, "sway.log");
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
      if (WaitExit(swayPid_, std::chrono::milliseconds(0)) != -2) {
        swayPid_ = -1;
        throw std::runtime_error("sway exited at start:\n" + ReadText(work_ + "/sway.log"));
      }
      if (waylandName_.empty()) waylandName_ = FindSocket(runtimeDir_, "wayland-", "");
      if (swaySock_.empty()) {
        const std::string ipc = FindSocket(runtimeDir_, "sway-ipc.", ".sock");
        if (!ipc.empty()) swaySock_ = runtimeDir_ + "/" + ipc;
      }
      if (!waylandName_.empty() && !swaySock_.empty() && Run("swaymsg -t get_version") == 0) break;
      if (Clock::now() > deadline)
        throw std::runtime_error("sway did not answer within 20 s:\n" + ReadText(work_ + "/sway.log"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    waylandDisplay_ = runtimeDir_ + "/" + waylandName_;
  } catch (...) {
    StopServer(swayPid_);
    StopServer(dbusPid_);
    std::error_code ignored;
    fs::remove_all(work_, ignored);
    throw;
  }
}

SwaySession::~SwaySession() {
  // Last started, first stopped: clients before the services they use.
  for (auto p = processes_.rbegin(); p != processes_.rend(); ++p) StopServer(*p);
  for (pid_t p : pictures_) StopServer(p);
  StopServer(swayPid_);
  StopServer(dbusPid_);
  std::error_code ignored;
  fs::remove_all(work_, ignored);
}

std::vector<std::string> SwaySession::Environment() const {
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {
      std::string("PATH=") + (path && *path ? path : "/usr/local/bin:/usr/bin:/bin"),
      "HOME=" + homeDir_,
      "XDG_RUNTIME_DIR=" + runtimeDir_,
      "XDG_SESSION_TYPE=wayland",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtimeDir_ + "/bus",
      "LANG=C.UTF-8",
      "WLR_BACKENDS=headless",
      "WLR_RENDERER=pixman",  // no GPU here
      "WLR_LIBINPUT_NO_DEVICES=1",
  };
  if (!waylandName_.empty()) env.push_back("WAYLAND_DISPLAY=" + waylandName_);
  if (!swaySock_.empty()) env.push_back("SWAYSOCK=" + swaySock_);
  return env;
}

pid_t SwaySession::Start(const std::vector<std::string>& argv, const std::string& logName) const {
  LogFile log(work_ + "/" + logName);
  return Spawn(argv, Environment(), {log.fd, log.fd}, filesDir_);
}

pid_t SwaySession::StartProcess(const std::vector<std::string>& argv, const std::string& logName,
                                const std::vector<std::string>& extraEnv) {
  return StartNoted(processes_, argv, WithEnv(Environment(), extraEnv), work_ + "/" + logName, filesDir_);
}

void SwaySession::StopProcess(pid_t pid) { StopNoted(processes_, pid); }

int SwaySession::Run(const std::string& command, std::string* output, std::string* errors) const {
  return RunShell(command, Environment(), filesDir_, work_ + "/run-" + std::to_string(++counter_), output, errors);
}

int SwaySession::SwayMsg(const std::string& command, std::string* reply) const {
  return Run("swaymsg " + ShellQuote(command), reply);
}

std::string SwaySession::SwayGet(const std::string& type) const {
  std::string out, err;
  if (Run("swaymsg -r -t " + ShellQuote(type), &out, &err) != 0)
    throw std::runtime_error("swaymsg -t " + type + " failed: " + err);
  return out;
}

pid_t SwaySession::ShowPicture(const std::string& file, const std::string& output) {
  const std::string copy = filesDir_ + "/picture-" + std::to_string(++counter_) + fs::path(file).extension().string();
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                  fs::perm_options::replace);
  // swaybg's -i and -m apply to the -o before them (every output without one).
  std::vector<std::string> argv = {"swaybg"};
  if (!output.empty()) argv.insert(argv.end(), {"-o", output});
  argv.insert(argv.end(), {"-i", copy, "-m", "fill"});
  const pid_t pid = Start(argv, "swaybg-" + std::to_string(counter_) + ".log");
  pictures_.push_back(pid);
  return pid;
}

void SwaySession::StopPicture(pid_t pid) { StopNoted(pictures_, pid); }

int SwaySession::Grim(const std::string& args) const { return Run("grim " + args); }

RgbImage SwaySession::GrimImage(const std::string& output) const {
  const std::string path = filesDir_ + "/grim-" + std::to_string(++counter_) + ".ppm";
  std::string err;
  const std::string args = "-t ppm " + (output.empty() ? std::string() : "-o " + ShellQuote(output) + " ") + ShellQuote(path);
  if (Run("grim " + args, nullptr, &err) != 0) throw std::runtime_error("grim " + args + " failed: " + err);
  RgbImage image = ReadPpm(path);
  std::error_code ignored;
  fs::remove(path, ignored);
  return image;
}

std::string SwaySession::Logs() const { return LogsIn(work_); }

void SwaySession::KillSway() {
  if (swayPid_ <= 0) return;
  kill(swayPid_, SIGKILL);
  waitpid(swayPid_, nullptr, 0);
  swayPid_ = -1;
}

}  // namespace kestrel::test
