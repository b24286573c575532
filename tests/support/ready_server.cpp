/*
 * Starts a server with a pipe whose write end it inherits, and takes the first line written there
 * as the sign that it is ready. StartReadyServer waits for that line, for the pipe to close or for
 * the timeout; without a line it stops the server and throws with the log's text. On success the
 * caller owns the pid and must hand it to StopServer, which ends and reaps the process.
 */
#include "tests/support/ready_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/support/file_bytes.h"

namespace kestrel::test {

ReadyServer StartReadyServer(std::vector<std::string> argv, const std::string& logPath,
                             const std::map<std::string, std::string>& env, std::chrono::milliseconds timeout) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(argv[0] + ": pipe failed");
  for (std::string& a : argv) {
    for (auto at = a.find("{fd}"); at != std::string::npos; at = a.find("{fd}"))
      a.replace(at, 4, std::to_string(fds[1]));
  }
  std::vector<char*> args;
  // The pointers are taken after the replacements above, which may move a string's characters.
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  ReadyServer server;
  server.pid = fork();
  if (server.pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Close-on-exec is cleared in the child alone, so the server keeps the write end and the read
    // end closes at exec.
    fcntl(fds[1], F_SETFD, 0);
    const int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (logFd >= 0) {
      dup2(logFd, 1);
      dup2(logFd, 2);
    }
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  // With our copy of the write end closed, read returns 0 when the server exits, instead of
  // waiting out the timeout.
  close(fds[1]);
  if (server.pid < 0) {
    close(fds[0]);
    throw std::runtime_error(argv[0] + ": fork failed");
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (server.line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop look at the deadline again.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server ended without saying it was ready
    server.line.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (server.line.find('\n') == std::string::npos) {
    StopServer(server.pid);
    throw std::runtime_error(argv[0] + " did not start:\n" + ReadText(logPath));
  }
  server.line.erase(server.line.find('\n'));
  return server;
}

void StopServer(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // A stopped process acts on SIGTERM only once it is continued.
  kill(pid, SIGCONT);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    // An error other than EINTR, such as ECHILD when the pid was already reaped, leaves nothing to
    // wait for.
    if (r == pid || (r < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace kestrel::test
