#include "tests/support/sway_session.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/file_bytes.h"
#include "tests/support/ppm_reader.h"
#include "tests/support/child_process.h"
#include "tests/support/ready_server.h"
#include "tests/support/session_bus.h"

namespace kestrel::test {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// sway refuses root; nobody/nogroup runs the session then.
constexpr uid_t kSessionUid = 65534;
constexpr gid_t kSessionGid = 65534;

bool RunningAsRoot() { return geteuid() == 0; }


// The program's path from PATH, resolved before fork so the child only calls execve.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// A folder for the session's user alone.
void MakePrivateDir(const std::string& path) {
  fs::create_directory(path);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
  if (RunningAsRoot() && chown(path.c_str(), kSessionUid, kSessionGid) != 0)
    throw std::runtime_error("SwaySession: cannot hand " + path + " to the session's user");
}

struct SpawnFiles {
  int out = -1, err = -1;  // inherited as standard output and error
};

// Forks and execs argv with exactly env, as the session's user when we are root, in cwd.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const SpawnFiles& files,
            const std::string& cwd) {
  const std::string program = FindProgram(argv.at(0));
  if (program.empty()) throw std::runtime_error("SwaySession: " + argv[0] + " is not installed");
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const bool drop = RunningAsRoot();
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("SwaySession: fork failed");
  if (pid > 0) return pid;
  // The child: only async-signal-safe calls from here on.
  if (drop && (setgroups(0, nullptr) != 0 || setgid(kSessionGid) != 0 || setuid(kSessionUid) != 0)) _exit(126);
  // Set after the change of user, which clears it: nothing outlives a test that crashes.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(125);
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  dup2(devNull, 0);
  dup2(files.out >= 0 ? files.out : devNull, 1);
  dup2(files.err >= 0 ? files.err : devNull, 2);
  if (chdir(cwd.c_str()) != 0) _exit(124);
  execve(program.c_str(), args.data(), envp.data());
  _exit(127);
}

// Waits at most timeout for pid to end; its exit code, -1 when it did not end normally, -2 when it has
// not ended.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// An output file opened by us, written by a child.
struct LogFile {
  std::string path;
  int fd = -1;
  explicit LogFile(std::string p) : path(std::move(p)) {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("SwaySession: cannot create " + path);
  }
  ~LogFile() {
    if (fd >= 0) close(fd);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  std::string Text() const { return ReadText(path); }
};

std::string FindInFolder(const std::string& dir, const std::string& prefix, const std::string& suffix) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() >= prefix.size() + suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 && entry.is_socket(ec))
      return name;
  }
  return {};
}

}  // namespace


bool SwaySession::Installed() {
  for (const char* p : {"sway", "swaymsg", "swaybg", "grim", "dbus-daemon"})
    if (FindProgram(p).empty()) return false;
  return true;
}

SwaySession::SwaySession(const SwayOptions& options) {
  char tmpl[] = "/tmp/kestrel-sway-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("SwaySession: cannot make a temporary folder");
  work_ = tmpl;
  // Ours; the session's user only passes through it to its own folders.
  fs::permissions(work_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::replace);
  runtimeDir_ = work_ + "/runtime";
  homeDir_ = work_ + "/home";
  filesDir_ = work_ + "/files";
  try {
    MakePrivateDir(runtimeDir_);
    MakePrivateDir(homeDir_);
    MakePrivateDir(filesDir_);

    const std::string config = work_ + "/sway.config";
    std::ofstream(config) << "xwayland " << (options.xwayland ? "enable" : "disable") << "\n"
                          << "output HEADLESS-1 resolution " << options.resolution << " position 0 0\n"
                          << "default_border normal\n";
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                    fs::perm_options::replace);

    // The session bus first: sway and its clients find it through DBUS_SESSION_BUS_ADDRESS. Nothing starts
    // on demand there, so every program of the session is one this class stops.
    const std::string bus = runtimeDir_ + "/bus", busConfig = work_ + "/bus.conf";
    WritePrivateBusConfig(busConfig, bus);
    fs::permissions(busConfig, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                    fs::perm_options::replace);
    dbusPid_ = Start({"dbus-daemon", "--config-file=" + busConfig, "--nofork", "--nopidfile"}, "dbus.log");
    const auto busDeadline = Clock::now() + std::chrono::seconds(10);
    while (!fs::exists(bus)) {
      if (WaitExit(dbusPid_, std::chrono::milliseconds(0)) != -2) {
        dbusPid_ = -1;
        throw std::runtime_error("dbus-daemon did not start:\n" + ReadText(work_ + "/dbus.log"));
      }
      if (Clock::now() > busDeadline) throw std::runtime_error("dbus-daemon made no socket within 10 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    swayPid_ = Start({"sway", "-c", config}, "sway.log");
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
      if (WaitExit(swayPid_, std::chrono::milliseconds(0)) != -2) {
        swayPid_ = -1;
        throw std::runtime_error("sway exited at start:\n" + ReadText(work_ + "/sway.log"));
      }
      if (waylandName_.empty()) waylandName_ = FindInFolder(runtimeDir_, "wayland-", "");
      if (swaySock_.empty()) {
        const std::string ipc = FindInFolder(runtimeDir_, "sway-ipc.", ".sock");
        if (!ipc.empty()) swaySock_ = runtimeDir_ + "/" + ipc;
      }
      if (!waylandName_.empty() && !swaySock_.empty() && Run("swaymsg -t get_version") == 0) break;
      if (Clock::now() > deadline)
        throw std::runtime_error("sway did not answer within 20 s:\n" + ReadText(work_ + "/sway.log"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    waylandDisplay_ = runtimeDir_ + "/" + waylandName_;
  } catch (...) {
    StopServer(swayPid_);
    StopServer(dbusPid_);
    std::error_code ignored;
    fs::remove_all(work_, ignored);
    throw;
  }
}

SwaySession::~SwaySession() {
  // Last started, first stopped: clients before the services they use.
  for (auto p = processes_.rbegin(); p != processes_.rend(); ++p) StopServer(*p);
  for (pid_t p : pictures_) StopServer(p);
  StopServer(swayPid_);
  StopServer(dbusPid_);
  std::error_code ignored;
  fs::remove_all(work_, ignored);
}

std::vector<std::string> SwaySession::Environment() const {
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {
      std::string("PATH=") + (path && *path ? path : "/usr/local/bin:/usr/bin:/bin"),
      "HOME=" + homeDir_,
      "XDG_RUNTIME_DIR=" + runtimeDir_,
      "XDG_SESSION_TYPE=wayland",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtimeDir_ + "/bus",
      "LANG=C.UTF-8",
      "WLR_BACKENDS=headless",
      "WLR_RENDERER=pixman",  // no GPU here
      "WLR_LIBINPUT_NO_DEVICES=1",
  };
  if (!waylandName_.empty()) env.push_back("WAYLAND_DISPLAY=" + waylandName_);
  if (!swaySock_.empty()) env.push_back("SWAYSOCK=" + swaySock_);
  return env;
}

pid_t SwaySession::Start(const std::vector<std::string>& argv, const std::string& logName) const {
  LogFile log(work_ + "/" + logName);
  return Spawn(argv, Environment(), {log.fd, log.fd}, filesDir_);
}

pid_t SwaySession::StartProcess(const std::vector<std::string>& argv, const std::string& logName,
                                const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env = Environment();
  for (const std::string& e : extraEnv) {
    const std::string name = e.substr(0, e.find('=') + 1);
    auto same = std::find_if(env.begin(), env.end(), [&](const std::string& v) { return v.rfind(name, 0) == 0; });
    if (same != env.end())
      *same = e;
    else
      env.push_back(e);
  }
  LogFile log(work_ + "/" + logName);
  const pid_t pid = Spawn(argv, env, {log.fd, log.fd}, filesDir_);
  processes_.push_back(pid);
  return pid;
}

void SwaySession::StopProcess(pid_t pid) {
  auto it = std::find(processes_.begin(), processes_.end(), pid);
  if (it == processes_.end()) return;
  processes_.erase(it);
  StopServer(pid);
}

int SwaySession::Run(const std::string& command, std::string* output, std::string* errors) const {
  const std::string base = work_ + "/run-" + std::to_string(++counter_);
  LogFile out(base + ".out"), err(base + ".err");
  const pid_t pid = Spawn({"/bin/sh", "-c", command}, Environment(), {out.fd, err.fd}, filesDir_);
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

int SwaySession::SwayMsg(const std::string& command, std::string* reply) const {
  return Run("swaymsg " + ShellQuote(command), reply);
}

std::string SwaySession::SwayGet(const std::string& type) const {
  std::string out, err;
  if (Run("swaymsg -r -t " + ShellQuote(type), &out, &err) != 0)
    throw std::runtime_error("swaymsg -t " + type + " failed: " + err);
  return out;
}

pid_t SwaySession::ShowPicture(const std::string& file, const std::string& output) {
  const std::string copy = filesDir_ + "/picture-" + std::to_string(++counter_) + fs::path(file).extension().string();
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                  fs::perm_options::replace);
  // swaybg's -i and -m apply to the -o before them (every output without one).
  std::vector<std::string> argv = {"swaybg"};
  if (!output.empty()) argv.insert(argv.end(), {"-o", output});
  argv.insert(argv.end(), {"-i", copy, "-m", "fill"});
  const pid_t pid = Start(argv, "swaybg-" + std::to_string(counter_) + ".log");
  pictures_.push_back(pid);
  return pid;
}

void SwaySession::StopPicture(pid_t pid) {
  for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
    if (*it != pid) continue;
    pictures_.erase(it);
    StopServer(pid);
    return;
  }
}

int SwaySession::Grim(const std::string& args) const { return Run("grim " + args); }

RgbImage SwaySession::GrimImage(const std::string& output) const {
  const std::string path = filesDir_ + "/grim-" + std::to_string(++counter_) + ".ppm";
  std::string err;
  const std::string args = "-t ppm " + (output.empty() ? std::string() : "-o " + ShellQuote(output) + " ") + ShellQuote(path);
  if (Run("grim " + args, nullptr, &err) != 0) throw std::runtime_error("grim " + args + " failed: " + err);
  RgbImage image = ReadPpm(path);
  std::error_code ignored;
  fs::remove(path, ignored);
  return image;
}

std::string SwaySession::Logs() const {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(work_, ec)) {
    if (entry.path().extension() != ".log") continue;
    text += "--- " + entry.path().filename().string() + "\n" + ReadText(entry.path().string());
  }
  return text;
}

void SwaySession::KillSway() {
  if (swayPid_ <= 0) return;
  kill(swayPid_, SIGKILL);
  waitpid(swayPid_, nullptr, 0);
  swayPid_ = -1;
}

}  // namespace kestrel::test
