// kestrel as a resident tool, the real binary on its own Xvfb and bus: started from its command line (ON,
// hidden, with the controls set), asked from a second start (--shot, --show-hide, the window brought up),
// and one kestrel per session.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gio/gdesktopappinfo.h>

#include "tests/e2e/kestrel_session.h"
#include "tests/e2e/notification_daemon.h"
#include "tests/support/bmp_reader.h"
#include "tests/support/file_bytes.h"
#include "tests/support/jpeg_segments.h"
#include "tests/support/png_reader.h"

namespace kestrel::e2e {
namespace {

const std::vector<std::string> kBusShot{"dbus-send", "--session", "--print-reply", "--dest=org.example.kestrel",
                                        "/org/example/kestrel", "org.example.kestrel.Shot"};

std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// A wrong command line is one line and status 2, before any window: run on a display, nothing shows.
TEST(CommandLine, WrongOptionsSayWhatIsAllowedAndOpenNoWindow) {
  test::XvfbServer server("320x240x24");
  XConnection x(server.Display());
  test::TempDir work("kestrel-cl", "/tmp");
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  const Case cases[] = {{{"--frobnicate"}, "--frobnicate"},
                        {{"--png-level", "12"}, "0 to 9"},
                        {{"--shot-key", "Q"}, "Ctrl or Alt"},
                        {{"--delay"}, "--delay"},
                        {{"--autostart", "sometimes"}, "\"off\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    SpawnOptions options;
    options.env = {{"DISPLAY", server.Display()}, {"HOME", work.Root().string()}};
    options.stdoutPath = work.Path("out");
    options.stderrPath = work.Path("err");
    std::vector<std::string> argv{KESTREL_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(RunCommand(argv, options, Ms(20000)), 2);
    const std::string err = test::ReadText(work.Path("err"));
    EXPECT_EQ(Lines(err), 1u) << err;
    EXPECT_EQ(err.rfind("kestrel: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    EXPECT_EQ(test::ReadText(work.Path("out")), "");
    EXPECT_TRUE(x.TopLevels().empty()) << "a window was left";
  }
  // Help and version go to stdout, with status 0, and need no display.
  SpawnOptions bare;
  bare.env = {{"DISPLAY", ""}, {"HOME", work.Root().string()}};
  bare.stdoutPath = work.Path("out");
  EXPECT_EQ(RunCommand({KESTREL_BINARY, "--help"}, bare, Ms(20000)), 0);
  EXPECT_NE(test::ReadText(work.Path("out")).find("--show-hide-key"), std::string::npos);
  EXPECT_EQ(RunCommand({KESTREL_BINARY, "--version"}, bare, Ms(20000)), 0);
  EXPECT_EQ(test::ReadText(work.Path("out")).rfind("kestrel 1.", 0), 0u);
}

class Resident : public KestrelSession {
 protected:
  // Calls the bus Shot until a file arrives: the calls before ON is whole are ignored, as they should be.
  bool ShootOverBusUntil(std::size_t count) {
    return PollUntil([&] { return RunOnBus(kBusShot) == 0 && WaitShotCount(ShotDir(), count, Ms(1500)); }, kFileWait,
                     Ms(200));
  }
};

// --on --hidden: the window never maps, the switch is ON (a bus Shot writes the screen), and the show/hide
// action brings the window.
TEST_F(Resident, OnAndHiddenShootsWithoutAWindow) {
  kestrelArgs_ = {"--on", "--hidden", "--no-delay", "--save-to", "{shots}/shot.bmp"};
  launchShown_ = false;
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  bool mapped = false;
  ASSERT_TRUE(PollUntil(
      [&] {
        mapped = mapped || MainWindow().has_value();
        return RunOnBus(kBusShot) == 0 && WaitShotCount(ShotDir(), 1, Ms(1000));
      },
      Ms(30000), Ms(200)))
      << "no shot over the bus: not ON; stderr:\n" << KestrelStderr();
  EXPECT_FALSE(mapped || MainWindow().has_value()) << "the window showed";
  EXPECT_FALSE(OtherWindow().has_value()) << "a box opened";
  const auto files = ShotFiles(ShotDir());
  ASSERT_EQ(files.size(), 1u);
  const test::BmpImage image = test::ReadBmp(ShotDir() + "/" + files[0]);
  ASSERT_EQ(image.problem, "");
  EXPECT_EQ(image.width, kScreenWidth);
  EXPECT_EQ(image.height, kScreenHeight);
  ASSERT_NO_FATAL_FAILURE(PressShowHideKey());
  EXPECT_TRUE(WaitMainWindowViewable(true)) << "the show/hide key did not show the hidden window";
}

// The options set the window's controls as the user would: the key, the delay box, the path and the
// Quality settings all show in what the shot key writes.
TEST_F(Resident, OptionsSetTheControls) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
    std::function<void(const test::Bytes&)> check;
  };
  const Case cases[] = {
      {{"--jpeg-quality", "100"}, "shot.jpg",
       [](const test::Bytes& file) {
         const auto tables = test::ReadQuantTables(file);
         ASSERT_EQ(tables.size(), 2u);
         for (const auto& [id, table] : tables)
           EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](int q) { return q == 1; })) << "table " << id;
       }},
      // Level 0 stores the rows as they are: the file holds every pixel's bytes.
      {{"--png-level", "0"}, "shot.png",
       [](const test::Bytes& file) {
         EXPECT_GE(file.size(), std::size_t(kScreenWidth) * kScreenHeight * 3);
         const test::RgbImage image = test::DecodePng(file);
         EXPECT_EQ(image.problem, "");
         EXPECT_EQ(image.width, kScreenWidth);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kestrelArgs_ = {"--shot-key", "Ctrl + Alt + Y", "--no-delay", "--save-to", "{shots}/" + c.name, "--on"};
    kestrelArgs_.insert(kestrelArgs_.end(), c.args.begin(), c.args.end());
    launchShown_ = false;
    ASSERT_NO_FATAL_FAILURE(Launch(24));
    ASSERT_TRUE(WaitMainWindowViewable(true));
    // ON once the keys are had: the bus answers with a shot.
    ASSERT_TRUE(ShootOverBusUntil(1)) << KestrelStderr();
    ASSERT_NO_FATAL_FAILURE(Xdotool({"key", "ctrl+alt+y"}));
    ASSERT_TRUE(WaitShotCount(ShotDir(), 2)) << "the shot key of --shot-key did not shoot";
    ASSERT_NO_FATAL_FAILURE(PressShotKey());
    std::this_thread::sleep_for(Ms(500));
    EXPECT_EQ(ShotFiles(ShotDir()).size(), 2u) << "the default key still shoots";
    for (const std::string& name : ShotFiles(ShotDir())) c.check(test::ReadAll(ShotDir() + "/" + name));
    TearDown();
  }
}

// --on with a key another program holds: ON's usual answer, the box and the line naming the key.
TEST_F(Resident, OnWithAHeldKeyIsRefusedAsAClickWouldBe) {
  kestrelArgs_ = {"--on"};
  launchShown_ = false;
  beforeKestrel_ = [this] { ASSERT_TRUE(X().TryGrabKey(CtrlAlt(), 94)); };
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_TRUE(PollUntil([&] { return OtherWindow().has_value(); }, Ms(30000))) << KestrelStderr();
  EXPECT_EQ(OtherWindow()->name, "kestrel");
  EXPECT_TRUE(WaitMainWindowViewable(true));
  EXPECT_EQ(StderrLines("kestrel: cannot register the ScreenShot hot key Ctrl + Alt + <").size(), 1u)
      << KestrelStderr();
}

// A second start brings the first one's window up where it was and ends; the first keeps its keys.
TEST_F(Resident, SecondStartBringsTheFirstUp) {
  kestrelArgs_ = {"--on", "--no-delay", "--save-to", "{shots}/shot.bmp"};
  launchShown_ = false;
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_TRUE(WaitMainWindowViewable(true));
  ASSERT_TRUE(ShootOverBusUntil(1)) << KestrelStderr();
  const TopLevel before = *MainWindow();
  ASSERT_NO_FATAL_FAILURE(PressShowHideKey());
  ASSERT_TRUE(WaitMainWindowViewable(false));

  const Ran second = RunKestrel({"--save-to", "/nowhere/x.png"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("kestrel runs already"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("not applied"), std::string::npos) << second.err;
  ASSERT_TRUE(WaitMainWindowViewable(true)) << "the first kestrel's window did not come up";
  EXPECT_EQ(MainWindow()->x, before.x);
  EXPECT_EQ(MainWindow()->y, before.y);
  // Nothing of the first one's was taken away: its key shoots, into its own Save-to.
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  EXPECT_TRUE(WaitShotCount(ShotDir(), 2)) << "the first kestrel's key no longer shoots";
  EXPECT_TRUE(Kestrel().Running());
  EXPECT_EQ(StderrLines("kestrel:").size(), 0u) << KestrelStderr();
}

// --shot and --show-hide ask the kestrel running; with none, they say so and end with 1.
TEST_F(Resident, ShotAndShowHideAskTheRunningOne) {
  kestrelArgs_ = {"--on", "--no-delay", "--save-to", "{shots}/shot.bmp"};
  launchShown_ = false;
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_TRUE(ShootOverBusUntil(1)) << KestrelStderr();
  Ran ran = RunKestrel({"--shot"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(WaitShotCount(ShotDir(), 2));
  ran = RunKestrel({"--show-hide"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(WaitMainWindowViewable(false));
  ran = RunKestrel({"--show-hide"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(WaitMainWindowViewable(true));

  Kestrel().Stop();
  for (const char* action : {"--shot", "--show-hide"}) {
    ran = RunKestrel({action});
    EXPECT_EQ(ran.status, 1) << action;
    EXPECT_EQ(ran.err, "kestrel: no kestrel runs in this session: start it first (kestrel --on)\n") << action;
  }
}

// The lock is the session's bus: a kestrel on another session's bus (another user's) starts its own window.
TEST_F(Resident, AnotherSessionRunsItsOwnKestrel) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  test::SessionBus otherBus;
  SpawnOptions options = KestrelOptions(WorkDir() + "/other.err");
  options.env["DBUS_SESSION_BUS_ADDRESS"] = otherBus.Address();
  ChildProcess other({KESTREL_BINARY}, options);
  auto windows = [&] {
    std::size_t n = 0;
    for (const auto& top : X().TopLevels()) n += top.viewable && top.name == kMainTitle;
    return n;
  };
  EXPECT_TRUE(PollUntil([&] { return windows() == 2; }, kUiWait)) << test::ReadText(WorkDir() + "/other.err");
  EXPECT_TRUE(other.Running());
  other.Stop();
}

// --autostart on writes a valid login entry; started as a session starts it (GLib reads its Exec), kestrel
// comes up ON and hidden with the options given; --autostart off removes it.
TEST_F(Resident, AutostartEntryStartsKestrelOnAndHidden) {
  launchKestrel_ = false;
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  const std::map<std::string, std::string> config{{"XDG_CONFIG_HOME", WorkDir() + "/config"}};
  const std::string entry = WorkDir() + "/config/autostart/org.example.kestrel.desktop";
  Ran ran = RunKestrel({"--autostart"}, config);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("does not start at login"), std::string::npos) << ran.out;

  // A name with what Exec quotes and escapes: a space, a dollar, a per cent, a quote.
  const std::string saveTo = ShotDir() + "/a b$%\"q.bmp";
  ran = RunKestrel({"--autostart", "on", "--save-to", saveTo, "--no-delay", "--shot-key", "Ctrl + Alt + Y"}, config);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find(entry), std::string::npos) << ran.out;
  SpawnOptions quiet;
  quiet.stdoutPath = WorkDir() + "/validate.out";
  EXPECT_EQ(RunCommand({"desktop-file-validate", entry}, quiet, Ms(20000)), 0) << test::ReadText(entry);
  EXPECT_EQ(test::ReadText(quiet.stdoutPath), "") << test::ReadText(entry);
  ran = RunKestrel({"--autostart"}, config);
  EXPECT_NE(ran.out.find("starts at login"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("--hidden"), std::string::npos) << ran.out;

  SpawnOptions session = KestrelOptions(WorkDir() + "/kestrel.err");
  ASSERT_EQ(RunCommand({"gio", "launch", entry}, session, Ms(20000)), 0);
  // Started by GLib, not by the test: found by its bus name, and stopped by that pid at the end.
  pid_t pid = 0;
  SpawnOptions ask = session;
  ask.stdoutPath = WorkDir() + "/pid.out";
  ASSERT_TRUE(PollUntil(
      [&] {
        if (RunCommand({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.example.kestrel"},
                       ask, Ms(5000)) != 0)
          return false;
        const std::string out = test::ReadText(ask.stdoutPath);
        const auto at = out.find("uint32 ");
        if (at != std::string::npos) pid = static_cast<pid_t>(std::stol(out.substr(at + 7)));
        return pid > 0;
      },
      Ms(30000), Ms(200)))
      << "the entry's kestrel did not take its bus name:\n" << KestrelStderr();
  struct Stop {
    pid_t pid;
    ~Stop() { kill(pid, SIGTERM); }
  } stop{pid};
  bool mapped = false;
  EXPECT_TRUE(PollUntil(
      [&] {
        mapped = mapped || MainWindow().has_value();
        return RunOnBus(kBusShot) == 0 && WaitShotCount(ShotDir(), 1, Ms(1000));
      },
      Ms(30000), Ms(200)))
      << "not ON:\n" << KestrelStderr();
  EXPECT_FALSE(mapped || MainWindow().has_value()) << "the window showed";
  ASSERT_NO_FATAL_FAILURE(Xdotool({"key", "ctrl+alt+y"}));
  EXPECT_TRUE(WaitShotCount(ShotDir(), 2)) << "the entry's --shot-key did not shoot";
  for (const std::string& name : ShotFiles(ShotDir())) EXPECT_EQ(name.rfind("a b$%\"q", 0), 0u) << name;

  ran = RunKestrel({"--autostart", "off"}, config);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_FALSE(std::filesystem::exists(entry));
  ran = RunKestrel({"--autostart"}, config);
  EXPECT_NE(ran.out.find("does not start at login"), std::string::npos) << ran.out;
}

// kestrel's desktop entry as a desktop's menu or dock reads it (GLib's desktop entry reader, the program
// found on PATH), its actions started in the session's environment.
class DesktopEntry {
 public:
  explicit DesktopEntry(const std::map<std::string, std::string>& env) {
    // GLib looks the entry's program up on PATH when it reads the entry.
    const std::string path = std::filesystem::path(KESTREL_BINARY).parent_path().string() + ":" + getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    entry_ = g_desktop_app_info_new_from_filename(KESTREL_DESKTOP_ENTRY);
    context_ = g_app_launch_context_new();
    for (const auto& [name, value] : env) g_app_launch_context_setenv(context_, name.c_str(), value.c_str());
  }
  ~DesktopEntry() {
    g_object_unref(context_);
    if (entry_) g_object_unref(entry_);
  }
  DesktopEntry(const DesktopEntry&) = delete;
  DesktopEntry& operator=(const DesktopEntry&) = delete;

  bool Read() const { return entry_ != nullptr; }
  // "id=Name" of each action.
  std::vector<std::string> Actions() const {
    std::vector<std::string> names;
    for (const gchar* const* actions = g_desktop_app_info_list_actions(entry_); actions && *actions; ++actions) {
      gchar* name = g_desktop_app_info_get_action_name(entry_, *actions);
      names.push_back(std::string(*actions) + "=" + name);
      g_free(name);
    }
    return names;
  }
  void Run(const char* action) { g_desktop_app_info_launch_action(entry_, action, context_); }

 private:
  GDesktopAppInfo* entry_ = nullptr;
  GAppLaunchContext* context_ = nullptr;
};

// The desktop entry's actions ask the running kestrel.
TEST_F(Resident, DesktopEntryActionsAskTheRunningOne) {
  kestrelArgs_ = {"--on", "--no-delay", "--save-to", "{shots}/shot.bmp"};
  launchShown_ = false;
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_TRUE(ShootOverBusUntil(1)) << KestrelStderr();

  DesktopEntry entry(KestrelOptions("/dev/null").env);
  ASSERT_TRUE(entry.Read()) << "GLib does not take the desktop entry";
  EXPECT_EQ(entry.Actions(), (std::vector<std::string>{"shot=Take a shot", "show-hide=Show or hide"}));

  entry.Run("shot");
  EXPECT_TRUE(WaitShotCount(ShotDir(), 2)) << "\"Take a shot\" wrote nothing";
  entry.Run("show-hide");
  EXPECT_TRUE(WaitMainWindowViewable(false)) << "\"Show or hide\" did not hide the window";
  entry.Run("show-hide");
  EXPECT_TRUE(WaitMainWindowViewable(true)) << "\"Show or hide\" did not show the window";
}

// A shot asked of a kestrel that is OFF is never a silent nothing: kestrel --shot says why with status 1,
// and the running one tells it in a notification too, where the menu's "Take a shot" (whose output goes
// nowhere) is seen. A desktop's key binding while OFF stays as quiet as the keys; --show-hide works OFF.
TEST_F(Resident, ShotAskedWhileOffSaysSo) {
  ASSERT_TRUE(NotificationDaemon::Installed()) << "dunst, dunstctl, busctl or dbus-monitor is missing";
  kestrelArgs_ = {"--no-delay", "--save-to", "{shots}/shot.bmp"};
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  NotificationDaemon daemon(KestrelOptions(WorkDir() + "/unused.err").env, WorkDir());
  const std::string refusal = "no shot: kestrel is OFF; switch it ON (or start it with --on) to take shots";

  // The desktops' bindings: answered, and nothing said.
  EXPECT_EQ(RunOnBus({"gapplication", "action", "org.example.kestrel", "shot"}), 0);
  EXPECT_EQ(RunOnBus(kBusShot), 0);
  std::this_thread::sleep_for(Ms(500));
  EXPECT_EQ(daemon.NotifyCalls(), 0) << "a desktop key while OFF was noticed";

  Ran ran = RunKestrel({"--shot"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "kestrel: " + refusal + "\n");
  EXPECT_TRUE(daemon.WaitNotifyCarrying("No shot: kestrel is OFF; switch it ON", kUiWait));
  EXPECT_EQ(StderrLines("kestrel: " + refusal).size(), 1u) << KestrelStderr();

  DesktopEntry entry(KestrelOptions("/dev/null").env);
  ASSERT_TRUE(entry.Read());
  entry.Run("shot");
  EXPECT_TRUE(PollUntil([&] { return daemon.NotifyCalls() == 2; }, kUiWait))
      << "\"Take a shot\" while OFF was not noticed: " << daemon.NotifyCalls() << " notices";

  for (bool viewable : {false, true}) {
    ran = RunKestrel({"--show-hide"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(WaitMainWindowViewable(viewable)) << "--show-hide while OFF did nothing";
  }
  EXPECT_TRUE(ShotFiles(ShotDir()).empty());

  // ON, the same ask shoots and says nothing.
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ran = RunKestrel({"--shot"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_TRUE(WaitShotCount(ShotDir(), 1));
  EXPECT_EQ(daemon.NotifyCalls(), 2);
}

}  // namespace
}  // namespace kestrel::e2e
