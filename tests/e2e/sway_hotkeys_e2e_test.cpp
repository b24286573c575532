// kestrel's hot keys on sway: bound through sway's socket at ON, pressed on a Wayland virtual keyboard
// (wtype) as on a real one, gone again at OFF and Exit; a key the user's configuration binds is refused
// and the user's binding left alone. The configuration file is never written. And the window hidden and
// shown by its key comes back where it was.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/image_checks.h"
#include "tests/e2e/sway_kestrel_session.h"
#include "tests/support/file_bytes.h"

namespace kestrel::e2e {
namespace {

constexpr int kWidth = 801, kHeight = 601;
constexpr char kShotKeys[] = "Ctrl+Alt+less";
constexpr char kShowHideKeys[] = "Ctrl+Alt+Shift+F12";

class SwayHotKeys : public KestrelOnSway {
 protected:
  void SetUp() override {
    KestrelOnSway::SetUp();
    if (IsSkipped()) return;
    if (system("command -v wtype >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "wtype is not installed (tools/install-deps.sh test installs it)";
  }

  void StartWith(const std::string& userConfig) {
    test::SwayOptions options;
    options.xwayland = true;
    options.resolution = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    options.config = userConfig;
    ASSERT_NO_FATAL_FAILURE(StartSession(options));
    config_ = test::ReadText(Session().ConfigPath());
    ASSERT_NO_FATAL_FAILURE(Show(MakePicture(kWidth, kHeight, 1), "HEADLESS-1"));
  }

  // Keys pressed on a virtual keyboard of the session, as a user's keyboard sends them.
  void PressShotKey() { Type("-M ctrl -M alt '<' -m alt -m ctrl"); }
  void PressShowHideKey() { Type("-M ctrl -M alt -M shift -k F12 -m shift -m alt -m ctrl"); }
  void Type(const std::string& args) {
    std::string errors;
    ASSERT_EQ(Session().Run("wtype " + args, nullptr, &errors), 0) << "wtype " << args << ": " << errors;
  }

  // Whether sway holds a binding of these keys: unbindsym finds it (and removes it) or does not.
  bool Bound(const std::string& keys) { return Session().SwayMsg("unbindsym " + keys) == 0; }

  bool ConfigUnchanged() { return test::ReadText(Session().ConfigPath()) == config_; }

  // The user edits the configuration and has sway read it again (what Mod+Shift+c does).
  void Reload(const std::string& addedLines = "") {
    if (!addedLines.empty()) std::ofstream(Session().ConfigPath(), std::ios::app) << addedLines;
    ASSERT_EQ(Session().SwayMsg("reload"), 0);
  }

  // Presses the shot key until it has written count files, as a user presses again a key that did
  // nothing; false when it has not within 5 s.
  bool ShotKeyWritesWithinFiveSeconds(std::size_t count) {
    return PollUntil(
        [&] {
          PressShotKey();
          return WaitShotCount(count, Ms(500));
        },
        Ms(5000));
  }

  // A file a command of sway's touched, in the session's files folder where sway runs them.
  bool WaitTouched(const std::string& name) {
    return PollUntil([&] { return std::filesystem::exists(Session().FilesDir() + "/" + name); }, kUiWait);
  }

  void ExitKestrel() {
    ASSERT_NO_FATAL_FAILURE(Click(control::kExit));
    const auto status = Kestrel().WaitExit(kUiWait);
    ASSERT_TRUE(status) << "kestrel did not end after Exit";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  }

  // The one line kestrel wrote on stderr about its shot key stopping.
  bool SaidShotKeyStopped(const std::string& why) {
    return PollUntil(
        [&] {
          return KestrelStderr() == "kestrel: the ScreenShot hot key Ctrl + Alt + < stopped working: " + why + "\n";
        },
        kUiWait);
  }

  std::string config_;
};

// ON binds both keys with nothing to edit and nothing to read: the shot key writes a file, the show/hide
// key hides and shows the window. OFF and Exit each leave neither key bound, and a press then writes
// nothing. The user's own binding and configuration file stay as they were.
TEST_F(SwayHotKeys, BoundAtOnWorkFromTheKeyboardAndGoAtOffAndExit) {
  ASSERT_NO_FATAL_FAILURE(StartWith("bindsym Mod4+Return exec true\n"));
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(SetSaveTo("shot.png"));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  std::this_thread::sleep_for(Ms(500));
  EXPECT_EQ(Windows().size(), 1u) << "a window besides the main window opened at ON";

  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  ASSERT_TRUE(WaitShotCount(1)) << "the shot key wrote no file; stderr:\n" << KestrelStderr();
  EXPECT_EQ(SniffFileKind(ShotDir() + "/" + ShotFiles()[0]), FileKind::Png);
  for (const bool visible : {false, true}) {
    ASSERT_NO_FATAL_FAILURE(PressShowHideKey());
    ASSERT_TRUE(WaitMainWindowVisible(visible)) << (visible ? "not shown again" : "not hidden");
  }

  ASSERT_NO_FATAL_FAILURE(SwitchOff());
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  std::this_thread::sleep_for(Ms(1000));
  EXPECT_EQ(ShotFiles().size(), 1u) << "a shot while OFF";
  EXPECT_FALSE(Bound(kShotKeys)) << "the shot key stayed bound after OFF";
  EXPECT_FALSE(Bound(kShowHideKeys)) << "the show/hide key stayed bound after OFF";

  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  ASSERT_TRUE(WaitShotCount(2)) << "the shot key wrote no file after ON again";
  ASSERT_NO_FATAL_FAILURE(ExitKestrel());
  EXPECT_FALSE(Bound(kShotKeys)) << "the shot key stayed bound after Exit";
  EXPECT_FALSE(Bound(kShowHideKeys)) << "the show/hide key stayed bound after Exit";

  EXPECT_TRUE(Bound("Mod4+Return")) << "the user's own binding is gone";
  EXPECT_TRUE(ConfigUnchanged());
  EXPECT_EQ(KestrelStderr(), "");
}

// A key the user's configuration binds (here through a variable, written in other words) is refused as an
// X server refuses a key another program holds: "Unable to register HotKeys", the switch stays OFF,
// stderr names the user's binding. The other key is not left bound, and the user's key still runs the
// user's command.
TEST_F(SwayHotKeys, KeyTheConfigurationBindsIsRefusedWithItsReason) {
  ASSERT_NO_FATAL_FAILURE(StartWith("set $hyper Control+Mod1\nbindsym $hyper+less exec touch mine\n"));
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(SetSaveTo("shot.png"));
  ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
  const std::optional<SwayWindow> box = WaitMessageBox();
  ASSERT_TRUE(box) << "no message box after switching ON";
  ASSERT_NO_FATAL_FAILURE(CloseMessageBox(*box));
  EXPECT_TRUE(PollUntil([&] { return FieldsEnabled(); }, kUiWait)) << "the switch did not stay OFF";
  const std::string err = KestrelStderr();
  EXPECT_NE(err.find("kestrel: cannot register the ScreenShot hot key "), std::string::npos) << err;
  EXPECT_NE(err.find(": sway's configuration binds it already (bindsym $hyper+less exec touch mine)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("Show/Hide"), std::string::npos) << err;
  EXPECT_FALSE(Bound(kShowHideKeys)) << "the show/hide key was left bound";

  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  // sway runs its commands in its own folder, the session's files.
  EXPECT_TRUE(PollUntil([&] { return std::filesystem::exists(Session().FilesDir() + "/mine"); }, kUiWait))
      << "the user's binding no longer runs";
  EXPECT_TRUE(ShotFiles().empty());
  EXPECT_TRUE(ConfigUnchanged());
}

// sway's reload drops every binding made at run time; kestrel binds its keys again at once: both keys still
// work, and OFF still removes them.
TEST_F(SwayHotKeys, KeysStillWorkAfterSwayReloadsItsConfiguration) {
  ASSERT_NO_FATAL_FAILURE(StartWith("bindsym Mod4+Return exec true\n"));
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(SetSaveTo("shot.png"));
  ASSERT_NO_FATAL_FAILURE(Click(control::kDelayBox));  // cleared: every press is taken
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  ASSERT_TRUE(WaitShotCount(1)) << "the shot key wrote no file; stderr:\n" << KestrelStderr();

  for (int reload = 1; reload <= 2; ++reload) {
    SCOPED_TRACE(reload);
    ASSERT_NO_FATAL_FAILURE(Reload());
    const std::size_t before = ShotFiles().size();
    ASSERT_TRUE(ShotKeyWritesWithinFiveSeconds(before + 1)) << "the shot key is dead; stderr:\n" << KestrelStderr();
    for (const bool visible : {false, true}) {
      ASSERT_NO_FATAL_FAILURE(PressShowHideKey());
      ASSERT_TRUE(WaitMainWindowVisible(visible)) << (visible ? "not shown again" : "not hidden");
    }
  }
  EXPECT_FALSE(FieldsEnabled()) << "the switch went OFF";

  ASSERT_NO_FATAL_FAILURE(SwitchOff());
  EXPECT_FALSE(Bound(kShotKeys)) << "the shot key stayed bound after OFF";
  EXPECT_FALSE(Bound(kShowHideKeys)) << "the show/hide key stayed bound after OFF";
  EXPECT_TRUE(Bound("Mod4+Return")) << "the user's own binding is gone";
  EXPECT_EQ(KestrelStderr(), "");
}

// The user's edited configuration now binds the shot key: at the reload kestrel refuses it as ON does, says
// which key and the user's line, and the switch goes OFF with the other key unbound. The key runs the
// user's command.
TEST_F(SwayHotKeys, ReloadedConfigurationThatBindsTheKeyTurnsTheSwitchOff) {
  ASSERT_NO_FATAL_FAILURE(StartWith(""));
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(SetSaveTo("shot.png"));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_NO_FATAL_FAILURE(Reload("bindsym Ctrl+Mod1+less exec touch mine\n"));
  EXPECT_TRUE(PollUntil([&] { return FieldsEnabled(); }, kUiWait)) << "the switch stayed ON with a dead key";
  EXPECT_TRUE(SaidShotKeyStopped(
      "sway reloaded its configuration, and sway's configuration binds it already (bindsym Ctrl+Mod1+less exec "
      "touch mine)"))
      << KestrelStderr();
  EXPECT_FALSE(Bound(kShowHideKeys)) << "the show/hide key was left bound";
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  EXPECT_TRUE(WaitTouched("mine")) << "the user's binding does not run";
  EXPECT_TRUE(ShotFiles().empty());
}

// Another program binds the shot key at run time, which replaces kestrel's binding without a word. At the
// next press kestrel sees the key run the other command: it says so and goes OFF, and neither OFF nor Exit
// removes that binding, which is not kestrel's.
TEST_F(SwayHotKeys, AnotherRunTimeBindingOfTheKeyIsLeftAloneAndTurnsTheSwitchOff) {
  ASSERT_NO_FATAL_FAILURE(StartWith(""));
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(SetSaveTo("shot.png"));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_EQ(Session().SwayMsg("bindsym Ctrl+Alt+less exec touch theirs"), 0);
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  EXPECT_TRUE(WaitTouched("theirs")) << "the other binding did not run";
  EXPECT_TRUE(PollUntil([&] { return FieldsEnabled(); }, kUiWait)) << "the switch stayed ON with a key not kestrel's";
  EXPECT_TRUE(SaidShotKeyStopped("another binding took it (bindsym Ctrl+Alt+less exec touch theirs)"))
      << KestrelStderr();
  EXPECT_FALSE(Bound(kShowHideKeys)) << "the show/hide key was left bound";

  ASSERT_NO_FATAL_FAILURE(ExitKestrel());
  std::filesystem::remove(Session().FilesDir() + "/theirs");
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  EXPECT_TRUE(WaitTouched("theirs")) << "kestrel's OFF or Exit removed the other program's binding";
  EXPECT_TRUE(ShotFiles().empty());
}

// Hidden and shown again by its key, the window is where the user had put it, not where sway puts a new
// window (the middle of the output).
TEST_F(SwayHotKeys, ShownAgainWhereItWasHidden) {
  ASSERT_NO_FATAL_FAILURE(StartWith(""));
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_EQ(Session().SwayMsg("[title=\"^kestrel V1$\"] move absolute position 37 53"), 0);
  std::optional<SwayWindow> placed;
  ASSERT_TRUE(PollUntil([&] { return (placed = MainWindow()) && placed->content.x < 100; }, kUiWait));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (const bool visible : {false, true}) {
      ASSERT_NO_FATAL_FAILURE(PressShowHideKey());
      ASSERT_TRUE(WaitMainWindowVisible(visible));
    }
    std::optional<SwayWindow> shown;
    EXPECT_TRUE(PollUntil(
        [&] {
          return (shown = MainWindow()) && shown->content.x == placed->content.x &&
                 shown->content.y == placed->content.y;
        },
        kUiWait))
        << "shown at " << (shown ? shown->content.x : -1) << "," << (shown ? shown->content.y : -1)
        << ", hidden at " << placed->content.x << "," << placed->content.y;
  }
}

// A second start brings the hidden first one up and ends, binding and removing nothing: the first one's
// keys stay bound and shoot.
TEST_F(SwayHotKeys, ASecondStartBringsTheFirstUpAndLeavesItsKeys) {
  ASSERT_NO_FATAL_FAILURE(StartWith(""));
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(SetSaveTo("shot.png"));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_NO_FATAL_FAILURE(PressShowHideKey());
  ASSERT_TRUE(WaitMainWindowVisible(false));
  std::string errors;
  EXPECT_EQ(RunAnother({}, &errors), 0) << errors;
  EXPECT_NE(errors.find("kestrel runs already"), std::string::npos) << errors;
  EXPECT_TRUE(WaitMainWindowVisible(true)) << "the first kestrel's window did not come up";
  std::this_thread::sleep_for(Ms(300));
  std::size_t mains = 0;
  for (const SwayWindow& w : Windows()) mains += w.name == kMainTitle;
  EXPECT_EQ(mains, 1u);
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  EXPECT_TRUE(WaitShotCount(1)) << "the first kestrel's key no longer shoots:\n" << KestrelStderr();
  EXPECT_TRUE(Kestrel().Running());
}

}  // namespace
}  // namespace kestrel::e2e
