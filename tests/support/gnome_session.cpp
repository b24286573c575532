/*
 * Brings up a private GNOME desktop in a fixed order: folders, the two buses, settings, the shell,
 * an X client check, then the portals and media keys if asked for. StartShell fills xDisplay_ and
 * xAuthority_, which DesktopEnvironment hands to the programs started afterwards, so the shell has
 * to be ready before anything that draws. Questions to the running shell go over D-Bus in two
 * ways: short ones through the gdbus command, pictures through a GIO connection that first takes a
 * name. Waiting is done by polling against a deadline, and a step that fails ends in a
 * std::runtime_error.
 */
#include "tests/support/gnome_session.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/gio_bus.h"
#include "tests/support/png_reader.h"
#include "tests/support/session_user.h"

namespace kestrel::test {
namespace fs = std::filesystem;
using namespace session_user;
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMediaKeys[] = "/usr/libexec/gsd-media-keys";

// Runs one gdbus call and returns what it printed, with its exit code in *code. The address is
// quoted for the shell, but arguments is pasted in as it stands because it holds several words; a
// caller quotes values itself, as in '<false>'. Output goes through a temporary file, whose
// descriptor is closed at once since only its path is handed on.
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

// The shell and gsd-media-keys are looked for at fixed paths, the other programs by name through
// FindProgram.
bool GnomeSession::Installed() {
  if (access("/usr/bin/gnome-shell", X_OK) != 0 || access(kMediaKeys, X_OK) != 0) return false;
  for (const char* p : {"dbus-daemon", "gsettings", "gdbus", "xdg-user-dirs-update", "dbus-update-activation-environment"})
    if (FindProgram(p).empty()) return false;
  return true;
}

GnomeSession::GnomeSession(const GnomeOptions& options) : DesktopSession("gnome") {
  try {
    // On a folder of mode 700 this gives 701: other users can pass through to a path they know but
    // cannot list the folder. The files folder also becomes readable to them.
    fs::permissions(HomeDir(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(FilesDir(), fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    // XWayland's sockets go there; mutter starts no XWayland where its user cannot write it.
    if (RunningAsRoot()) {
      fs::create_directories("/tmp/.X11-unix");
      // Mode 1777: every user may create sockets there, and the sticky bit keeps users from
      // deleting each other's.
      fs::permissions("/tmp/.X11-unix", fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
    }
    // The buses come before the shell, which gets their addresses in its environment when it
    // starts.
    StartSessionBus(true);
    systemBusAddress_ = StartSystemBus();
    // What GNOME's autostart does first: ~/Pictures and the other folders.
    if (Run("xdg-user-dirs-update") != 0) throw std::runtime_error("xdg-user-dirs-update failed");
    // Set before the shell starts, so the shell finds the setting already in place.
    if (options.scaleMonitorFramebuffer)
      Gsettings("set org.gnome.mutter experimental-features \"['scale-monitor-framebuffer']\"");

    // Each failed start overwrites why, so after three failures the exception carries the reason
    // and log of the last one.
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
            Gdbus(BusAddress(), "--timeout 20 --dest org.freedesktop.portal.Desktop --object-path "
                                "/org/freedesktop/portal/desktop --method org.freedesktop.DBus.Properties.Get "
                                "org.freedesktop.portal.Screenshot version",
                  &code);
            return code == 0;
          }, Ms(60000), Ms(500)))
        throw std::runtime_error("the portal did not offer Screenshot within 60 s");
    }
    if (options.mediaKeys) {
      // Started after the shell, so that its environment already holds DISPLAY, XAUTHORITY and
      // WAYLAND_DISPLAY.
      StartProcess({kMediaKeys}, "gsd-media-keys.log");
      int code = 0;
      // NameHasOwner also succeeds while nobody owns the name and then answers false, so the
      // printed reply is searched for true and the exit code is not enough.
      if (!PollUntil([&] {
            return Gdbus(BusAddress(), "--dest org.freedesktop.DBus --object-path / --method "
                                       "org.freedesktop.DBus.NameHasOwner org.gnome.SettingsDaemon.MediaKeys",
                         &code)
                       .find("true") != std::string::npos;
          }, Ms(20000), Ms(100)))
        throw std::runtime_error("gsd-media-keys did not take its bus name within 20 s");
    }
    LeaveOverview();
  } catch (const std::exception& e) {
    // The base's destructor stops what was started, once the logs are read.
    throw std::runtime_error(std::string("GnomeSession: ") + e.what() + "\n" + Logs());
  }
}

// One attempt at a start. Each round, 100 ms apart, looks for an ended or hung shell and then
// moves through stages that build on each other: an answer on the bus, the X display from the log,
// the authority file, the closed overview. Returns true with both X members set, or false with
// both empty and the reason in *why.
bool GnomeSession::StartShell(const GnomeOptions& options, std::string* why) {
  std::vector<std::string> argv = {"gnome-shell", "--headless", "--wayland", "--virtual-monitor", options.resolution};
  for (const std::string& monitor : options.moreMonitors) {
    argv.push_back("--virtual-monitor");
    argv.push_back(monitor);
  }
  if (options.unsafeMode) argv.push_back("--unsafe-mode");
  const pid_t shell = StartProcess(argv, "gnome-shell.log");
  const auto deadline = Clock::now() + std::chrono::seconds(40);
  std::map<pid_t, Clock::time_point> copies;  // children still named gnome-shell, since when
  bool answered = false;
  for (;;) {
    // A timeout of zero makes this a check without waiting.
    if (WaitProcess(shell, Ms(0))) {
      *why = "it ended at start";
      break;
    }
    for (pid_t child : Descendants(shell)) {
      pid_t parent = 0;
      std::string name;
      // A child bears its parent's name between fork and exec, so one sighting proves nothing.
      // emplace leaves an existing entry alone, so the time stays that of the first sighting.
      if (ReadStat(child, &parent, &name) && parent == shell && name == "gnome-shell") copies.emplace(child, Clock::now());
    }
    bool hung = false;
    for (const auto& [child, since] : copies)
      if (Alive(child) && Clock::now() - since > std::chrono::seconds(2)) {
        pid_t parent = 0;
        std::string name;
        // The name is read again because the child may have run its own program since it was
        // noted.
        hung = ReadStat(child, &parent, &name) && name == "gnome-shell";
      }
    if (hung) {
      *why = "a child it forked hung";
      break;
    }
    int code = 0;
    if (!answered) {
      Gdbus(BusAddress(), "--dest org.gnome.Shell --object-path /org/gnome/Shell --method "
                          "org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive", &code);
      answered = code == 0;
    }
    if (answered && xDisplay_.empty()) {
      const std::string log = Log("gnome-shell.log");
      const std::string mark = "Using public X11 display ";
      // The display is the text between the mark and the next comma or line end. With the
      // 25-character mark at 100 and a comma at 127, the length is 127 - 100 - 25 = 2, as in ":0".
      if (const auto at = log.find(mark); at != std::string::npos)
        xDisplay_ = log.substr(at + mark.size(), log.find_first_of(",\n", at + mark.size()) - at - mark.size());
    }
    if (answered && !xDisplay_.empty() && xAuthority_.empty()) {
      std::error_code ec;
      // With ec, a folder that cannot be opened gives an empty loop instead of an exception, and
      // the next round looks again. The rfind at position 0 is a prefix test.
      for (const auto& entry : fs::directory_iterator(RuntimeDir(), ec))
        if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0) xAuthority_ = entry.path().string();
    }
    if (answered && !xAuthority_.empty()) {
      // The shell opens in its overview; the desktop is what a user works on.
      Gdbus(BusAddress(), "--dest org.gnome.Shell --object-path /org/gnome/Shell --method "
                          "org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>'", &code);
      // The property is read back, since a Set that was accepted does not show that the overview
      // has closed; otherwise the next round sets it again.
      const std::string overview = Gdbus(BusAddress(), "--dest org.gnome.Shell --object-path /org/gnome/Shell --method "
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
  StopProcess(shell, Ms(1000));
  // Emptied so that the next attempt looks for its own display and its shell does not inherit the
  // old one through DesktopEnvironment.
  xDisplay_.clear();
  xAuthority_.clear();
  return false;
}

// The base class asks for this through a virtual call, which reaches this override only once the
// base's constructor is done; programs are therefore started from this class's constructor body.
std::vector<std::string> GnomeSession::DesktopEnvironment() const {
  std::vector<std::string> env = {
      "DBUS_SYSTEM_BUS_ADDRESS=" + systemBusAddress_,
      "XDG_CURRENT_DESKTOP=GNOME",
      "XDG_SESSION_DESKTOP=gnome",
      "NO_AT_BRIDGE=1",
  };
  // The shell itself starts without these three, since xDisplay_ is still empty then; programs
  // started after it get them.
  if (!xDisplay_.empty()) {
    env.push_back("WAYLAND_DISPLAY=wayland-0");
    env.push_back("DISPLAY=" + xDisplay_);
    env.push_back("XAUTHORITY=" + xAuthority_);
  }
  return env;
}

// The arguments pass through a shell, so a value with brackets or spaces needs quotes of its own.
std::string GnomeSession::Gsettings(const std::string& arguments) const {
  std::string out;
  if (Run("gsettings " + arguments + " 2>/dev/null", &out) != 0)
    throw std::runtime_error("gsettings " + arguments + " failed");
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

RgbImage GnomeSession::ShellScreenshot() const {
  return ShellPicture("Screenshot", g_variant_new("(bbs)", FALSE, FALSE, ""));
}

RgbImage GnomeSession::ShellScreenshotArea(int x, int y, int width, int height) const {
  return ShellPicture("ScreenshotArea", g_variant_new("(iiiibs)", x, y, width, height, FALSE, ""));
}

// parameters end in the file's name, which is filled in here.
RgbImage GnomeSession::ShellPicture(const char* method, GVariant* parameters) const {
  const std::string who = std::string("Shell") + method;
  // The connection is kept for the whole call because the name requested below belongs to it;
  // dropping it early would lose the name.
  GDBusConnection* bus = ConnectBus(BusAddress(), who);
  std::string path;
  gboolean ok = FALSE;
  try {
    // gnome-shell (43 and 48 alike) takes this call only from a few well-known names.
    g_variant_unref(CallBus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "RequestName", g_variant_new("(su)", "org.gnome.Screenshot", 4u), who));
    // In the files folder because the shell, running as the session's user, writes the picture
    // itself. The counter keeps names apart within a session.
    const std::string file = FilesDir() + "/shell-" + std::to_string(++counter_) + ".png";
    // The caller's parameters with the file's name in place of the last one.
    g_variant_ref_sink(parameters);
    const gsize count = g_variant_n_children(parameters);
    std::vector<GVariant*> values;
    // Copies all but the last value: for "(iiiibs)" count is 6, so i runs from 0 to 4 and the
    // file's name becomes the sixth.
    for (gsize i = 0; i + 1 < count; ++i) values.push_back(g_variant_get_child_value(parameters, i));
    values.push_back(g_variant_new_string(file.c_str()));
    g_variant_unref(parameters);
    GVariant* reply = CallBus(bus, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                              "org.gnome.Shell.Screenshot", method, g_variant_new_tuple(values.data(), values.size()),
                              who);
    const gchar* written = nullptr;
    g_variant_get(reply, "(b&s)", &ok, &written);
    // written points into the reply, so the path is copied before the reply is released.
    path = written ? written : "";
    g_variant_unref(reply);
  } catch (...) {
    g_object_unref(bus);
    throw;
  }
  g_object_unref(bus);
  if (!ok) throw std::runtime_error(who + ": gnome-shell took no picture");
  // Reads and then removes the path the shell reported, not the one asked for.
  RgbImage image = ReadPng(path);
  unlink(path.c_str());
  return image;
}

// Returns whether the shell answered. *active is false only if the reply says so, so a failed call
// leaves it true and is not taken for a closed overview.
bool GnomeSession::OverviewActive(bool* active) const {
  int code = 0;
  const std::string out = Gdbus(BusAddress(), "--dest org.gnome.Shell --object-path /org/gnome/Shell --method "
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
          Gdbus(BusAddress(), "--dest org.gnome.Shell --object-path /org/gnome/Shell --method "
                             "org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>'", &code);
        }
        // Looks that find open, closed, closed settle at the third: the first sends the Set, the
        // second only fills closedBefore. A look that finds it open starts the count again, while
        // one without an answer returns earlier and leaves closedBefore as it was.
        const bool settled = !active && closedBefore;
        closedBefore = !active;
        return settled;
      }, Ms(20000), Ms(700)))
    throw std::runtime_error("GnomeSession: the shell's overview did not stay closed within 20 s");
}

}  // namespace kestrel::test
