// The real kestrel on a private headless GNOME 43 (tests/e2e/gnome_kestrel_session.h): gnome-shell with
// XWayland and gsd-media-keys, the desktop's portals started on demand by its bus. The shot is compared
// with gnome-shell's own picture of the screen; GNOME's settings are read back with gsettings.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/gnome_kestrel_session.h"
#include "tests/e2e/image_checks.h"
#include "tests/support/mutter_display_config.h"
#include "tests/support/picture_parts.h"
#include "tests/support/session_user.h"

namespace kestrel::e2e {
namespace {

using test::GnomeSession;

const std::string kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
const std::string kDir = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
const std::string kUserPath = kDir + "custom0/";
const std::string kShotPath = kDir + "kestrel-shot/", kShowHidePath = kDir + "kestrel-show-hide/";
const std::string kUsersList = "['" + kUserPath + "']";
const std::string kWithKestrel = "['" + kUserPath + "', '" + kShotPath + "', '" + kShowHidePath + "']";

class KestrelOnGnome : public GnomeKestrelTest {
 protected:
  void SetUp() override {
    if (!GnomeSession::Installed())
      GTEST_SKIP() << "gnome-shell, gsd-media-keys or their tools are not installed (tools/install-deps.sh test "
                      "installs them)";
    // From GNOME 48 kestrel asks the GlobalShortcuts portal (and GNOME its own dialog), not GNOME's custom
    // shortcuts; this session and its answers are GNOME 43's (gnome48_e2e_test.cpp has GNOME 48's).
    if (const int major = test::session_user::PackageMajorVersion("gnome-shell"); major >= 48)
      GTEST_SKIP() << "gnome-shell " << major << " offers GlobalShortcuts: these tests are of GNOME before 48";
    ASSERT_NO_FATAL_FAILURE(StartSession(options_));
    // GNOME's "Allow Applications to Take Screenshots?" is system-modal: while it is up, no shortcut runs.
    if (allowScreenshots_) {
      ASSERT_NO_FATAL_FAILURE(AllowScreenshots(""));
    }
  }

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

  void SwitchOnAndWaitForShortcuts(const std::string& list) {
    ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
    ASSERT_TRUE(WaitCustomList(list)) << "the list after ON: " << CustomList() << "\n" << KestrelLog();
    // gsd-media-keys takes a changed list up by itself, a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }

  // Calls kestrel's plain Shot method; how long the window took to answer.
  Ms CallShot() { return CallKestrel("org.example.kestrel", "Shot"); }

  bool allowScreenshots_ = true;
  test::GnomeOptions options_;
};

// From ON, with nothing set up by hand: Ctrl+Alt+< pressed while another window has the focus writes the
// screen as gnome-shell itself sees it, and the portal's own file does not stay in ~/Pictures.
TEST_F(KestrelOnGnome, ShotKeyFromAnotherWindowWritesTheScreen) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(TypeInto(control::kSaveTo, shotDir_ + "/shot.png"));
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndWaitForShortcuts("['" + kShotPath + "', '" + kShowHidePath + "']"));
  ASSERT_NO_FATAL_FAILURE(FocusAnotherWindow());
  ASSERT_NO_FATAL_FAILURE(ExpectShotKeyWritesTheScreen()) << session_->Log("gsd-media-keys.log");
  EXPECT_EQ(Files(session_->HomeDir() + "/Pictures", "Screenshot"), std::vector<std::string>{});
  EXPECT_EQ(session_->Log("gsd-media-keys.log").find("Failed to grab accelerator for keybinding custom"),
            std::string::npos);
}

TEST_F(KestrelOnGnome, ShowHideKeyHidesAndShowsTheWindow) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndWaitForShortcuts("['" + kShotPath + "', '" + kShowHidePath + "']"));
  PressShowHideKey();
  EXPECT_TRUE(PollUntil([&] { return MainWindows().empty(); }, kUiWait)) << "the window stayed";
  PressShowHideKey();
  EXPECT_TRUE(PollUntil([&] { return !MainWindows().empty(); }, kUiWait)) << "the window did not come back";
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
  ASSERT_TRUE(PollUntil([&] { return !MessageBoxes().empty(); }, kUiWait)) << "no message box";
  EXPECT_NE(KestrelLog().find("kestrel: cannot register the ScreenShot hot key Ctrl + Alt + <: GNOME's shortcut "
                              "\"Switch to workspace 1\" holds it (org.gnome.desktop.wm.keybindings "
                              "switch-to-workspace-1)\n"),
            std::string::npos)
      << KestrelLog();
  ASSERT_NO_FATAL_FAILURE(CloseMessageBox());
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

// A second start brings the hidden first one's window up and ends: it takes none of the running one's
// shortcuts for a leftover, and adds or removes none.
TEST_F(KestrelOnGnome, ASecondStartBringsTheFirstUpAndLeavesItsShortcuts) {
  UserShortcut("<Super>t");
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndWaitForShortcuts(kWithKestrel));
  PressShowHideKey();
  ASSERT_TRUE(PollUntil([&] { return MainWindows().empty(); }, Ms(30000), Ms(200))) << "the window did not hide";
  const std::string binary = session_->FilesDir() + "/kestrel";
  const pid_t second = session_->StartProcess({binary}, "kestrel-second.log");
  const auto status = session_->WaitProcess(second, Ms(30000));
  ASSERT_TRUE(status.has_value()) << "the second kestrel did not end:\n" << session_->Log("kestrel-second.log");
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << session_->Log("kestrel-second.log");
  EXPECT_TRUE(PollUntil([&] { return MainWindows().size() == 1; }, Ms(30000), Ms(200)))
      << "the first kestrel's window did not come up";
  EXPECT_EQ(CustomList(), kWithKestrel);
}

// While ON the user changes kestrel's entry in GNOME's settings, as GNOME's Settings writes it: kestrel says
// which key stopped, why and where the user looks, and goes OFF (the other key's entry taken out, the shot
// key dead); OFF then ON again binds both keys afresh where the entry is not the user's now.
struct EntryChange {
  const char* name;
  std::vector<std::string> gsettings;  // in order; FILES stands for the session's files folder
  std::string why;                     // after "stopped working: "
  bool userCommand = false;            // the entry is the user's now: the key runs their command
};

const std::string kShotEntry = "its entry \"kestrel: Take a screenshot of the whole screen\" ";
const std::string kWhere = " (GNOME's Settings > Keyboard > View and Customise Shortcuts > Custom Shortcuts)";
const std::string kCustomSchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:";

const EntryChange kEntryChanges[] = {
    {"Removed",
     {"set " + kMediaKeys + " custom-keybindings \"['" + kUserPath + "', '" + kShowHidePath + "']\"",
      "reset " + kCustomSchema + kShotPath + " name", "reset " + kCustomSchema + kShotPath + " command",
      "reset " + kCustomSchema + kShotPath + " binding"},
     kShotEntry + "was taken out of GNOME's custom shortcuts; switch ON to add it again" + kWhere},
    {"ListReset",
     {"reset " + kMediaKeys + " custom-keybindings"},
     kShotEntry + "was taken out of GNOME's custom shortcuts; switch ON to add it again" + kWhere},
    {"CommandChanged",
     {"set " + kCustomSchema + kShotPath + " command 'touch FILES/theirs'"},
     kShotEntry + "runs \"touch FILES/theirs\" now, not kestrel" + kWhere, true},
};

void PrintTo(const EntryChange& change, std::ostream* os) { *os << change.name; }

class KestrelOnGnomeEntryChanged : public KestrelOnGnome, public ::testing::WithParamInterface<EntryChange> {
 protected:
  std::string InFiles(std::string text) {
    for (std::size_t at; (at = text.find("FILES")) != std::string::npos;) text.replace(at, 5, session_->FilesDir());
    return text;
  }
};

TEST_P(KestrelOnGnomeEntryChanged, SaysWhichKeyStoppedAndWhereAndGoesOff) {
  const EntryChange& change = GetParam();
  UserShortcut("<Super>t");
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(TypeInto(control::kSaveTo, shotDir_ + "/shot.png"));
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndWaitForShortcuts(kWithKestrel));
  for (const std::string& args : change.gsettings) Session().Gsettings(InFiles(args));
  const std::string line = "kestrel: the ScreenShot hot key Ctrl + Alt + < stopped working: " + InFiles(change.why) + "\n";
  EXPECT_TRUE(PollUntil([&] { return KestrelLog().find(line) != std::string::npos; }, kUiWait, Ms(200)))
      << "wanted " << line << "got:\n" << KestrelLog();
  // OFF: the show/hide key's entry goes; the shot key's is left as the user made it.
  const std::string left = change.userCommand ? "['" + kUserPath + "', '" + kShotPath + "']"
                           : std::string(change.name) == "ListReset" ? "@as []" : kUsersList;
  EXPECT_TRUE(WaitCustomList(left)) << "the list after the change: " << CustomList() << "\n" << KestrelLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  PressShotKey();
  if (change.userCommand) {
    EXPECT_TRUE(PollUntil([&] { return std::filesystem::exists(session_->FilesDir() + "/theirs"); }, kUiWait))
        << "the user's command did not run";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(Files(shotDir_).empty()) << "the shot key took a shot after it was lost";
  if (change.userCommand) return;
  // The switch is OFF: a click turns it ON again, and the key shoots.
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndWaitForShortcuts(std::string(change.name) == "ListReset"
                                                          ? "['" + kShotPath + "', '" + kShowHidePath + "']"
                                                          : kWithKestrel));
  PressShotKey();
  EXPECT_TRUE(PollUntil([&] { return Files(shotDir_).size() == 1; }, Ms(5000))) << KestrelLog();
}

INSTANTIATE_TEST_SUITE_P(, KestrelOnGnomeEntryChanged, ::testing::ValuesIn(kEntryChanges),
                         [](const ::testing::TestParamInfo<EntryChange>& info) { return std::string(info.param.name); });

// The user gives kestrel's shot entry another key in GNOME's settings: the field follows (the next ON binds
// what it shows), and the new key shoots within 5 s while the old one does nothing.
TEST_F(KestrelOnGnome, AKeyChangedInGnomesSettingsReachesTheFieldAndShoots) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(TypeInto(control::kSaveTo, shotDir_ + "/shot.png"));
  const std::string both = "['" + kShotPath + "', '" + kShowHidePath + "']";
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndWaitForShortcuts(both));
  Session().Gsettings("set " + kCustomSchema + kShotPath + " binding '<Control><Alt>j'");
  const auto pressJ = [&] { Keys().Press({test::evdev::kCtrl, test::evdev::kAlt, test::evdev::kJ}); };
  EXPECT_TRUE(PollUntil([&] {
    pressJ();
    return PollUntil([&] { return Files(shotDir_).size() == 1; }, Ms(500), Ms(100));
  }, Ms(5000), Ms(0))) << "Ctrl+Alt+J wrote no file within 5 s:\n" << KestrelLog();
  PressShotKey();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Files(shotDir_).size(), 1u) << "the old key still shoots";
  EXPECT_EQ(KestrelLog().find("stopped working"), std::string::npos) << KestrelLog();
  // OFF then ON binds what the field holds.
  ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
  ASSERT_TRUE(WaitCustomList("@as []")) << CustomList();
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndWaitForShortcuts(both));
  EXPECT_EQ(Session().Gsettings("get " + kCustomSchema + kShotPath + " binding"), "'<Control><Alt>j'")
      << "the field does not hold the key GNOME's settings gave it";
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


// Two monitors, the primary moved as GNOME Settings' Displays page moves it: the file is the primary
// monitor alone, at its own pixels, as gnome-shell itself pictures that monitor, by the key and by the bus.
struct TwoMonitors {
  const char* name;
  bool scaleMonitorFramebuffer;
  // The 1920x1080 and the 1280x1024 monitor: place (in the layout's units), scale, which is primary.
  int wideX, wideY;
  double wideScale;
  int squareX, squareY;
  bool widePrimary;
};

std::ostream& operator<<(std::ostream& os, const TwoMonitors& layout) { return os << layout.name; }

class MonitorsOnGnome : public KestrelOnGnome, public ::testing::WithParamInterface<TwoMonitors> {
 protected:
  MonitorsOnGnome() {
    options_.moreMonitors = {"1280x1024"};
    options_.scaleMonitorFramebuffer = GetParam().scaleMonitorFramebuffer;
  }

  // Applies the case's layout; the primary's area in the layout's units, and the layout's width there.
  void ApplyLayout(int* x, int* y, int* width, int* height, int* layoutWidth) {
    const TwoMonitors& layout = GetParam();
    std::vector<test::LogicalMonitor> monitors = test::CurrentMonitors(session_->BusAddress());
    ASSERT_EQ(monitors.size(), 2u);
    *layoutWidth = 0;
    for (test::LogicalMonitor& monitor : monitors) {
      const bool wide = monitor.modeWidth == 1920;
      monitor.x = wide ? layout.wideX : layout.squareX;
      monitor.y = wide ? layout.wideY : layout.squareY;
      monitor.scale = wide ? layout.wideScale : 1;
      monitor.primary = wide == layout.widePrimary;
      *layoutWidth = std::max(*layoutWidth, monitor.x + static_cast<int>(monitor.modeWidth / monitor.scale));
      if (monitor.primary) {
        *x = monitor.x;
        *y = monitor.y;
        *width = static_cast<int>(monitor.modeWidth / monitor.scale);
        *height = static_cast<int>(monitor.modeHeight / monitor.scale);
      }
    }
    ASSERT_NO_THROW(test::ApplyMonitors(session_->BusAddress(), monitors));
  }
};

TEST_P(MonitorsOnGnome, FileIsThePrimaryMonitorByKeyAndByBus) {
  int x = 0, y = 0, width = 0, height = 0, layoutWidth = 0;
  ASSERT_NO_FATAL_FAILURE(ApplyLayout(&x, &y, &width, &height, &layoutWidth));
  ASSERT_NO_FATAL_FAILURE(Keys());  // its indicator is on every picture from here on
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(TypeInto(control::kSaveTo, shotDir_ + "/shot.png"));
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndWaitForShortcuts("['" + kShotPath + "', '" + kShowHidePath + "']"));
  const int pixelsWide = GetParam().widePrimary ? 1920 : 1280, pixelsHigh = GetParam().widePrimary ? 1080 : 1024;
  // gnome-shell's picture of the whole layout, rendered at its highest scale as the portal's is, cut at
  // the primary: the same pixels, every one, where that scale is the primary's own.
  const auto primaryInWhole = [&] {
    const test::RgbImage whole = session_->ShellScreenshot();
    const int scale = whole.width / layoutWidth;
    return test::Cut(whole, x * scale, y * scale, pixelsWide, pixelsHigh);
  };
  // And its picture of the primary's area alone: the monitor at its own pixels. The shell's two ways of
  // picturing differ in a pixel or two where a window's edge is blended, so this one is compared by error.
  const auto area = [&] { return session_->ShellScreenshotArea(x, y, width, height); };
  const test::RgbImage first = area();
  EXPECT_EQ(first.width, pixelsWide) << "gnome-shell's picture is not at the monitor's pixels";
  EXPECT_EQ(first.height, pixelsHigh);
  ASSERT_NO_FATAL_FAILURE(ExpectShotWritesThePicture([&] { PressShotKey(); }, primaryInWhole, area))
      << session_->Log("gsd-media-keys.log");
  ASSERT_NO_FATAL_FAILURE(ExpectShotWritesThePicture([&] { CallShot(); }, primaryInWhole, area));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, MonitorsOnGnome,
    ::testing::Values(TwoMonitors{"RightHandPrimary", false, 0, 0, 1, 1920, 0, false},
                      TwoMonitors{"SideMonitorLeftOfThePrimary", false, 1280, 0, 1, 0, 0, true},
                      TwoMonitors{"ScaleTwoPrimaryBesideScaleOne", true, 1280, 0, 2, 0, 0, true}),
    [](const ::testing::TestParamInfo<TwoMonitors>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::e2e
