#include "tests/support/portal_session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/portal_bus.h"
#include "tests/support/session_bus.h"
#include "tests/support/session_user.h"

namespace kestrel::test {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFrontend = "/usr/libexec/xdg-desktop-portal";
constexpr const char* kWlrBackend = "/usr/libexec/xdg-desktop-portal-wlr";
constexpr const char* kGtkBackend = "/usr/libexec/xdg-desktop-portal-gtk";
// Shared by every portal session on the machine: they all write the same picture file.
constexpr const char* kLockFile = "/tmp/kestrel-portal-session.lock";

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (access(((dir.empty() ? "." : dir) + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// Polls until ready() holds or the time is up.
template <class Ready>
bool WaitUntil(Ready ready, std::chrono::seconds time) {
  const auto deadline = Clock::now() + time;
  for (;;) {
    if (ready()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

bool PortalSession::Installed() {
  for (const char* p : {kFrontend, kWlrBackend, kGtkBackend})
    if (access(p, X_OK) != 0) return false;
  return OnPath("pipewire") && OnPath("dbus-daemon") && OnPath("dbus-send");
}

uid_t PortalSession::SessionUid() { return geteuid() == 0 ? session_user::kUid : geteuid(); }

PortalSession::PortalSession(SwaySession& sway, const PortalParts& parts) : sway_(sway) {
  lockFd_ = open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd_ < 0) throw std::runtime_error(std::string("PortalSession: cannot open ") + kLockFile);
  if (!WaitUntil([&] { return flock(lockFd_, LOCK_EX | LOCK_NB) == 0; }, std::chrono::seconds(300))) {
    close(lockFd_);
    throw std::runtime_error("PortalSession: another portal session held the lock for 5 minutes");
  }
  auto fail = [&](const std::string& what) {
    throw std::runtime_error("PortalSession: " + what + "\n" + sway_.Logs());
  };
  try {
    // A picture left by an earlier run of the session's user would pass for this test's.
    struct stat st {};
    if (lstat(kPictureFile, &st) == 0) {
      if (st.st_uid != SessionUid()) fail(std::string(kPictureFile) + " belongs to another user: remove it first");
      fs::remove(kPictureFile);
    }

    // The bus's files where its user reads them; the socket in the session's runtime folder.
    dir_ = sway_.FilesDir() + "/portal";
    fs::create_directories(dir_ + "/services");
    const std::string socket = sway_.RuntimeDir() + "/portal-bus";
    busAddress_ = "unix:path=" + socket;
    const std::string config = dir_ + "/bus.conf";
    WritePrivateBusConfig(config, socket, dir_ + "/services");
    if (geteuid() == 0) {
      for (const std::string& p : {dir_, dir_ + "/services", config})
        if (chown(p.c_str(), SessionUid(), SessionUid()) != 0) fail("cannot hand " + p + " to the session's user");
    }
    const std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + busAddress_, "XDG_CURRENT_DESKTOP=sway"};
    busPid_ = sway_.StartProcess({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"},
                                 "portal-bus.log", env);
    if (!WaitUntil([&] { return fs::exists(socket) && BusSend("--dest=org.freedesktop.DBus / "
                                                               "org.freedesktop.DBus.GetId") == 0; },
                   std::chrono::seconds(10)))
      fail("the portal's bus did not start");

    if (parts.wlr) {
      pipewirePid_ = sway_.StartProcess({"pipewire"}, "pipewire.log", env);
      // The wlroots backend ends at once without PipeWire.
      if (!WaitUntil([&] { return fs::exists(sway_.RuntimeDir() + "/pipewire-0"); }, std::chrono::seconds(10)))
        fail("pipewire made no socket within 10 s");
      wlrPid_ = sway_.StartProcess({kWlrBackend}, "portal-wlr.log", env);
    }
    if (parts.gtk) gtkPid_ = sway_.StartProcess({kGtkBackend}, "portal-gtk.log", env);
    // The frontend reads which backends there are when it starts: they come first.
    if (parts.wlr && !WaitUntil([&] { return Owned("org.freedesktop.impl.portal.desktop.wlr"); },
                                std::chrono::seconds(20)))
      fail("the wlroots portal backend did not take its bus name");
    if (parts.gtk && !WaitUntil([&] { return Owned("org.freedesktop.impl.portal.desktop.gtk"); },
                                std::chrono::seconds(20)))
      fail("the GTK portal backend did not take its bus name");
    if (!parts.frontend) return;
    frontendPid_ = sway_.StartProcess({kFrontend, "-r"}, "portal.log", FrontendEnvironment(env));
    if (parts.wlr && parts.gtk) {
      if (!WaitUntil([&] { return BusSend("--dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop "
                                          "org.freedesktop.DBus.Properties.Get "
                                          "string:org.freedesktop.portal.Screenshot string:version") == 0; },
                     std::chrono::seconds(20)))
        fail("the portal did not offer Screenshot within 20 s");
    } else if (!WaitUntil([&] { return Owned("org.freedesktop.portal.Desktop"); }, std::chrono::seconds(20))) {
      fail("the portal frontend did not take its bus name");
    }
  } catch (...) {
    Stop();
    throw;
  }
}

PortalSession::~PortalSession() { Stop(); }

std::vector<std::string> PortalSession::FrontendEnvironment(std::vector<std::string> env) {
  // The frontend knows the two backends a sway desktop installs, whether this session started them or
  // not, and nothing else the machine has installed (a GNOME or KDE backend would be chosen for some
  // interface and never answer). Up to 1.16 their UseIn lines route the interfaces; later frontends
  // follow the portals.conf beside them.
  const std::string portals = dir_ + "/portals";
  fs::create_directories(portals);
  for (const char* name : {"gtk.portal", "wlr.portal"})
    fs::copy_file(std::string("/usr/share/xdg-desktop-portal/portals/") + name, portals + "/" + name,
                  fs::copy_options::overwrite_existing);
  std::ofstream(portals + "/portals.conf") << "[preferred]\n"
                                              "default=gtk\n"
                                              "org.freedesktop.impl.portal.Screenshot=wlr\n"
                                              "org.freedesktop.impl.portal.ScreenCast=wlr\n";
  // Portals with a Registry look kestrel's app id up among the desktop files.
  const std::string data = dir_ + "/data";
  WriteKestrelDesktopFile(data);
  if (geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
      if (chown(entry.path().c_str(), SessionUid(), SessionUid()) != 0)
        throw std::runtime_error("PortalSession: cannot hand " + entry.path().string() + " to the session's user");
  }
  env.push_back("XDG_DESKTOP_PORTAL_DIR=" + portals);
  env.push_back("XDG_DATA_HOME=" + data);
  return env;
}

void PortalSession::Stop() {
  for (pid_t* p : {&frontendPid_, &gtkPid_, &wlrPid_, &pipewirePid_, &busPid_}) {
    if (*p > 0) sway_.StopProcess(*p);
    *p = -1;
  }
  // The last picture of a test that failed before its capture removed it.
  struct stat st {};
  if (lstat(kPictureFile, &st) == 0 && st.st_uid == SessionUid()) unlink(kPictureFile);
  if (lockFd_ >= 0) close(lockFd_);  // releases the lock
  lockFd_ = -1;
}

int PortalSession::BusSend(const std::string& arguments, std::string* reply) const {
  return sway_.Run("DBUS_SESSION_BUS_ADDRESS='" + busAddress_ + "' dbus-send --session --print-reply " + arguments,
                   reply);
}

bool PortalSession::Owned(const std::string& name) const {
  std::string reply;
  return BusSend("--dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:" + name, &reply) == 0 &&
         reply.find("boolean true") != std::string::npos;
}

}  // namespace kestrel::test
