// HeldProcess: a server stopped (SIGSTOP) while the test needs it to hang, and continued when the test
// says so or at the end of the scope at the latest, whatever the test's outcome.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace kestrel::test {

class HeldProcess {
 public:
  explicit HeldProcess(pid_t pid) : pid_(pid), held_(pid > 0 && kill(pid, SIGSTOP) == 0) {}
  ~HeldProcess() { Continue(); }
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;

  // Whether the process was stopped.
  bool Held() const { return held_; }
  // Whether it was held and now runs again.
  bool Continue() {
    const bool was = held_;
    held_ = false;
    return was && kill(pid_, SIGCONT) == 0;
  }

 private:
  pid_t pid_;
  bool held_;
};

}  // namespace kestrel::test
