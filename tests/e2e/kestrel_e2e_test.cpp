// kestrel as a user meets it: the real binary on a private Xvfb, driven with xdotool. Shot files are read back
// with decoders of their own and compared with the screen as the test's own connection reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/e2e/image_checks.h"
#include "tests/e2e/kestrel_session.h"
#include "tests/support/bmp_reader.h"
#include "tests/support/file_bytes.h"
#include "tests/support/jpeg_reader.h"
#include "tests/support/png_reader.h"

namespace kestrel::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using test::ReadBmp;
using test::ReadJpeg;
using test::ReadPng;

// A 5-6-5 screen pixel as a 16-bit BMP stores it: 5-5-5, green losing its lowest bit.
std::uint32_t To555(std::uint32_t p) { return ((p >> 11) & 31) << 10 | ((p >> 6) & 31) << 5 | (p & 31); }

std::uint32_t Packed(const Rgb& c) { return std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2]; }

struct FormatCase {
  int depth;
  const char* name;  // the Save-to file name
  FileKind kind;     // what the file must hold
};

std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << c.name << " at depth " << c.depth; }

class ShotFormatTest : public KestrelSession, public ::testing::WithParamInterface<FormatCase> {};

// The extension at switch-ON picks the format; the file holds the screen as it was at the press.
TEST_P(ShotFormatTest, ShotFileHoldsTheScreen) {
  const FormatCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Launch(c.depth));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), c.name));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  // Hidden, the window leaves nothing but the painted background on the screen.
  ASSERT_NO_FATAL_FAILURE(PressShowHideKey());
  ASSERT_TRUE(WaitMainWindowViewable(false)) << "the show/hide key did not hide the main window";
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  ASSERT_TRUE(WaitShotCount(ShotDir(), 1)) << "no shot file; stderr:\n" << KestrelStderr();
  const ScreenImage screen = X().CaptureScreen();

  const auto files = ShotFiles(ShotDir());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = c.name, dot = name.substr(name.find('.') + 1);
  EXPECT_TRUE(std::regex_match(files[0], std::regex(name.substr(0, name.find('.')) + R"( - \d{8}-\d{9}\.)" + dot)))
      << files[0];
  const std::string path = ShotDir() + "/" + files[0];
  ASSERT_EQ(SniffFileKind(path), c.kind) << files[0];

  switch (c.kind) {
    case FileKind::Bmp: {
      const test::BmpImage bmp = ReadBmp(path);
      if (c.depth == 16) {
        EXPECT_EQ(bmp.bitCount, 16);
        EXPECT_TRUE(SamePixels(bmp, screen.width, screen.height, [&](int x, int y) { return To555(screen.At(x, y)); }));
      } else {
        EXPECT_EQ(bmp.bitCount, 32);
        EXPECT_TRUE(SamePixels(bmp, screen.width, screen.height, [&](int x, int y) { return screen.At(x, y); }));
      }
      break;
    }
    case FileKind::Png:
      EXPECT_TRUE(SamePixels(ReadPng(path, test::PngLayout::kRgbOnly), screen.width, screen.height,
                             [&](int x, int y) { return Packed(screen.RgbAt(x, y)); }));
      break;
    case FileKind::Jpeg:
      EXPECT_TRUE(CloseTo(ReadJpeg(path), screen.width, screen.height,
                          [&](int x, int y) { return Packed(screen.RgbAt(x, y)); }));
      break;
    case FileKind::Unknown:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ShotFormatTest,
                         ::testing::Values(FormatCase{24, "shot.bmp", FileKind::Bmp},
                                           FormatCase{16, "shot.bmp", FileKind::Bmp},
                                           FormatCase{24, "shot.png", FileKind::Png},
                                           FormatCase{16, "shot.PNG", FileKind::Png},
                                           FormatCase{24, "shot.jpg", FileKind::Jpeg},
                                           FormatCase{24, "shot.gif", FileKind::Jpeg}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name + "_depth" + std::to_string(info.param.depth);
                         });

// Two RandR 1.5 monitors on one screen (as xrandr --setmonitor, tiled and split screens make them): the
// file is the monitor marked primary, cut from the root exactly, by the hot key and by the bus alike.
struct MonitorsCase {
  const char* name;
  const char* monitors;  // xrandr commands on the 645x483 screen
  Rect primary;
  bool byBus;  // the shot through the session bus, else the hot key
};

std::ostream& operator<<(std::ostream& os, const MonitorsCase& c) { return os << c.name; }

constexpr char kSideBySideRightPrimary[] =
    "xrandr --setmonitor L 322/85x483/128+0+0 screen && xrandr --setmonitor '*R' 323/85x483/128+322+0 none";
constexpr char kStackedLowerPrimary[] =
    "xrandr --setmonitor Top 645/170x200/53+0+0 screen && xrandr --setmonitor '*Low' 645/170x283/75+0+200 none";

class MonitorsTest : public KestrelSession, public ::testing::WithParamInterface<MonitorsCase> {};

TEST_P(MonitorsTest, FileIsThePrimaryMonitor) {
  const MonitorsCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_EQ(RunOnDisplay(std::string("(") + c.monitors + ") >/dev/null"), 0);
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), "shot.bmp"));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_NO_FATAL_FAILURE(PressShowHideKey());
  ASSERT_TRUE(WaitMainWindowViewable(false)) << "the show/hide key did not hide the main window";
  if (c.byBus)
    ASSERT_EQ(RunOnBus({"gapplication", "action", "org.example.kestrel", "shot"}), 0);
  else
    ASSERT_NO_FATAL_FAILURE(PressShotKey());
  ASSERT_TRUE(WaitShotCount(ShotDir(), 1)) << "no shot file; stderr:\n" << KestrelStderr();
  const ScreenImage primary = X().Capture(c.primary.x, c.primary.y, c.primary.width, c.primary.height);
  const test::BmpImage bmp = ReadBmp(ShotDir() + "/" + ShotFiles(ShotDir()).at(0));
  EXPECT_TRUE(SamePixels(bmp, primary.width, primary.height, [&](int x, int y) { return primary.At(x, y); }));
}

INSTANTIATE_TEST_SUITE_P(RandrMonitors, MonitorsTest,
                         ::testing::Values(MonitorsCase{"RightPrimaryByKey", kSideBySideRightPrimary, {322, 0, 323, 483}, false},
                                           MonitorsCase{"RightPrimaryByBus", kSideBySideRightPrimary, {322, 0, 323, 483}, true},
                                           MonitorsCase{"LowerPrimaryByKey", kStackedLowerPrimary, {0, 200, 645, 283}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

using KestrelE2E = KestrelSession;

// A failed switch-on shows the message box with "ON" on the switch, and leaves the switch "OFF", no key of
// kestrel's grabbed and every field usable.
TEST_F(KestrelE2E, BothFieldsOnOneCombinationCannotRegister) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_NO_FATAL_FAILURE(PressInto(control::kShotKey, "ctrl+alt+shift+F12"));
  const ScreenImage whileOpen = SwitchOnExpectingFailure();
  ASSERT_FALSE(HasFailure());
  EXPECT_NE(whileOpen, ControlPixels(control::kSwitch)) << "the switch did not show ON while the message was open";
  EXPECT_TRUE(PollUntil([&] { return SwitchShowsOff(); }, kUiWait)) << "the switch does not show OFF";
  EXPECT_TRUE(DefaultKeysFree()) << "a grab of kestrel's stayed after the failure";

  // Still OFF with its fields enabled: a new combination and one click make it work.
  ASSERT_NO_FATAL_FAILURE(PressInto(control::kShotKey, "ctrl+alt+94"));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), "shot.bmp"));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  EXPECT_TRUE(WaitShotCount(ShotDir(), 1));
}

TEST_F(KestrelE2E, KeyGrabbedByAnotherClientCannotRegister) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_TRUE(X().TryGrabKey(CtrlAlt(), 94));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), "shot.bmp"));
  SwitchOnExpectingFailure();
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(PollUntil([&] { return SwitchShowsOff(); }, kUiWait)) << "the switch does not show OFF";
  // Our own grab does not get in the way of this check: grabbing again what one holds succeeds.
  EXPECT_TRUE(DefaultKeysFree()) << "a grab of kestrel's stayed after the failure";
  X().UngrabKey(CtrlAlt(), 94);

  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  EXPECT_TRUE(WaitShotCount(ShotDir(), 1));
}

TEST_F(KestrelE2E, HotKeyFiresWhateverTheLockKeys) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), "shot.bmp"));
  ASSERT_NO_FATAL_FAILURE(Click(control::kDelayBox));  // cleared: every press is taken
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  // NumLock, then NumLock and CapsLock, then CapsLock alone.
  const std::uint16_t caps = XCB_MOD_MASK_LOCK, num = NumLock();
  const std::pair<const char*, std::uint16_t> steps[] = {
      {"Num_Lock", num}, {"Caps_Lock", static_cast<std::uint16_t>(num | caps)}, {"Num_Lock", caps}};
  std::size_t shots = 0;
  for (const auto& [toggle, locks] : steps) {
    SCOPED_TRACE(toggle);
    ASSERT_NO_FATAL_FAILURE(Xdotool({"key", toggle}));
    ASSERT_EQ(X().ModifierState() & (caps | num), locks);
    ASSERT_NO_FATAL_FAILURE(PressShotKey());
    ASSERT_TRUE(WaitShotCount(ShotDir(), ++shots)) << "the hot key did not fire";
  }
}

// With the box ticked, a press while the delay runs is ignored; one after it gives the next file.
TEST_F(KestrelE2E, DelayGateIgnoresPressesWithinTheDelay) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), "shot.bmp"));
  ASSERT_NO_FATAL_FAILURE(TypeInto(control::kDelay, "2000"));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  ASSERT_TRUE(WaitShotCount(ShotDir(), 1));
  const auto firstShot = Clock::now();  // the delay began before the file showed up

  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  // kestrel handles key presses in order: once the window is hidden, the second shot press has been handled.
  ASSERT_NO_FATAL_FAILURE(PressShowHideKey());
  ASSERT_TRUE(WaitMainWindowViewable(false));
  if (Clock::now() - firstShot > Ms(1800)) GTEST_SKIP() << "the machine was too slow to press within the delay";
  EXPECT_EQ(ShotFiles(ShotDir()).size(), 1u) << "a press within the delay was taken";
  ASSERT_NO_FATAL_FAILURE(PressShowHideKey());
  ASSERT_TRUE(WaitMainWindowViewable(true));

  std::this_thread::sleep_until(firstShot + Ms(2500));
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  EXPECT_TRUE(WaitShotCount(ShotDir(), 2)) << "a press after the delay was ignored";
}

TEST_F(KestrelE2E, ShowHideKeyHidesAndShowsTheMainWindow) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  const auto shown = MainWindow();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->x, kMainWindow.x);
  EXPECT_EQ(shown->y, kMainWindow.y);
  EXPECT_EQ(shown->width, kMainWindow.width);
  EXPECT_EQ(shown->height, kMainWindow.height);
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  for (bool viewable : {false, true, false, true}) {
    ASSERT_NO_FATAL_FAILURE(PressShowHideKey());
    ASSERT_TRUE(WaitMainWindowViewable(viewable)) << (viewable ? "not shown again" : "not hidden");
  }
  const auto again = MainWindow();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->x, kMainWindow.x);
  EXPECT_EQ(again->y, kMainWindow.y);
}

TEST_F(KestrelE2E, ExitWhileOnEndsCleanlyAndFreesTheKeys) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  EXPECT_FALSE(DefaultKeysFree()) << "kestrel is ON but holds no grab";
  ASSERT_NO_FATAL_FAILURE(ExitThroughButton());
  EXPECT_TRUE(DefaultKeysFree());
}

// The keyboard's layout changed while ON (setxkbmap de: Y and Z trade keys): the shot key follows its
// letter. The key now named Y writes the file, the one now named Z (where Y's grab was) writes nothing.
TEST_F(KestrelE2E, ShotKeyFollowsItsLetterToANewLayout) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_NO_FATAL_FAILURE(PressInto(control::kShotKey, "ctrl+alt+y"));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), "shot.bmp"));
  ASSERT_NO_FATAL_FAILURE(Click(control::kDelayBox));  // cleared: a press the gate held back would not show
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  const xcb_keycode_t y = X().Keycode('y'), z = X().Keycode('z');
  ASSERT_EQ(RunOnDisplay("setxkbmap de"), 0);
  ASSERT_EQ(X().Keycode('y'), z) << "setxkbmap de did not move Y";
  // kestrel lets go of the old key (now named Z) and grabs the one now named Y in one go; the presses
  // below tell whether it holds the new one. Only the old key is probed: a probe's own brief grab of the
  // new key would make kestrel's grab fail, as another program's does.
  EXPECT_TRUE(PollUntil(
      [&] {
        if (!X().TryGrabKey(CtrlAlt(), y)) return false;
        X().UngrabKey(CtrlAlt(), y);
        return true;
      },
      kUiWait))
      << "kestrel still holds the key now named Z";
  ASSERT_NO_FATAL_FAILURE(Xdotool({"key", "ctrl+alt+z"}));
  std::this_thread::sleep_for(Ms(1000));
  EXPECT_TRUE(ShotFiles(ShotDir()).empty()) << "the key now named Z shot";
  ASSERT_NO_FATAL_FAILURE(Xdotool({"key", "ctrl+alt+y"}));
  EXPECT_TRUE(WaitShotCount(ShotDir(), 1)) << "the key now named Y wrote no file; stderr:\n" << KestrelStderr();
  EXPECT_TRUE(X().TryGrabKey(CtrlAlt(), y)) << "the old grab stayed";
  EXPECT_EQ(KestrelStderr(), "");
}

// A layout without the shot key's letter (Russian): kestrel says which key stopped and why, on stderr, and
// the switch goes OFF with the other key let go; ON again on a layout that has the key works.
TEST_F(KestrelE2E, ShotKeyGoneFromANewLayoutTurnsTheSwitchOff) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_NO_FATAL_FAILURE(PressInto(control::kShotKey, "ctrl+alt+y"));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), "shot.bmp"));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_EQ(RunOnDisplay("setxkbmap ru"), 0);
  EXPECT_TRUE(PollUntil([&] { return SwitchShowsOff(); }, kUiWait)) << "the switch stayed ON with a dead key";
  EXPECT_EQ(StderrLines("kestrel: "),
            std::vector<std::string>{"kestrel: the ScreenShot hot key Ctrl + Alt + Y stopped working: the keyboard "
                                     "mapping changed, and the keyboard has no such key"});
  EXPECT_TRUE(DefaultKeysFree()) << "the show/hide key stayed grabbed after OFF";

  ASSERT_EQ(RunOnDisplay("setxkbmap us"), 0);
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_NO_FATAL_FAILURE(Xdotool({"key", "ctrl+alt+y"}));
  EXPECT_TRUE(WaitShotCount(ShotDir(), 1));
}

// A shot that cannot be saved says so once on stderr, leaves nothing behind, and the next good shot works.
TEST_F(KestrelE2E, SaveToMissingFolderReportsAndRecovers) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  const std::string missing = WorkDir() + "/missing";
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(missing, "shot.bmp"));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  ASSERT_TRUE(PollUntil([&] { return !StderrLines("kestrel: cannot save").empty(); }, kFileWait))
      << "no error line; stderr:\n" << KestrelStderr();
  const auto lines = StderrLines("kestrel: cannot save");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(missing + "/shot - "), std::string::npos) << lines[0];
  EXPECT_FALSE(std::filesystem::exists(missing));

  ASSERT_NO_FATAL_FAILURE(SwitchOff());
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), "shot.bmp"));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  ASSERT_TRUE(WaitShotCount(ShotDir(), 1));
  EXPECT_NO_THROW(ReadBmp(ShotDir() + "/" + ShotFiles(ShotDir())[0]));
  EXPECT_EQ(StderrLines("kestrel: cannot save").size(), 1u);
}

// A file-size limit smaller than the shot fails the shot with the system's reason; kestrel is not ended by
// the signal that such a write raises, and leaves no part of the file behind.
TEST_F(KestrelE2E, FileSizeLimitFailsTheShotAndKestrelRunsOn) {
  ASSERT_NO_FATAL_FAILURE(Launch(24, {"prlimit", "--fsize=65536", "--"}));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), "shot.bmp"));  // about 930 KB
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  ASSERT_TRUE(PollUntil([&] { return !StderrLines("kestrel: cannot save").empty() || !Kestrel().Running(); },
                        kFileWait));
  ASSERT_TRUE(Kestrel().Running()) << "kestrel ended; stderr:\n" << KestrelStderr();
  const auto lines = StderrLines("kestrel: cannot save");
  ASSERT_EQ(lines.size(), 1u);
  const std::string reason = ": File too large";
  EXPECT_EQ(lines[0].rfind(reason), lines[0].size() - reason.size()) << lines[0];
  EXPECT_TRUE(ShotFiles(ShotDir()).empty());
  EXPECT_TRUE(std::filesystem::is_empty(ShotDir())) << "a temporary file was left behind";
  ASSERT_NO_FATAL_FAILURE(ExitThroughButton());
}

}  // namespace
}  // namespace kestrel::e2e
