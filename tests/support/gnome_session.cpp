#include "tests/support/gnome_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/file_bytes.h"
#include "tests/support/gio_bus.h"
#include "tests/support/png_reader.h"
#include "tests/support/session_user.h"

namespace kestrel::test {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

constexpr uid_t kSessionUid = 65534;  // nobody: GNOME refuses root
constexpr char kMediaKeys[] = "/usr/libexec/gsd-media-keys";

bool RunningAsRoot() { return geteuid() == 0; }

bool OnPath(const std::string& name) {
  return RunCommand({"sh", "-c", "command -v " + ShellQuote(name)}, {}, Ms(5000)) == 0;
}

void MakeUserDir(const std::string& path, fs::perms perms) {
  fs::create_directories(path);
  fs::permissions(path, perms, fs::perm_options::replace);
  if (RunningAsRoot() && chown(path.c_str(), kSessionUid, kSessionUid) != 0)
    throw std::runtime_error("GnomeSession: cannot hand " + path + " to the session's user");
}

// A bus of the session's: its own socket, services started on demand from the system's folders (dconf,
// the portals, the permission store), and any user may connect, so that the root test reaches it.
void WriteBusConfig(const std::string& path, const std::string& type, const std::string& socket) {
  std::ofstream(path) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n  <type>"
                      << type << "</type>\n  <listen>unix:path=" << socket << "</listen>\n  <auth>EXTERNAL</auth>\n"
                      << (type == "session" ? "  <standard_session_servicedirs/>\n" : "")
                      << "  <policy context=\"default\">\n    <allow user=\"*\"/>\n"
                         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n"
                         "    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                  fs::perm_options::replace);
}

// The parent and name of a process, from /proc; false once it is gone or a zombie. Read with read(2): a
// process that ends while its file is read fails the read (ESRCH), which a stream would throw.
bool ReadStat(pid_t pid, pid_t* parent, std::string* name) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string stat;
  char buffer[1024];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) stat.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  if (got < 0) return false;
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  *name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  rest >> state >> *parent;
  return state != 'Z';
}

// Every living process below pid.
std::vector<pid_t> Descendants(pid_t root) {
  std::map<pid_t, pid_t> parents;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      pid_t parent = 0;
      std::string name;
      if (pid > 0 && ReadStat(pid, &parent, &name)) parents[pid] = parent;
    }
    closedir(proc);
  }
  std::vector<pid_t> found = {root};
  for (std::size_t i = 0; i < found.size(); ++i)
    for (const auto& [pid, parent] : parents)
      if (parent == found[i]) found.push_back(pid);
  found.erase(found.begin());
  return found;
}

bool Alive(pid_t pid) {
  pid_t parent = 0;
  std::string name;
  return ReadStat(pid, &parent, &name);
}

// Ends processes that are not our children (they went to init when their parent ended): SIGTERM, then
// SIGKILL for those still there after a while.
void EndOrphans(const std::vector<pid_t>& pids) {
  const auto signal = [&](int sig) {
    for (pid_t p : pids)
      if (Alive(p)) kill(p, sig);
    PollUntil([&] {
      for (pid_t p : pids)
        if (Alive(p)) return false;
      return true;
    }, sig == SIGTERM ? Ms(2000) : Ms(5000));
  };
  signal(SIGTERM);
  signal(SIGKILL);
}

std::string Gdbus(const std::string& address, const std::string& arguments, int* code) {
  char path[] = "/tmp/kestrel-gdbus-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  SpawnOptions options;
  options.stdoutPath = path;
  *code = RunCommand({"sh", "-c", "gdbus call --address " + ShellQuote(address) + " " + arguments}, options, Ms(10000));
  const std::string out = ReadText(path);
  unlink(path);
  return out;
}

}  // namespace

struct GnomeSession::Process {
  std::unique_ptr<ChildProcess> child;
  std::string name;
};

bool GnomeSession::Installed() {
  if (access("/usr/bin/gnome-shell", X_OK) != 0 || access(kMediaKeys, X_OK) != 0) return false;
  for (const char* p : {"dbus-daemon", "gsettings", "gdbus", "setpriv", "xdg-user-dirs-update",
                        "dbus-update-activation-environment"})
    if (!OnPath(p)) return false;
  return true;
}

GnomeSession::GnomeSession(const GnomeOptions& options) {
  char tmpl[] = "/tmp/kestrel-gnome-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("GnomeSession: cannot make a temporary folder");
  work_ = tmpl;
  fs::permissions(work_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::replace);
  runtimeDir_ = work_ + "/runtime";
  homeDir_ = work_ + "/home";
  filesDir_ = work_ + "/files";
  try {
    MakeUserDir(runtimeDir_, fs::perms::owner_all);
    MakeUserDir(homeDir_, fs::perms::owner_all | fs::perms::others_exec);
    MakeUserDir(filesDir_, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
    // XWayland's sockets go there; mutter starts no XWayland where its user cannot write it.
    if (RunningAsRoot()) {
      fs::create_directories("/tmp/.X11-unix");
      fs::permissions("/tmp/.X11-unix", fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
    }
    busAddress_ = "unix:path=" + runtimeDir_ + "/bus";
    systemBusAddress_ = "unix:path=" + runtimeDir_ + "/system_bus_socket";
    WriteBusConfig(work_ + "/session.conf", "session", runtimeDir_ + "/bus");
    WriteBusConfig(work_ + "/system.conf", "system", runtimeDir_ + "/system_bus_socket");
    StartProcess({"dbus-daemon", "--config-file=" + work_ + "/session.conf", "--nofork", "--nopidfile"}, "session-bus.log");
    StartProcess({"dbus-daemon", "--config-file=" + work_ + "/system.conf", "--nofork", "--nopidfile"}, "system-bus.log");
    if (!PollUntil([&] { return fs::exists(runtimeDir_ + "/bus") && fs::exists(runtimeDir_ + "/system_bus_socket"); },
                   Ms(10000)))
      throw std::runtime_error("the session's buses made no sockets within 10 s");
    // What GNOME's autostart does first: ~/Pictures and the other folders.
    if (Run("xdg-user-dirs-update") != 0) throw std::runtime_error("xdg-user-dirs-update failed");

    std::string why;
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) started = StartShell(options, &why);
    if (!started) throw std::runtime_error("gnome-shell did not start: " + why);
    // mutter names its X display before XWayland takes clients; on busy cores a program started then finds
    // no X server. The session is ready once a client gets through.
    if (!PollUntil([&] { return Run("xdpyinfo >/dev/null 2>&1") == 0; }, Ms(30000), Ms(200)))
      throw std::runtime_error("XWayland took no client on " + xDisplay_ + " within 30 s");

    // Services the bus starts on demand (the portals) see the display and the desktop.
    if (Run("dbus-update-activation-environment DISPLAY XAUTHORITY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP "
            "XDG_SESSION_TYPE") != 0)
      throw std::runtime_error("dbus-update-activation-environment failed");
    if (options.portal) {
      // The bus starts the portals on demand; the first start is slow on busy cores, so it happens here.
      int code = 0;
      if (!PollUntil([&] {
            Gdbus(busAddress_, "--timeout 20 --dest org.freedesktop.portal.Desktop --object-path "
                               "/org/freedesktop/portal/desktop --method org.freedesktop.DBus.Properties.Get "
                               "org.freedesktop.portal.Screenshot version",
                  &code);
            return code == 0;
          }, Ms(60000), Ms(500)))
        throw std::runtime_error("the portal did not offer Screenshot within 60 s");
    }
    if (options.mediaKeys) {
      StartProcess({kMediaKeys}, "gsd-media-keys.log");
      int code = 0;
      if (!PollUntil([&] {
            return Gdbus(busAddress_, "--dest org.freedesktop.DBus --object-path / --method "
                                      "org.freedesktop.DBus.NameHasOwner org.gnome.SettingsDaemon.MediaKeys",
                         &code)
                       .find("true") != std::string::npos;
          }, Ms(20000), Ms(100)))
        throw std::runtime_error("gsd-media-keys did not take its bus name within 20 s");
    }
    LeaveOverview();
  } catch (const std::exception& e) {
    const std::string logs = Logs();
    Stop();
    throw std::runtime_error(std::string("GnomeSession: ") + e.what() + "\n" + logs);
  }
}

GnomeSession::~GnomeSession() { Stop(); }

bool GnomeSession::StartShell(const GnomeOptions& options, std::string* why) {
  std::vector<std::string> argv = {"gnome-shell", "--headless", "--wayland", "--virtual-monitor", options.resolution};
  if (options.unsafeMode) argv.push_back("--unsafe-mode");
  StartProcess(argv, "gnome-shell.log");
  const pid_t shell = processes_.back()->child->Pid();
  const auto deadline = Clock::now() + std::chrono::seconds(40);
  std::map<pid_t, Clock::time_point> copies;  // children still named gnome-shell, since when
  bool answered = false;
  for (;;) {
    if (processes_.back()->child->WaitExit(Ms(0))) {
      *why = "it ended at start";
      break;
    }
    for (pid_t child : Descendants(shell)) {
      pid_t parent = 0;
      std::string name;
      if (ReadStat(child, &parent, &name) && parent == shell && name == "gnome-shell") copies.emplace(child, Clock::now());
    }
    bool hung = false;
    for (const auto& [child, since] : copies)
      if (Alive(child) && Clock::now() - since > std::chrono::seconds(2)) {
        pid_t parent = 0;
        std::string name;
        hung = ReadStat(child, &parent, &name) && name == "gnome-shell";
      }
    if (hung) {
      *why = "a child it forked hung";
      break;
    }
    int code = 0;
    if (!answered) {
      Gdbus(busAddress_, "--dest org.gnome.Shell --object-path /org/gnome/Shell --method "
                         "org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive", &code);
      answered = code == 0;
    }
    if (answered && xDisplay_.empty()) {
      const std::string log = Log("gnome-shell.log");
      const std::string mark = "Using public X11 display ";
      if (const auto at = log.find(mark); at != std::string::npos)
        xDisplay_ = log.substr(at + mark.size(), log.find_first_of(",\n", at + mark.size()) - at - mark.size());
    }
    if (answered && !xDisplay_.empty() && xAuthority_.empty()) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(runtimeDir_, ec))
        if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0) xAuthority_ = entry.path().string();
    }
    if (answered && !xAuthority_.empty()) {
      // The shell opens in its overview; the desktop is what a user works on.
      Gdbus(busAddress_, "--dest org.gnome.Shell --object-path /org/gnome/Shell --method "
                         "org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>'", &code);
      const std::string overview = Gdbus(busAddress_, "--dest org.gnome.Shell --object-path /org/gnome/Shell --method "
                                                      "org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive",
                                         &code);
      if (overview.find("false") != std::string::npos) return true;
    }
    if (Clock::now() > deadline) {
      *why = "no answer on the bus with its XWayland display within 40 s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  *why += "\n" + Log("gnome-shell.log");
  const pid_t pid = processes_.back()->child->Pid();
  StopProcess(pid, Ms(1000));
  xDisplay_.clear();
  xAuthority_.clear();
  return false;
}

std::vector<std::string> GnomeSession::Environment() const {
  std::vector<std::string> env = {
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "HOME=" + homeDir_,
      "XDG_RUNTIME_DIR=" + runtimeDir_,
      "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
      "DBUS_SYSTEM_BUS_ADDRESS=" + systemBusAddress_,
      "XDG_CURRENT_DESKTOP=GNOME",
      "XDG_SESSION_TYPE=wayland",
      "XDG_SESSION_DESKTOP=gnome",
      "LANG=C.UTF-8",
      "NO_AT_BRIDGE=1",
  };
  if (!xDisplay_.empty()) {
    env.push_back("WAYLAND_DISPLAY=wayland-0");
    env.push_back("DISPLAY=" + xDisplay_);
    env.push_back("XAUTHORITY=" + xAuthority_);
  }
  return env;
}

std::unique_ptr<ChildProcess> GnomeSession::Spawn(const std::vector<std::string>& argv, const std::string& logName,
                                                  const std::vector<std::string>& env) const {
  std::vector<std::string> full;
  if (RunningAsRoot())
    full = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--pdeathsig", "KILL"};
  full.push_back("env");
  full.push_back("-i");
  full.insert(full.end(), env.begin(), env.end());
  full.insert(full.end(), argv.begin(), argv.end());
  SpawnOptions options;
  options.stdoutPath = options.stderrPath = work_ + "/" + logName;
  return std::make_unique<ChildProcess>(full, options);
}

pid_t GnomeSession::StartProcess(const std::vector<std::string>& argv, const std::string& logName,
                                 const std::vector<std::string>& extraEnv) {
  auto process = std::make_unique<Process>();
  process->child = Spawn(argv, logName, session_user::WithEnv(Environment(), extraEnv));
  process->name = logName;
  const pid_t pid = process->child->Pid();
  processes_.push_back(std::move(process));
  return pid;
}

void GnomeSession::StopProcess(pid_t pid, Ms grace) {
  for (auto it = processes_.begin(); it != processes_.end(); ++it) {
    if ((*it)->child->Pid() != pid) continue;
    // Its own children (XWayland, services started on demand) would outlive it.
    const std::vector<pid_t> below = Descendants(pid);
    (*it)->child->Stop(grace);
    EndOrphans(below);
    processes_.erase(it);
    return;
  }
}

void GnomeSession::KillProcess(pid_t pid) {
  for (auto& p : processes_)
    if (p->child->Pid() == pid) {
      kill(pid, SIGKILL);
      p->child->WaitExit(Ms(5000));
    }
}

std::optional<int> GnomeSession::WaitProcess(pid_t pid, Ms timeout) {
  for (auto& p : processes_)
    if (p->child->Pid() == pid) return p->child->WaitExit(timeout);
  return std::nullopt;
}

void GnomeSession::Stop() {
  // Last started, first stopped: clients before the shell, the shell before the buses.
  while (!processes_.empty()) StopProcess(processes_.back()->child->Pid());
  // The document portal's file system in the runtime folder goes a moment after its process.
  PollUntil([&] {
    std::error_code ec;
    fs::remove_all(work_, ec);
    return !fs::exists(work_);
  }, Ms(5000), Ms(100));
}

int GnomeSession::Run(const std::string& command, std::string* output, std::string* errors) const {
  const std::string base = "run-" + std::to_string(++counter_);
  std::unique_ptr<ChildProcess> child = Spawn({"sh", "-c", "cd " + ShellQuote(filesDir_) + " && " + command},
                                              base + ".log", Environment());
  // One file for both: the reader splits nothing, so errors go to their own run.
  int code = -1;
  if (const auto status = child->WaitExit(Ms(30000)))
    code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  else
    child->Stop(Ms(500));
  const std::string text = ReadText(work_ + "/" + base + ".log");
  if (output) *output = text;
  if (errors) *errors = text;
  unlink((work_ + "/" + base + ".log").c_str());
  return code;
}

std::string GnomeSession::Gsettings(const std::string& arguments) const {
  std::string out;
  if (Run("gsettings " + arguments + " 2>/dev/null", &out) != 0)
    throw std::runtime_error("gsettings " + arguments + " failed");
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

RgbImage GnomeSession::ShellScreenshot() const {
  const char* who = "ShellScreenshot";
  GDBusConnection* bus = ConnectBus(busAddress_, who);
  std::string path;
  gboolean ok = FALSE;
  try {
    // gnome-shell (43 and 48 alike) takes this call only from a few well-known names.
    g_variant_unref(CallBus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "RequestName", g_variant_new("(su)", "org.gnome.Screenshot", 4u), who));
    const std::string file = filesDir_ + "/shell-" + std::to_string(++counter_) + ".png";
    GVariant* reply = CallBus(bus, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                              "org.gnome.Shell.Screenshot", "Screenshot", g_variant_new("(bbs)", FALSE, FALSE, file.c_str()),
                              who);
    const gchar* written = nullptr;
    g_variant_get(reply, "(b&s)", &ok, &written);
    path = written ? written : "";
    g_variant_unref(reply);
  } catch (...) {
    g_object_unref(bus);
    throw;
  }
  g_object_unref(bus);
  if (!ok) throw std::runtime_error("ShellScreenshot: gnome-shell took no picture");
  RgbImage image = ReadPng(path);
  unlink(path.c_str());
  return image;
}

bool GnomeSession::OverviewActive(bool* active) const {
  int code = 0;
  const std::string out = Gdbus(busAddress_, "--dest org.gnome.Shell --object-path /org/gnome/Shell --method "
                                             "org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive",
                                &code);
  *active = out.find("false") == std::string::npos;
  return code == 0;
}

void GnomeSession::LeaveOverview() const {
  // gnome-shell 48 may open the overview again once its start-up animation ends: closed counts once it
  // stays closed between two looks.
  bool closedBefore = false;
  if (!PollUntil([&] {
        bool active = true;
        if (!OverviewActive(&active)) return false;
        if (active) {
          int code = 0;
          Gdbus(busAddress_, "--dest org.gnome.Shell --object-path /org/gnome/Shell --method "
                             "org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>'", &code);
        }
        const bool settled = !active && closedBefore;
        closedBefore = !active;
        return settled;
      }, Ms(20000), Ms(700)))
    throw std::runtime_error("GnomeSession: the shell's overview did not stay closed within 20 s");
}

std::string GnomeSession::Log(const std::string& name) const { return ReadText(work_ + "/" + name); }

std::string GnomeSession::Logs() const { return session_user::LogsIn(work_); }

}  // namespace kestrel::test
