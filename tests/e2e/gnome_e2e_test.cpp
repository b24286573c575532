// The real kestrel on a private headless GNOME 43 (tests/support/gnome_session.h): gnome-shell with
// XWayland and gsd-media-keys, the desktop's portals started on demand by its bus. Keys are pressed
// through mutter's RemoteDesktop as a user presses them, so they reach GNOME's own key handling, never
// kestrel's window directly; clicks and typing reach kestrel's X window with xdotool through XWayland.
// The shot is compared with gnome-shell's own picture of the screen; GNOME's settings are read back with
// gsettings.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "tests/e2e/kestrel_session.h"
#include "tests/support/file_bytes.h"
#include "tests/support/gio_bus.h"
#include "tests/support/gnome_remote_desktop.h"
#include "tests/support/gnome_session.h"
#include "tests/support/png_reader.h"
#include "tests/support/session_user.h"

namespace kestrel::e2e {
namespace {

namespace fs = std::filesystem;
using test::GnomeSession;
using test::RemoteDesktop;
using test::RgbImage;
namespace evdev = test::evdev;

const std::string kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
const std::string kDir = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
const std::string kUserPath = kDir + "custom0/";
const std::string kShotPath = kDir + "kestrel-shot/", kShowHidePath = kDir + "kestrel-show-hide/";
const std::string kUsersList = "['" + kUserPath + "']";
const std::string kWithKestrel = "['" + kUserPath + "', '" + kShotPath + "', '" + kShowHidePath + "']";

class KestrelOnGnome : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GnomeSession::Installed())
      GTEST_SKIP() << "gnome-shell, gsd-media-keys or their tools are not installed (tools/install-deps.sh test "
                      "installs them)";
    // From GNOME 48 kestrel asks the GlobalShortcuts portal (and GNOME its own dialog), not GNOME's custom
    // shortcuts; this session and its answers are GNOME 43's.
    if (const int major = test::session_user::PackageMajorVersion("gnome-shell"); major >= 48)
      GTEST_SKIP() << "gnome-shell " << major << " offers GlobalShortcuts: these tests are of GNOME before 48";
    session_ = std::make_unique<GnomeSession>();
    shotDir_ = session_->FilesDir() + "/shots";
    ASSERT_EQ(session_->Run("mkdir -p " + test::ShellQuote(shotDir_)), 0);
    // GNOME's "Allow Applications to Take Screenshots?" is system-modal: while it is up, no shortcut runs.
    if (allowScreenshots_) {
      ASSERT_NO_FATAL_FAILURE(AllowScreenshots());
    }
  }

  void TearDown() override {
    if (session_ && HasFailure()) std::cerr << session_->Logs();
    keys_.reset();
    session_.reset();
  }

  GnomeSession& Session() { return *session_; }

  // A user's own custom shortcut, made before kestrel starts, as GNOME's Settings makes one.
  void UserShortcut(const std::string& binding) {
    const std::string target = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + kUserPath;
    session_->Gsettings("set " + target + " name 'Terminal'");
    session_->Gsettings("set " + target + " command 'foot'");
    session_->Gsettings("set " + target + " binding " + test::ShellQuote(binding));
    session_->Gsettings("set " + kMediaKeys + " custom-keybindings " + test::ShellQuote(kUsersList));
  }
  std::string CustomList() { return session_->Gsettings("get " + kMediaKeys + " custom-keybindings"); }
  bool WaitCustomList(const std::string& list) {
    return PollUntil([&] { return CustomList() == list; }, kUiWait, Ms(200));
  }

  // Starts kestrel as the session's user, from a copy the user may run, and waits for its window.
  void Launch() {
    const std::string binary = session_->FilesDir() + "/kestrel";
    fs::copy_file(KESTREL_BINARY, binary, fs::copy_options::overwrite_existing);
    fs::permissions(binary, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    kestrelLog_ = "kestrel-" + std::to_string(++launches_) + ".log";
    kestrel_ = session_->StartProcess({binary}, kestrelLog_);
    ASSERT_TRUE(PollUntil([&] { return !Windows("^kestrel V1$").empty(); }, Ms(30000), Ms(200)))
        << "kestrel's window did not show:\n" << KestrelLog();
  }
  std::string KestrelLog() { return session_->Log(kestrelLog_); }

  // xdotool on XWayland as the session's user; its output.
  std::string Xdotool(const std::string& args) {
    std::string out;
    EXPECT_EQ(session_->Run("xdotool " + args, &out), 0) << "xdotool " << args << ": " << out;
    return out;
  }
  std::vector<std::string> Windows(const std::string& name) {
    std::string out;
    session_->Run("xdotool search --onlyvisible --name " + test::ShellQuote(name) + " 2>/dev/null", &out);
    std::vector<std::string> ids;
    std::istringstream lines(out);
    for (std::string id; std::getline(lines, id);)
      if (!id.empty()) ids.push_back(id);
    return ids;
  }

  // Clicks the middle of a control of kestrel's main window.
  void Click(const Rect& control) {
    const std::vector<std::string> main = Windows("^kestrel V1$");
    ASSERT_FALSE(main.empty());
    Xdotool("mousemove --window " + main[0] + " " + std::to_string(control.x + control.width / 2) + " " +
            std::to_string(control.y + control.height / 2) + " click 1");
  }
  void TypeInto(const Rect& field, const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(Click(field));
    Xdotool("key ctrl+a type --delay 2 -- " + test::ShellQuote(text));
    Xdotool("key Tab");
  }
  void SwitchOnAndWaitForShortcuts(const std::string& list) {
    ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
    ASSERT_TRUE(WaitCustomList(list)) << "the list after ON: " << CustomList() << "\n" << KestrelLog();
    // gsd-media-keys takes a changed list up by itself, a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }

  void AllowScreenshots() {
    std::string out;
    ASSERT_EQ(session_->Run("gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore --object-path "
                            "/org/freedesktop/impl/portal/PermissionStore --method "
                            "org.freedesktop.impl.portal.PermissionStore.SetPermission screenshot true screenshot "
                            "'' \"['yes']\"",
                            &out),
              0)
        << out;
  }

  RemoteDesktop& Keys() {
    if (!keys_) keys_ = std::make_unique<RemoteDesktop>(session_->BusAddress());
    return *keys_;
  }
  void PressShotKey() { Keys().Press({evdev::kCtrl, evdev::kAlt, evdev::kLess}); }
  void PressShowHideKey() { Keys().Press({evdev::kCtrl, evdev::kAlt, evdev::kShift, evdev::kF12}); }

  std::vector<std::string> Files(const std::string& dir, const std::string& prefix = "") {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.empty() && name[0] != '.' && name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
  }

  // Calls kestrel's plain Shot method from the test's own connection; how long the window took to answer.
  Ms CallShot() {
    GDBusConnection* bus = test::ConnectBus(session_->BusAddress(), "CallShot");
    const auto start = std::chrono::steady_clock::now();
    GVariant* reply = nullptr;
    try {
      reply = test::CallBus(bus, "org.example.kestrel", "/org/example/kestrel", "org.example.kestrel", "Shot", nullptr,
                            "CallShot");
    } catch (...) {
      g_object_unref(bus);
      throw;
    }
    const auto took = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
    g_variant_unref(reply);
    g_object_unref(bus);
    return took;
  }

  bool allowScreenshots_ = true;
  std::unique_ptr<GnomeSession> session_;
  std::unique_ptr<RemoteDesktop> keys_;
  std::string shotDir_, kestrelLog_;
  pid_t kestrel_ = -1;
  int launches_ = 0;
};

// From ON, with nothing set up by hand: Ctrl+Alt+< pressed while another window has the focus writes the
// screen as gnome-shell itself sees it, and the portal's own file does not stay in ~/Pictures.
TEST_F(KestrelOnGnome, ShotKeyFromAnotherWindowWritesTheScreen) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(TypeInto(control::kSaveTo, shotDir_ + "/shot.png"));
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndWaitForShortcuts("['" + kShotPath + "', '" + kShowHidePath + "']"));
  session_->StartProcess({"xmessage", "-center", "another window"}, "xmessage.log");
  ASSERT_TRUE(PollUntil([&] { return !Windows("^xmessage$").empty(); }, kUiWait));
  // A user's click gives it the keyboard; XWayland's input focus then is that window or one inside it.
  const std::string other = Windows("^xmessage$").at(0);
  std::string geometry;
  session_->Run("xdotool getwindowgeometry --shell " + other, &geometry);
  auto value = [&](const std::string& name) {
    const auto at = geometry.find(name + "=");
    return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + name.size() + 1));
  };
  ASSERT_NO_FATAL_FAILURE(Keys());  // its indicator is on every picture from here on
  Keys().ClickAt(value("X") + value("WIDTH") / 2, value("Y") + 5, 1920, 1080);
  std::string focused;
  ASSERT_TRUE(PollUntil([&] {
    session_->Run("xdotool getwindowfocus getwindowname 2>&1", &focused);
    return focused == "xmessage\n";
  }, kUiWait, Ms(200))) << "the other window did not take the focus: " << focused;
  // Banners from the start (screen lock, ...) go by themselves.
  RgbImage last;
  ASSERT_TRUE(PollUntil([&] {
    RgbImage now = session_->ShellScreenshot();
    const bool settled = now == last;
    last = std::move(now);
    return settled;
  }, Ms(30000), Ms(1000))) << "the screen did not settle";

  // The top bar's clock may turn between two pictures: a shot counts when the screen stayed the same
  // around it.
  bool compared = false;
  for (int attempt = 0; attempt < 3 && !compared; ++attempt) {
    const RgbImage before = session_->ShellScreenshot();
    PressShotKey();
    ASSERT_TRUE(PollUntil([&] { return Files(shotDir_).size() == static_cast<std::size_t>(attempt + 1); }, kFileWait))
        << "no shot after the key:\n" << KestrelLog() << session_->Log("gsd-media-keys.log");
    const RgbImage after = session_->ShellScreenshot();
    if (before != after) continue;
    std::vector<std::string> shots = Files(shotDir_);
    std::sort(shots.begin(), shots.end());
    const RgbImage shot = test::ReadPng(shotDir_ + "/" + shots.back());
    EXPECT_EQ(shot.width, 1920);
    EXPECT_EQ(shot.height, 1080);
    EXPECT_TRUE(shot == before) << "kestrel's shot differs from gnome-shell's picture";
    compared = true;
  }
  EXPECT_TRUE(compared) << "the screen changed around every shot";
  EXPECT_EQ(Files(session_->HomeDir() + "/Pictures", "Screenshot"), std::vector<std::string>{});
  EXPECT_EQ(session_->Log("gsd-media-keys.log").find("Failed to grab accelerator for keybinding custom"),
            std::string::npos);
}

TEST_F(KestrelOnGnome, ShowHideKeyHidesAndShowsTheWindow) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndWaitForShortcuts("['" + kShotPath + "', '" + kShowHidePath + "']"));
  PressShowHideKey();
  EXPECT_TRUE(PollUntil([&] { return Windows("^kestrel V1$").empty(); }, kUiWait)) << "the window stayed";
  PressShowHideKey();
  EXPECT_TRUE(PollUntil([&] { return !Windows("^kestrel V1$").empty(); }, kUiWait)) << "the window did not come back";
}

// The user's own shortcut stays as it was, in its place, after OFF and after Exit; nothing of kestrel's
// stays in GNOME's settings.
TEST_F(KestrelOnGnome, OffAndExitLeaveTheUsersShortcutsAsTheyWere) {
  UserShortcut("<Super>t");
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndWaitForShortcuts(kWithKestrel));
  EXPECT_EQ(Session().Gsettings("get org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + kShotPath +
                                " command"),
            "'gapplication action org.example.kestrel shot'");
  ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
  EXPECT_TRUE(WaitCustomList(kUsersList)) << "after OFF: " << CustomList();
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndWaitForShortcuts(kWithKestrel));
  ASSERT_NO_FATAL_FAILURE(Click(control::kExit));
  const auto status = session_->WaitProcess(kestrel_, kUiWait);
  ASSERT_TRUE(status.has_value()) << "kestrel did not end at Exit";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << KestrelLog();
  EXPECT_EQ(CustomList(), kUsersList);
  EXPECT_EQ(Session().Gsettings("get org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + kUserPath +
                                " binding"),
            "'<Super>t'");
  for (const std::string& path : {kShotPath, kShowHidePath})
    EXPECT_EQ(Session().Gsettings("get org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + path +
                                  " binding"),
              "''")
        << path;
}

// A key one of GNOME's own shortcuts holds: "Unable to register HotKeys", the switch stays OFF, and the
// holder is named on stderr; nothing of kestrel's stays in the list.
TEST_F(KestrelOnGnome, AKeyGnomeHoldsIsRefusedNamingTheHolder) {
  UserShortcut("<Super>t");
  Session().Gsettings("set org.gnome.desktop.wm.keybindings switch-to-workspace-1 \"['<Super>Home', "
                      "'<Control><Alt>less']\"");
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
  ASSERT_TRUE(PollUntil([&] { return !Windows("^kestrel$").empty(); }, kUiWait)) << "no message box";
  EXPECT_NE(KestrelLog().find("kestrel: cannot register the ScreenShot hot key Ctrl + Alt + <: GNOME's shortcut "
                              "\"Switch to workspace 1\" holds it (org.gnome.desktop.wm.keybindings "
                              "switch-to-workspace-1)\n"),
            std::string::npos)
      << KestrelLog();
  Xdotool("key Return");
  EXPECT_TRUE(PollUntil([&] { return Windows("^kestrel$").empty(); }, kUiWait)) << "the box did not close";
  EXPECT_EQ(CustomList(), kUsersList);
}

// kestrel killed while ON leaves its shortcuts; the next start takes them out before anything is switched.
TEST_F(KestrelOnGnome, ShortcutsLeftByAKilledKestrelGoAtTheNextStart) {
  UserShortcut("<Super>t");
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndWaitForShortcuts(kWithKestrel));
  session_->KillProcess(kestrel_);
  EXPECT_EQ(CustomList(), kWithKestrel) << "a kill -9 leaves them (nothing else could take them out)";
  ASSERT_NO_FATAL_FAILURE(Launch());
  EXPECT_TRUE(WaitCustomList(kUsersList)) << "after the next start: " << CustomList();
  EXPECT_EQ(Session().Gsettings("get org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + kShotPath +
                                " binding"),
            "''");
}

// A second kestrel (it starts although the first holds the bus name) takes no shortcut of the running
// one for a leftover.
TEST_F(KestrelOnGnome, ASecondKestrelLeavesTheRunningOnesShortcuts) {
  UserShortcut("<Super>t");
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndWaitForShortcuts(kWithKestrel));
  const std::string binary = session_->FilesDir() + "/kestrel";
  session_->StartProcess({binary}, "kestrel-second.log");
  ASSERT_TRUE(PollUntil([&] { return Windows("^kestrel V1$").size() == 2; }, Ms(30000), Ms(200)))
      << session_->Log("kestrel-second.log");
  EXPECT_EQ(CustomList(), kWithKestrel);
}

// A fresh permission store: GNOME asks at the first capture (switching ON begins one). kestrel says so,
// its window keeps answering, and a shot asked for meanwhile waits for the answer.
class KestrelOnGnomeFirstUse : public KestrelOnGnome {
 protected:
  KestrelOnGnomeFirstUse() { allowScreenshots_ = false; }

  // Switches ON with a PNG Save-to and waits until kestrel says GNOME asks; then a shot over the bus.
  void OnWhileGnomeAsks() {
    ASSERT_NO_FATAL_FAILURE(Keys());
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_NO_FATAL_FAILURE(TypeInto(control::kSaveTo, shotDir_ + "/shot.png"));
    ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
    ASSERT_TRUE(PollUntil([&] {
      return KestrelLog().find("kestrel: GNOME asks whether kestrel may take screenshots (\"Allow Applications to "
                               "Take Screenshots?\"): answer it") != std::string::npos;
    }, Ms(30000), Ms(200))) << "kestrel did not say that GNOME asks:\n" << KestrelLog();
    const Ms took = CallShot();
    EXPECT_LT(took.count(), 100) << "the window took " << took.count() << " ms to answer while GNOME asked";
  }

  void ExpectNoPortalFiles() {
    // A late file would come within a moment of the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Files(session_->HomeDir() + "/Pictures", "Screenshot"), std::vector<std::string>{});
  }
};

TEST_F(KestrelOnGnomeFirstUse, AllowLetsTheShotAskedMeanwhileLand) {
  ASSERT_NO_FATAL_FAILURE(OnWhileGnomeAsks());
  EXPECT_TRUE(Files(shotDir_).empty()) << "a shot before GNOME's answer";
  Keys().Keysym(0xff53);  // Right: from Deny to Allow
  Keys().Keysym(0xff0d);  // Return
  EXPECT_TRUE(PollUntil([&] { return Files(shotDir_).size() == 1; }, kFileWait))
      << "the shot asked for while GNOME asked was not written:\n" << KestrelLog();
  EXPECT_EQ(KestrelLog().find("cannot save"), std::string::npos) << KestrelLog();
  ExpectNoPortalFiles();
}

TEST_F(KestrelOnGnomeFirstUse, DenyFailsTheShotWithTheWayBack) {
  ASSERT_NO_FATAL_FAILURE(OnWhileGnomeAsks());
  Keys().Keysym(0xff0d);  // Return: Deny has the focus
  const std::string reason =
      "GNOME does not allow kestrel to take screenshots (its question \"Allow Applications to Take Screenshots?\" was "
      "answered Deny, and GNOME keeps that answer). To be asked again, run: gdbus call --session --dest "
      "org.freedesktop.impl.portal.PermissionStore --object-path /org/freedesktop/impl/portal/PermissionStore "
      "--method org.freedesktop.impl.portal.PermissionStore.Delete screenshot screenshot\n";
  EXPECT_TRUE(PollUntil([&] { return KestrelLog().find("kestrel: cannot save " + shotDir_) != std::string::npos; },
                        kFileWait))
      << KestrelLog();
  EXPECT_NE(KestrelLog().find(reason), std::string::npos) << KestrelLog();
  EXPECT_EQ(KestrelLog().find("/tmp/out.png"), std::string::npos) << "the wlroots hint on GNOME";
  EXPECT_TRUE(Files(shotDir_).empty());
  ExpectNoPortalFiles();

  // The way back works: after the command GNOME asks again.
  std::string out;
  ASSERT_EQ(session_->Run("gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore --object-path "
                          "/org/freedesktop/impl/portal/PermissionStore --method "
                          "org.freedesktop.impl.portal.PermissionStore.Delete screenshot screenshot",
                          &out),
            0)
      << out;
  const std::size_t asked = KestrelLog().rfind("GNOME asks whether");
  CallShot();
  EXPECT_TRUE(PollUntil([&] { return KestrelLog().rfind("GNOME asks whether") != asked; }, Ms(30000), Ms(200)))
      << "GNOME did not ask again:\n" << KestrelLog();
  Keys().Keysym(0xff53);
  Keys().Keysym(0xff0d);
  EXPECT_TRUE(PollUntil([&] { return Files(shotDir_).size() == 1; }, kFileWait)) << KestrelLog();
}

}  // namespace
}  // namespace kestrel::e2e
