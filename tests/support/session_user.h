// What the private desktop sessions of the tests (headless sway, KWin and GNOME) share: their programs run as
// an unprivileged user (nobody, uid and gid 65534, when the tests run as root; compositors refuse root),
// in folders that user owns, with exactly the environment given, their output in log files. The test
// itself stays root and reaches the sessions' sockets anyway.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrel::test::session_user {

// The user the sessions' programs run as when the tests run as root.
constexpr uid_t kUid = 65534;
constexpr gid_t kGid = 65534;

bool RunningAsRoot();

// The program's path from PATH; empty when it is not installed.
std::string FindProgram(const std::string& name);

// The major version of an installed Debian package (43 for gnome-shell 43.9-0+deb12u2, 5 for kwin-wayland
// 4:5.27.5-3); 0 when it is not installed. The desktops' harnesses are made for the releases they name.
int PackageMajorVersion(const std::string& package);

// A folder for the session's user alone (mode 700).
void MakePrivateDir(const std::string& path);

// A session's folders: work is ours (the session's user only passes through it), the others belong to
// the session's user.
struct SessionFolders {
  std::string work, runtime, home, files;
};
// Makes them as /tmp/kestrel-NAME-XXXXXX and runtime, home and files in it. Throws std::runtime_error; a
// folder made before the failure is removed.
SessionFolders MakeSessionFolders(const std::string& name);

// Makes a file of ours readable (and with extra, e.g. executable) by the session's user.
void ShareFile(const std::string& path, std::filesystem::perms extra = std::filesystem::perms::none);

// Files inherited as standard output and error; -1: /dev/null.
struct SpawnFiles {
  int out = -1, err = -1;
};

// Forks and execs argv with exactly env, as the session's user when we are root, in cwd. The child dies
// with the test. Throws std::runtime_error when the program is not installed or fork fails.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const SpawnFiles& files,
            const std::string& cwd);

// Waits at most timeout for pid to end; its exit code, -1 when it did not end normally, -2 when it has
// not ended.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout);

// An output file opened by us, written by a child.
struct LogFile {
  std::string path;
  int fd = -1;
  explicit LogFile(std::string p);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  std::string Text() const;
};

// The first socket in dir whose name starts with prefix and ends with suffix; empty when none.
std::string FindSocket(const std::string& dir, const std::string& prefix, const std::string& suffix);

// Runs a shell command with env in cwd, as the session's user; its exit code, or -1 when it did not end
// normally or within 30 s (it is killed then). Standard output and errors go to *output and *errors.
int RunShell(const std::string& command, const std::vector<std::string>& env, const std::string& cwd,
             const std::string& scratchBase, std::string* output, std::string* errors);

// The programs a session started for its test, by pid, in the order started.
using Started = std::vector<pid_t>;
// Spawns argv with env in cwd, its output and errors to logPath, and notes it in started.
pid_t StartNoted(Started& started, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& logPath, const std::string& cwd);
// Stops a program noted in started (SIGTERM, then SIGKILL after grace), reaps it, ends what it started
// that outlives it, and forgets it; any other pid is left alone.
void StopNoted(Started& started, pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(3));

// The parent and name (nullptr: not wanted) of a process, from /proc; false once it is gone or a zombie.
bool ReadStat(pid_t pid, pid_t* parent, std::string* name);
bool Alive(pid_t pid);
// Every living process below pid (its children, theirs, ...), from /proc.
std::vector<pid_t> Descendants(pid_t pid);
// Ends processes that are not our children (they went to init when their parent ended): SIGTERM, then
// SIGKILL for those still there after a while.
void EndOrphans(const std::vector<pid_t>& pids);

// Every log file (*.log) in dir, each after a line "--- NAME": a failing test's account of a session.
std::string LogsIn(const std::string& dir);

// The environment with extra NAME=value entries replacing or added to it.
std::vector<std::string> WithEnv(std::vector<std::string> env, const std::vector<std::string>& extra);

}  // namespace kestrel::test::session_user
