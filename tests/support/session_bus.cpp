#include "tests/support/session_bus.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestrel::test {
namespace {

void StopAndReap(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

SessionBus::SessionBus() {
  char tmpl[] = "/tmp/kestrel-bus-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("SessionBus: cannot make a temporary folder");
  work_ = tmpl;
  const std::string log = work_ + "/dbus.log";

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("SessionBus: pipe failed");
  std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                   "--address=unix:path=" + work_ + "/bus",
                                   "--print-address=" + std::to_string(fds[1])};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // the bus must not outlive a test that crashes
    fcntl(fds[1], F_SETFD, 0);
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (logFd >= 0) {
      dup2(logFd, 1);
      dup2(logFd, 2);
    }
    execvp("dbus-daemon", argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    throw std::runtime_error("SessionBus: fork failed");
  }
  // The daemon prints its address once it accepts connections.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (line.find('\n') == std::string::npos) {
    StopAndReap(pid_);
    std::ifstream in(log);
    std::ostringstream output;
    output << in.rdbuf();
    std::filesystem::remove_all(work_);
    throw std::runtime_error("dbus-daemon did not start:\n" + output.str());
  }
  address_ = line.substr(0, line.find('\n'));
}

SessionBus::~SessionBus() {
  StopAndReap(pid_);
  std::error_code ignored;
  std::filesystem::remove_all(work_, ignored);
}

}  // namespace kestrel::test
