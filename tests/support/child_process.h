// Child processes of a test. ChildProcess: a program started by the test, its output sent to files,
// stopped by its pid; every wait is bounded so that a hung program fails the test instead of blocking
// the run. RunInChild: a piece of the test run in a forked child, for resource limits, mount
// namespaces and dropped privileges that must not touch the test runner.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::test {

using Ms = std::chrono::milliseconds;

struct SpawnOptions {
  std::map<std::string, std::string> env;  // added to (or replacing) the test's own environment
  std::string stdoutPath = "/dev/null";
  std::string stderrPath = "/dev/null";
};

class ChildProcess {
 public:
  // Raises std::runtime_error when the program cannot be started.
  ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options);
  ~ChildProcess();  // kills a program still running and reaps it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // The wait status once the program has ended within the timeout; nothing otherwise.
  std::optional<int> WaitExit(Ms timeout);
  bool Running() { return WaitExit(Ms(0)) == std::nullopt; }
  // SIGTERM, then SIGKILL when the program has not ended after grace.
  void Stop(Ms grace = Ms(3000));

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// s in single quotes for a shell command line, quotes inside it escaped.
std::string ShellQuote(const std::string& s);

// Runs a command to its end; returns its exit code, or -1 when it had to be killed after the timeout or
// did not end normally.
int RunCommand(const std::vector<std::string>& argv, const SpawnOptions& options, Ms timeout);

// Calls done() every interval until it returns true or the timeout has passed; returns its last answer.
template <typename F>
bool PollUntil(F done, Ms timeout, Ms interval = Ms(25));

struct ChildLimits {
  // RLIMIT_FSIZE, soft and hard, as if the disk filled up there; SIGXFSZ is ignored, so a write past it
  // fails with EFBIG instead of killing the child.
  rlim_t fileSize = RLIM_INFINITY;
};

// Runs body in a forked child under limits and returns its result: "" for success, text starting with
// "skip: " for a test that cannot run here, anything else a failure. An exception or a crash in the
// child, or a limit that cannot be set, is a failure too.
std::string RunInChild(const std::function<std::string()>& body, const ChildLimits& limits = {});

}  // namespace kestrel::test

#include <thread>

template <typename F>
bool kestrel::test::PollUntil(F done, Ms timeout, Ms interval) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(interval);
  }
}
