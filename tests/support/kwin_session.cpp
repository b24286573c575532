/*
 * Brings up a KDE session step by step and lets a test drive it. The constructor starts the bus,
 * then KWin, then the optional fake input, then the portal backend and frontend, because each
 * later program relies on what the earlier ones provide. The X display learnt from KWin is kept in
 * xDisplay_ and goes into the environment of later programs through DesktopEnvironment. Readiness
 * is judged from outside, by bus names and calls made with dbus-send and by files that the started
 * programs write.
 */
#include "tests/support/kwin_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/ready_server.h"
#include "tests/support/session_bus.h"
#include "tests/support/session_user.h"

namespace kestrel::test {
namespace fs = std::filesystem;
using namespace session_user;

namespace {

constexpr char kKWin[] = "/usr/bin/kwin_wayland";
constexpr const char* kFrontend = kPortalFrontend;
constexpr const char* kKdeBackend = kKdePortalBackend;
// Used twice: KWin is told to listen on this socket, and DesktopEnvironment names it to the
// clients, so both must stay the same.
constexpr char kWaylandName[] = "wayland-kestrel";

}  // namespace

// dbus-send counts as a requirement beside the servers, because BusSend, and with it Owned and the
// wait for the frontend, runs it.
bool KWinSession::Installed() {
  for (const char* p : {kKWin, kFrontend, kKdeBackend})
    if (access(p, X_OK) != 0) return false;
  return !FindProgram("dbus-daemon").empty() && !FindProgram("dbus-send").empty();
}

KWinSession::KWinSession(const KWinOptions& options) : DesktopSession("kwin") {
  // A throw from here on stops what was started: the base's destructor runs.
  plasmaMajor_ = std::max(5, PackageMajorVersion("kwin-wayland"));
  // Found before the real ones in the session's PATH.
  const std::string bin = WorkDir() + "/bin";
  fs::create_directory(bin);
  for (const char* name : kSettingsOpeners) {
    const std::string opener = bin + "/" + name;
    std::ofstream(opener) << "#!/bin/sh\necho \"" << name << " $*\" >> " << FilesDir() << "/settings-opened\n";
    ShareFile(opener, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  }
  // Sets exactly 0755 whatever the umask was, so the session user can search the folder when the
  // test itself runs as root.
  fs::permissions(bin, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                           fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
  PrependPath(bin);
  StartSessionBus(options.busStartsPortals);

  // KWin starts this once XWayland runs: what it is given tells the session its X display. It ends at
  // once (KWin goes on without it), so that nothing of the session outlives KWin.
  const std::string child = WorkDir() + "/child.sh", childEnv = RuntimeDir() + "/child.env";
  // The environment is written to a .part file and then renamed within the same folder, so the
  // wait below finds either no child.env or a complete one, never half a DISPLAY line.
  std::ofstream(child) << "#!/bin/sh\nenv > " << childEnv << ".part && mv " << childEnv << ".part " << childEnv
                       << "\n";
  ShareFile(child, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  const std::string kwin = Install(kKWin);
  std::vector<std::string> argv = {kwin, "--virtual", "--xwayland", "--no-lockscreen",
                                   "--width", std::to_string(options.width), "--height",
                                   std::to_string(options.height), "--socket", kWaylandName};
  if (options.outputs > 1) argv.insert(argv.end(), {"--output-count", std::to_string(options.outputs)});
  // The program to start is KWin's positional argument, so it comes after the options, including
  // the output count added just above.
  argv.push_back(child);
  const pid_t kwinPid = StartProcess(argv, "kwin.log", {"KWIN_WAYLAND_NO_PERMISSION_CHECKS=1"});
  WaitFor("KWin and its XWayland", 40, kwinPid, [&] {
    const std::string env = ReadText(childEnv);
    const auto at = env.find("\nDISPLAY=");
    // The newline in the search text keeps WAYLAND_DISPLAY= from matching. KWin must also own both
    // names, because XWayland may be up before the bus services are.
    if (at == std::string::npos || !Owned("org.kde.KWin") || !Owned("org.kde.kglobalaccel")) return false;
    // Skips the 9 characters of "\nDISPLAY=" and stops before the next newline. In
    // "A=1\nDISPLAY=:1\n" at is 3 and the next newline is at 14, so 14 - 3 - 9 = 2 characters are
    // taken: ":1".
    xDisplay_ = env.substr(at + 9, env.find('\n', at + 1) - at - 9);
    return !xDisplay_.empty();
  });

  if (!options.fakeInput.empty()) {
    inputFifo_ = FilesDir() + "/input-steps";
    // With mode 0600 only the owner may open the FIFO. When the test runs as root it is therefore
    // handed to the session user, or the fake input could not read from it.
    if (mkfifo(inputFifo_.c_str(), 0600) != 0 || (RunningAsRoot() && chown(inputFifo_.c_str(), kUid, kGid) != 0))
      throw std::runtime_error("KWinSession: cannot make " + inputFifo_);
    StartProcess({Install(options.fakeInput), "--serve", inputFifo_}, "fake-input.log");
    for (const std::string& step : options.firstInput)
      if (const std::string why = Input(step); !why.empty())
        throw std::runtime_error("KWinSession: the first input failed: " + why + "\n" + Logs());
  }
  // KDE's backend (Qt 5 in Plasma 5.27, Qt 6 in 6.3) runs on XWayland: Qt's Wayland plugin is not needed.
  if (options.busStartsPortals &&
      BusSend("--dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.UpdateActivationEnvironment "
              "dict:string:string:DISPLAY," + xDisplay_ + ",QT_QPA_PLATFORM,xcb") != 0)
    throw std::runtime_error("KWinSession: the bus took no environment for the programs it starts");
  // The backend has to own its name before the frontend starts, so that the frontend finds it
  // ready.
  const pid_t backend = StartProcess({kKdeBackend}, "portal-kde.log", {"QT_QPA_PLATFORM=xcb"});
  WaitFor("KDE's portal backend", 20, backend, [&] { return Owned("org.freedesktop.impl.portal.desktop.kde"); });
  // "-r" makes the frontend replace one that already owns the name. Reading a property of
  // GlobalShortcuts proves more than owning the name would: that the interface is there and
  // answers.
  const pid_t frontend = StartProcess({kFrontend, "-r"}, "portal.log");
  WaitFor("the portal frontend", 20, frontend, [&] {
    return BusSend("--dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop "
                   "org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.GlobalShortcuts "
                   "string:version") == 0;
  });
}

std::vector<std::string> KWinSession::DesktopEnvironment() const {
  std::vector<std::string> env = {
      "XDG_CURRENT_DESKTOP=KDE",
      "KDE_FULL_SESSION=true",
      "KDE_SESSION_VERSION=" + std::to_string(plasmaMajor_),
      std::string("WAYLAND_DISPLAY=") + kWaylandName,
  };
  // Empty until KWin's child script has reported the display; an empty DISPLAY is left out rather
  // than passed on.
  if (!xDisplay_.empty()) env.push_back("DISPLAY=" + xDisplay_);
  return env;
}

// --print-reply makes dbus-send wait for the answer, so an error reply shows in the exit code. The
// arguments are joined to the command as they are, separated by spaces.
int KWinSession::BusSend(const std::string& arguments, std::string* reply) const {
  return Run("dbus-send --session --print-reply " + arguments, reply);
}

bool KWinSession::Owned(const std::string& name) const {
  std::string reply;
  // The exit code tells only that the bus answered; whether the name has an owner stands in the
  // printed reply.
  return BusSend("--dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:" + name, &reply) == 0 &&
         reply.find("boolean true") != std::string::npos;
}

std::string KWinSession::Input(const std::string& step) {
  if (inputFifo_.empty()) return "the session has no fake input";
  const std::string line = step + "\n";
  // Until the fake input has opened it (at start), the FIFO refuses writers.
  int fd = -1;
  // O_NONBLOCK makes open fail at once while the FIFO has no reader, where a plain open would
  // block without limit; PollUntil then tries again.
  PollUntil([&] { return (fd = open(inputFifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
            std::chrono::seconds(10));
  const bool sent = fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (fd >= 0) close(fd);
  if (!sent) return "cannot hand the fake input its step";
  // Steps are matched to answers by number, so the count advances only for a step that was really
  // written. The newline at the end keeps "done 1" from matching "done 12".
  const std::string number = std::to_string(++inputSteps_) + "\n";
  std::string log;
  const bool answered = PollUntil(
      [&] {
        // The newline put in front lets the very first line of the log match as well, since the
        // searches begin with "\n".
        log = "\n" + Log("fake-input.log");
        return log.find("\ndone " + number) != std::string::npos || log.find("\nfailed " + number) != std::string::npos;
      },
      std::chrono::seconds(10));
  if (answered && log.find("\ndone " + number) != std::string::npos) return {};
  return (answered ? "step \"" + step + "\" failed:" : "no answer to step \"" + step + "\" within 10 s:") + log;
}

void KWinSession::InstallDesktopEntry(const std::string& id, const std::string& program,
                                      const std::string& extraLines) {
  const std::string applications = HomeDir() + "/.local/share/applications";
  fs::create_directories(applications);
  const std::string entry = applications + "/" + id + ".desktop";
  // An entry with the same id is overwritten. extraLines has to bring its own line ends, as
  // nothing is added after it.
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=" << fs::path(program).filename().string()
                       << "\nExec=" << program << "\n" << extraLines;
  ShareFile(entry);
  if (RunningAsRoot()) {
    // Folders made by root would be closed to the session user's writes. The walk goes from
    // applications up through share and .local and stops before the home itself.
    for (fs::path p = applications; p != fs::path(HomeDir()); p = p.parent_path())
      if (chown(p.c_str(), kUid, kGid) != 0) throw std::runtime_error("cannot hand " + p.string() + " over");
  }
}

void KWinSession::AllowScreenShots(const std::string& installed) {
  // The entry's id is the bare file name, so /opt/x/kestrel gives kestrel.desktop.
  InstallDesktopEntry(fs::path(installed).filename().string(), installed,
                      "NoDisplay=true\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n");
}

bool KWinSession::ScreenShotsOffered() const {
  // Reading the Version property fails when the interface is not exported, so this finds out
  // without taking a picture.
  return BusSend("--dest=org.kde.KWin /org/kde/KWin/ScreenShot2 org.freedesktop.DBus.Properties.Get "
                 "string:org.kde.KWin.ScreenShot2 string:Version") == 0;
}

std::string KWinSession::SettingsOpened() const { return ReadText(FilesDir() + "/settings-opened"); }

pid_t KWinSession::ProgramPid(const std::string& exe) const {
  const std::string runtime = "XDG_RUNTIME_DIR=" + RuntimeDir();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The link names the file really being executed, so exe must be the full path with symbolic
    // links resolved. A process whose link cannot be read, such as one that has just ended, is
    // passed over.
    if (fs::read_symlink(entry.path() / "exe", ec).string() != exe || ec) continue;
    // The same executable may run in another session too; the runtime folder tells them apart.
    // Entries in environ end with a NUL, hence the delimiter, and the whole entry is compared.
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    for (std::string variable; std::getline(environ, variable, '\0');)
      if (variable == runtime) return static_cast<pid_t>(std::stoi(name));
  }
  return -1;
}

}  // namespace kestrel::test
