#include "tests/support/xvfb_server.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/file_bytes.h"

namespace kestrel::test {
namespace {

void StopAndReap(pid_t pid) {
  kill(pid, SIGTERM);
  // Xvfb needs up to a second to exit; a server that hangs is killed outright.
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

XvfbServer::XvfbServer(const std::string& screen, const std::vector<std::string>& extraArgs) {
  runtimeDir_ = work_.Path("runtime");
  std::filesystem::create_directory(runtimeDir_);
  std::filesystem::permissions(runtimeDir_, std::filesystem::perms::owner_all);
  const std::string log = work_.Path("xvfb.log");

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("XvfbServer: pipe failed");
  const std::string fdText = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xvfb", "-displayfd", fdText, "-screen", "0", screen, "-nolisten", "tcp",
                                   "-noreset"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    // The server must not outlive a test that crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    fcntl(fds[1], F_SETFD, 0);
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (logFd >= 0) {
      dup2(logFd, 1);
      dup2(logFd, 2);
    }
    setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    throw std::runtime_error("XvfbServer: fork failed");
  }

  // The server writes its display number and a newline once it accepts clients, or exits.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    StopAndReap(pid_);
    const std::string output = ReadText(log);
    throw std::runtime_error("Xvfb did not start with screen " + screen + ":\n" + output);
  }
  display_ = ":" + number.substr(0, number.find('\n'));
}

// The folder goes after the server has stopped.
XvfbServer::~XvfbServer() { StopAndReap(pid_); }

int XvfbServer::Run(const std::string& command) const {
  const std::string line =
      "export DISPLAY=" + display_ + " XDG_RUNTIME_DIR=" + Quote(runtimeDir_) + "; " + command;
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void XvfbServer::Export() const {
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
}

}  // namespace kestrel::test
