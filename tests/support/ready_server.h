// A server started for one test that says on a pipe when it accepts clients (Xvfb -displayfd N,
// dbus-daemon --print-address=N), and its stop by pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kestrel::test {

struct ReadyServer {
  pid_t pid = -1;
  std::string line;  // the first line the server wrote to the pipe, without its newline
};

// Starts argv[0] from PATH with its output in logPath and env added to the environment; every "{fd}" in
// argv becomes the number of the pipe's write end. The server dies with the test (a crashed test leaves
// none behind). Throws std::runtime_error, with the server's own output, when no line comes within
// timeout; the server is stopped then.
ReadyServer StartReadyServer(std::vector<std::string> argv, const std::string& logPath,
                             const std::map<std::string, std::string>& env = {},
                             std::chrono::milliseconds timeout = std::chrono::seconds(20));

// SIGTERM (and SIGCONT, for a process a test stopped), then SIGKILL when it has not ended after grace;
// always reaps. Nothing for pid <= 0.
void StopServer(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(3));

}  // namespace kestrel::test
