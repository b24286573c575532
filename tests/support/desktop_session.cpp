/*
 * Runs a private desktop session for a test: its own folders, environment and message buses, and
 * the programs started in it. Programs started through the session are noted by pid in processes_,
 * which the stop, kill and wait methods consult and which teardown empties from the back. A
 * session bus has to be started before the programs that use it, since the environment handed to a
 * program carries the bus address known at that moment.
 */
#include "tests/support/desktop_session.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/session_bus.h"

namespace kestrel::test {
namespace fs = std::filesystem;
using namespace session_user;

DesktopSession::DesktopSession(const std::string& name) : folders_(MakeSessionFolders(name)), name_(name) {}

DesktopSession::~DesktopSession() { StopAll(); }

void DesktopSession::StopAll() {
  // Last started, first stopped: clients before the services they use, the bus last.
  while (!processes_.empty()) StopNoted(processes_, processes_.back());
  // A file system a program mounted in the runtime folder (the document portal's) goes a moment after it.
  PollUntil([&] {
    // The error_code form does not throw on a busy mount, which matters because the destructor
    // comes through here. Removal is tried again every 100 ms, and after 5 s the folder is left
    // behind without an error.
    std::error_code ec;
    fs::remove_all(folders_.work, ec);
    return !fs::exists(folders_.work);
  }, Ms(5000), Ms(100));
}

std::vector<std::string> DesktopSession::Environment() const {
  const char* path = std::getenv("PATH");
  // An empty PATH counts as unset, so the fallback folders apply in both cases.
  std::string searched = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  if (!pathFirst_.empty()) searched = pathFirst_ + ":" + searched;
  std::vector<std::string> env = {
      "PATH=" + searched,
      "HOME=" + folders_.home,
      "XDG_RUNTIME_DIR=" + folders_.runtime,
      "XDG_SESSION_TYPE=wayland",
      "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
      "LANG=C.UTF-8",
  };
  return WithEnv(env, DesktopEnvironment());
}

int DesktopSession::Run(const std::string& command, std::string* output, std::string* errors) const {
  // The raised counter gives each run its own file prefix, so a later command does not overwrite
  // an earlier one's output.
  return RunShell(command, Environment(), folders_.files, folders_.work + "/run-" + std::to_string(++counter_),
                  output, errors);
}

pid_t DesktopSession::StartProcess(const std::vector<std::string>& argv, const std::string& logName,
                                   const std::vector<std::string>& extraEnv) {
  return StartNoted(processes_, argv, WithEnv(Environment(), extraEnv), folders_.work + "/" + logName,
                    folders_.files);
}

void DesktopSession::StopProcess(pid_t pid, std::chrono::milliseconds grace) { StopNoted(processes_, pid, grace); }

void DesktopSession::KillProcess(pid_t pid) {
  const auto it = std::find(processes_.begin(), processes_.end(), pid);
  // A pid not on the list is left alone: once reaped, its number may belong to an unrelated
  // process.
  if (it == processes_.end()) return;
  processes_.erase(it);
  kill(pid, SIGKILL);
  // SIGKILL cannot be caught or ignored, so this wait has no timeout; it reaps the child so that
  // no zombie remains.
  waitpid(pid, nullptr, 0);
}

// Gives the raw wait status, to be read with WIFEXITED and the like, or nothing when the pid is
// not noted or still runs at the timeout. A program that ended is reaped here, so its entry goes
// too and StopAll will not signal a stale pid.
std::optional<int> DesktopSession::WaitProcess(pid_t pid, std::chrono::milliseconds timeout) {
  const auto it = std::find(processes_.begin(), processes_.end(), pid);
  if (it == processes_.end()) return std::nullopt;
  int status = 0;
  const bool ended = PollUntil([&] {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid;
  }, timeout, Ms(5));
  if (!ended) return std::nullopt;
  processes_.erase(it);
  return status;
}

std::string DesktopSession::Install(const std::string& program) const {
  const std::string copy = folders_.files + "/" + fs::path(program).filename().string();
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  ShareFile(copy, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  return copy;
}

std::string DesktopSession::Log(const std::string& logName) const { return ReadText(folders_.work + "/" + logName); }

std::string DesktopSession::Logs() const { return LogsIn(folders_.work); }

pid_t DesktopSession::StartSessionBus(bool activating) {
  const std::string socket = folders_.runtime + "/bus", config = folders_.work + "/session-bus.conf";
  WriteDesktopBusConfig(config, socket, {"session", activating, activating});
  ShareFile(config);
  // Set before the daemon starts, so the daemon's own environment already holds the address.
  busAddress_ = "unix:path=" + socket;
  const pid_t bus = StartProcess({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"}, "session-bus.log");
  WaitFor("the session bus's socket", 10, bus, [&] { return fs::exists(socket); });
  return bus;
}

// Unlike the session bus's, this address is only returned, not kept: Environment() does not pick
// it up from here, so a caller hands it to the programs that need it, for example through
// extraEnv.
std::string DesktopSession::StartSystemBus() {
  const std::string socket = folders_.runtime + "/system_bus_socket", config = folders_.work + "/system-bus.conf";
  WriteDesktopBusConfig(config, socket, {"system", false, true});
  ShareFile(config);
  const pid_t bus = StartProcess({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"}, "system-bus.log");
  WaitFor("the system bus's socket", 10, bus, [&] { return fs::exists(socket); });
  return "unix:path=" + socket;
}

// The condition is tested before the process, so one that ends after meeting it still counts as
// started. On a timeout the process stays noted and is stopped with the session.
void DesktopSession::WaitFor(const std::string& what, int seconds, pid_t process, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    // The answer -2 is taken as still running; with any other the process is gone, and its pid
    // leaves the list before the throw.
    if (WaitExit(process, std::chrono::milliseconds(0)) != -2) {
      processes_.erase(std::remove(processes_.begin(), processes_.end(), process), processes_.end());
      throw std::runtime_error(name_ + ": " + what + " ended at start:\n" + Logs());
    }
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error(name_ + ": no " + what + " within " + std::to_string(seconds) + " s:\n" + Logs());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kestrel::test
