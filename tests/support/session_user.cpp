/*
 * Finds, starts, watches and stops the programs of a test's desktop session through plain POSIX
 * calls and /proc. Spawn is the one place that forks: RunShell pairs it with WaitExit for short
 * commands, while StartNoted and StopNoted pair it with a caller's list of pids for programs that
 * keep running. A child's output goes to a file opened by the test before the fork and read back
 * by path. Processes that are not our children cannot be waited for, so Descendants, Alive and
 * EndOrphans follow them through ReadStat instead.
 */
#include "tests/support/session_user.h"

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/ready_server.h"
#include "tests/support/session_bus.h"

namespace kestrel::test::session_user {
namespace fs = std::filesystem;

bool RunningAsRoot() { return geteuid() == 0; }

std::string FindProgram(const std::string& name) {
  // A name with a slash is taken as a path and checked as it stands, with no search of PATH.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry in PATH means the current folder, so "/usr/bin::/bin" also tries "./name"
    // between the two.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

int PackageMajorVersion(const std::string& package) {
  // The single quotes keep the shell from expanding ${Version}, which is dpkg-query's own field.
  const std::string command = "dpkg-query -W -f='${Version}' " + ShellQuote(package) + " 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return 0;
  std::string version;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, out)) version += buffer;
  pclose(out);
  // An epoch ("4:") comes before the upstream version.
  if (const auto colon = version.find(':'); colon != std::string::npos) version.erase(0, colon + 1);
  // atoi stops at the first character that is no digit: "4:5.27.5-3" has become "5.27.5-3" and
  // gives 5. No output at all, as for an unknown package, gives 0.
  return std::atoi(version.c_str());
}

void MakePrivateDir(const std::string& path) {
  // A folder that already exists is no error here; it gets the mode and owner below like a new
  // one.
  fs::create_directory(path);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
  if (RunningAsRoot() && chown(path.c_str(), kUid, kGid) != 0)
    throw std::runtime_error("cannot hand " + path + " to the session's user");
}

SessionFolders MakeSessionFolders(const std::string& name) {
  std::string pattern = "/tmp/kestrel-" + name + "-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder for " + name);
  SessionFolders f{pattern, pattern + "/runtime", pattern + "/home", pattern + "/files"};
  try {
    // mkdtemp makes the folder with mode 700. Mode 711 lets the session's user reach the folders
    // inside by name, but not list this one.
    fs::permissions(f.work, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::replace);
    for (const std::string* dir : {&f.runtime, &f.home, &f.files}) MakePrivateDir(*dir);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(f.work, ignored);
    throw;
  }
  return f;
}

// The file stays ours, so the session's user reads it through the bits for others: mode 644 plus
// extra, whatever the umask was.
void ShareFile(const std::string& path, fs::perms extra) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read | extra,
                  fs::perm_options::replace);
}

// Returns as soon as the fork is made, so a failure in the child shows only in its exit code: 126
// for the change of user, 125 when the test is already gone, 124 for cwd, 127 for execve. The
// caller owns the pid and has to reap it.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const SpawnFiles& files,
            const std::string& cwd) {
  // Resolved before fork, so the child only calls execve.
  const std::string program = FindProgram(argv.at(0));
  if (program.empty()) throw std::runtime_error(argv[0] + " is not installed");
  // These arrays point into the strings of argv and env. They are built before the fork because
  // allocating memory in the child is not async-signal-safe.
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const bool drop = RunningAsRoot();
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid > 0) return pid;
  // The child: only async-signal-safe calls from here on.
  if (drop && (setgroups(0, nullptr) != 0 || setgid(kGid) != 0 || setuid(kUid) != 0)) _exit(126);
  // Set after the change of user, which clears it: nothing outlives a test that crashes.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The test may have ended between fork and prctl, and then no death signal would ever come; a
  // changed parent shows it.
  if (getppid() != parent) _exit(125);
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  // dup2 leaves close-on-exec off on its copies, so 0, 1 and 2 survive execve while the
  // descriptors they came from are closed by it.
  dup2(devNull, 0);
  dup2(files.out >= 0 ? files.out : devNull, 1);
  dup2(files.err >= 0 ? files.err : devNull, 2);
  if (chdir(cwd.c_str()) != 0) _exit(124);
  execve(program.c_str(), args.data(), envp.data());
  _exit(127);
}

// Polls every 5 ms. After -2 the child is still running and not reaped, so the caller has to stop
// it. The status is read before the deadline is checked, so even a timeout of 0 notices a child
// that has ended.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

LogFile::LogFile(std::string p) : path(std::move(p)) {
  // Mode 600 is enough although the child may run as another user: it writes through the inherited
  // descriptor and never opens the path.
  fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
}

LogFile::~LogFile() {
  if (fd >= 0) close(fd);
}

std::string LogFile::Text() const { return ReadText(path); }

std::string FindSocket(const std::string& dir, const std::string& prefix, const std::string& suffix) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // The length check keeps prefix and suffix from overlapping and the subtraction below from
    // wrapping. The socket check passes over plain files with a fitting name, such as a lock file
    // beside a Wayland socket.
    if (name.rfind(prefix, 0) == 0 && name.size() >= prefix.size() + suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 && entry.is_socket(ec))
      return name;
  }
  return {};
}

int RunShell(const std::string& command, const std::vector<std::string>& env, const std::string& cwd,
             const std::string& scratchBase, std::string* output, std::string* errors) {
  // Files instead of pipes: a command with much output cannot block on a full pipe while we only
  // wait. Calls that overlap in time need different scratchBase values.
  LogFile out(scratchBase + ".out"), err(scratchBase + ".err");
  const pid_t pid = Spawn({"/bin/sh", "-c", command}, env, {out.fd, err.fd}, cwd);
  int code = WaitExit(pid, std::chrono::seconds(30));
  if (code == -2) {
    StopServer(pid, std::chrono::milliseconds(500));
    code = -1;
  }
  if (output) *output = out.Text();
  if (errors) *errors = err.Text();
  std::error_code ignored;
  fs::remove(out.path, ignored);
  fs::remove(err.path, ignored);
  return code;
}

std::vector<std::string> WithEnv(std::vector<std::string> env, const std::vector<std::string>& extra) {
  for (const std::string& e : extra) {
    // The name keeps its '=', so "HOME=/x" replaces "HOME=/root" but not "HOMEPAGE=y".
    const std::string name = e.substr(0, e.find('=') + 1);
    bool replaced = false;
    for (std::string& v : env)
      if (v.rfind(name, 0) == 0) {
        v = e;
        replaced = true;
      }
    if (!replaced) env.push_back(e);
  }
  return env;
}

pid_t StartNoted(Started& started, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& logPath, const std::string& cwd) {
  LogFile log(logPath);
  // Output and errors share one descriptor and so one file offset, which keeps them in the order
  // written. Our copy closes on return; the child has its own.
  const pid_t pid = Spawn(argv, env, {log.fd, log.fd}, cwd);
  started.push_back(pid);
  return pid;
}

void StopNoted(Started& started, pid_t pid, std::chrono::milliseconds grace) {
  const auto it = std::find(started.begin(), started.end(), pid);
  // A pid that is no longer noted may belong to another process by now, so it gets no signal.
  if (it == started.end()) return;
  started.erase(it);
  // Its own children (XWayland, services a bus started on demand) would outlive it.
  const std::vector<pid_t> below = Descendants(pid);
  // The descendants were listed before this stop because their parent changes once pid ends, and
  // /proc then no longer leads from pid to them.
  StopServer(pid, grace);
  EndOrphans(below);
}

// Read with read(2): a process that ends while its file is read fails the read (ESRCH), which a stream
// would throw.
bool ReadStat(pid_t pid, pid_t* parent, std::string* name) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string stat;
  char buffer[1024];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) stat.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  if (got < 0) return false;
  // The name may itself hold spaces and parentheses, hence the first '(' and the last ')'. "42 (a)
  // b) S 7 ..." gives the name "a) b", state S and parent 7.
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  if (name) *name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  rest >> state >> *parent;
  return state != 'Z';
}

bool Alive(pid_t pid) {
  pid_t parent = 0;
  return ReadStat(pid, &parent, nullptr);
}

// Takes one snapshot of all parents, then searches it level by level. With 11 and 13 below 10, and
// 12 below 11, found grows to 10, 11, 13, 12 and the result is 11, 13, 12.
std::vector<pid_t> Descendants(pid_t root) {
  std::map<pid_t, pid_t> parents;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      pid_t parent = 0;
      // atoi gives 0 for entries of /proc that are not processes, such as "meminfo".
      if (pid > 0 && ReadStat(pid, &parent, nullptr)) parents[pid] = parent;
    }
    closedir(proc);
  }
  std::vector<pid_t> found = {root};
  // found grows inside this loop, so it goes by index; an iterator would not survive push_back.
  for (std::size_t i = 0; i < found.size(); ++i)
    for (const auto& [pid, parent] : parents)
      if (parent == found[i]) found.push_back(pid);
  found.erase(found.begin());
  return found;
}

void EndOrphans(const std::vector<pid_t>& pids) {
  const auto signal = [&](int sig) {
    for (pid_t p : pids)
      if (Alive(p)) kill(p, sig);
    // The result is not used: whatever is still alive after SIGTERM's 2 s gets SIGKILL in the
    // second round.
    PollUntil([&] {
      for (pid_t p : pids)
        if (Alive(p)) return false;
      return true;
    }, sig == SIGTERM ? Ms(2000) : Ms(5000));
  };
  signal(SIGTERM);
  signal(SIGKILL);
}

std::string LogsIn(const std::string& dir) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".log") continue;
    text += "--- " + entry.path().filename().string() + "\n" + ReadText(entry.path().string());
  }
  return text;
}

}  // namespace kestrel::test::session_user
