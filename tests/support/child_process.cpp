/*
 * Runs programs and pieces of a test in processes of their own. ChildProcess spawns a program and
 * keeps its wait status in status_ once it has been reaped; WaitExit, Stop and the destructor all
 * consult that before they touch the pid. RunCommand is built on top of it. RunInChild forks
 * instead, and the child sends its result back as text through a pipe.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kestrel::test {
namespace {

// Inherited entries with an overridden key are dropped before the overrides are appended, so
// HOME=/a with an override of /b leaves just HOME=/b.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    if (overrides.count(key) == 0) env.push_back(entry);
  }
  for (const auto& [key, value] : overrides) env.push_back(key + "=" + value);
  return env;
}

// The pointers lead into the strings' own buffers, so the vector must outlive them and stay
// unchanged. The null at the end is what terminates an argv or envp list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Owns a posix_spawn_file_actions_t for the lifetime of one spawn.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  void Open(int fd, const std::string& path, int flags) {
    posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0600);
  }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
  FileActions actions;
  const int out = O_WRONLY | O_CREAT | O_TRUNC;
  actions.Open(0, "/dev/null", O_RDONLY);
  actions.Open(1, options.stdoutPath, out);
  actions.Open(2, options.stderrPath, out);

  // posix_spawnp takes pointers to non-const char, hence the copy. argv must hold at least the
  // program's name.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = MergedEnvironment(options.env);
  auto argp = Pointers(args);
  auto envp = Pointers(env);
  // The child gets its own process group so that a signal from the terminal to the test does not reach it
  // twice; it is still stopped only by its own pid.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid.
  posix_spawnattr_setpgroup(&attr, 0);
  const int rc = posix_spawnp(&pid_, argp[0], actions.get(), &attr, argp.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself, so the message comes from rc and not from errno.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

ChildProcess::~ChildProcess() {
  // After a reap the system may give the pid to another process, so a set status_ rules out the
  // signal.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::optional<int> ChildProcess::WaitExit(Ms timeout) {
  // A child can be reaped just once; later calls must get the stored status.
  if (status_) return status_;
  PollUntil(
      [&] {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) status_ = status;
        // An error other than EINTR ends the polling early, and the caller then sees no status,
        // just as after a timeout.
        return status_.has_value() || (r < 0 && errno != EINTR);
      },
      timeout, Ms(10));
  return status_;
}

void ChildProcess::Stop(Ms grace) {
  if (status_) return;
  ::kill(pid_, SIGTERM);
  if (WaitExit(grace)) return;
  ::kill(pid_, SIGKILL);
  // This wait also reaps the killed child and records its status.
  WaitExit(Ms(5000));
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int RunCommand(const std::vector<std::string>& argv, const SpawnOptions& options, Ms timeout) {
  ChildProcess child(argv, options);
  const auto status = child.WaitExit(timeout);
  if (!status) {
    child.Stop(Ms(500));
    return -1;
  }
  // Exit codes run from 0 to 255, so -1 cannot be mistaken for one.
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

namespace {

// In the child: applies the limits and runs body; "" or the body's result.
std::string RunLimited(const std::function<std::string()>& body, const ChildLimits& limits) {
  if (limits.fileSize != RLIM_INFINITY) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit fsize{limits.fileSize, limits.fileSize};
    if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) return "setrlimit failed";
  }
  // An exception must not leave this function: it would unwind into the child's copy of the test
  // runner, which could then carry on as a second runner.
  try {
    return body();
  } catch (const std::exception& e) {
    return std::string("exception in the child: ") + e.what();
  } catch (...) {
    return "exception in the child";
  }
}

}  // namespace

std::string RunInChild(const std::function<std::string()>& body, const ChildLimits& limits) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return "fork failed";
  }
  if (pid == 0) {
    close(fds[0]);
    const std::string result = RunLimited(body, limits);
    // A write to a pipe may take part of the data, so the loop goes on from where the last one
    // stopped.
    for (std::size_t done = 0; done < result.size();) {
      const ssize_t n = write(fds[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // No exit handlers: the child shares the runner's buffers and sanitizer state.
    _exit(0);
  }
  // While the parent holds a write end open, read never reports end of file and the loop below
  // would not finish.
  close(fds[1]);
  std::string result;
  char buffer[512];
  // The pipe is drained before waitpid, because a child with more text than the pipe holds would
  // block in write and never exit.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result + " (waitpid failed)";
  }
  // The added text keeps a crash before any output from looking like "", which means success.
  if (WIFSIGNALED(status)) return result + " (child killed by signal " + std::to_string(WTERMSIG(status)) + ")";
  if (WEXITSTATUS(status) != 0) return result + " (child exit " + std::to_string(WEXITSTATUS(status)) + ")";
  return result;
}

}  // namespace kestrel::test
