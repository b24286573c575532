/*
 * Starts an Xvfb process in a scratch folder and keeps its pid and display string. The constructor
 * must have both before it returns, since Run and Export build DISPLAY from that string. The
 * destructor stops the server by pid, and the scratch folder, a member, is removed after that.
 */
#include "tests/support/xvfb_server.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "tests/support/child_process.h"
#include "tests/support/ready_server.h"

namespace kestrel::test {

XvfbServer::XvfbServer(const std::string& screen, const std::vector<std::string>& extraArgs) {
  runtimeDir_ = work_.Path("runtime");
  std::filesystem::create_directory(runtimeDir_);
  std::filesystem::permissions(runtimeDir_, std::filesystem::perms::owner_all);
  const std::string log = work_.Path("xvfb.log");

  std::vector<std::string> args = {"Xvfb", "-displayfd", "{fd}", "-screen", "0", screen, "-nolisten", "tcp",
                                   "-noreset"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // The server writes its display number once it accepts clients.
  try {
    const ReadyServer server = StartReadyServer(args, log, {{"XDG_RUNTIME_DIR", runtimeDir_}});
    pid_ = server.pid;
    display_ = ":" + server.line;
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("Xvfb with screen " + screen + ": " + e.what());
  }
}

// The folder goes after the server has stopped.
XvfbServer::~XvfbServer() { StopServer(pid_); }

int XvfbServer::Run(const std::string& command) const {
  // The folder is quoted for the shell, but command goes in raw, so it may hold pipes or several
  // statements. The exports reach just the shell that std::system starts; this process keeps its
  // own environment.
  const std::string line =
      "export DISPLAY=" + display_ + " XDG_RUNTIME_DIR=" + ShellQuote(runtimeDir_) + "; " + command;
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void XvfbServer::Export() const {
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
}

}  // namespace kestrel::test
