// kestrel on a Wayland desktop: the real binary in a private headless sway with XWayland, switched ON with
// clicks through XWayland and shooting on calls over the session bus. Shot files are read back with the
// tests' own decoders and compared with grim's picture of the same moment.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/image_checks.h"
#include "tests/e2e/sway_kestrel_session.h"
#include "tests/support/held_process.h"
#include "tests/support/portal_session.h"

namespace kestrel::e2e {
namespace {

namespace fs = std::filesystem;

// Odd sizes: rows of 3-byte pixels need padding, and nothing lines up on a JPEG block by chance.
constexpr int kWidth = 1021, kHeight = 643;
constexpr char kFirst[] = "HEADLESS-1";
constexpr char kSecond[] = "HEADLESS-2";

std::string Size(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

test::SwayOptions WithXWayland(int width = kWidth, int height = kHeight) {
  test::SwayOptions options;
  options.xwayland = true;
  options.resolution = Size(width, height);
  return options;
}

// Every pixel of the file as grim saw the screen.
::testing::AssertionResult SamePixels(const RgbImage& file, const RgbImage& screen) {
  return e2e::SamePixels(file, screen.width, screen.height, [&](int x, int y) { return screen.At(x, y); });
}

::testing::AssertionResult CloseTo(const RgbImage& file, const RgbImage& screen) {
  return e2e::CloseTo(file, screen.width, screen.height, [&](int x, int y) { return screen.At(x, y); });
}

class KestrelOnSwayTest : public KestrelOnSway {
 protected:
  // kestrel started with its captures through portal (on sway with XWayland, the first output showing
  // picture 1), saving to shot.png with the delay box cleared, and switched ON.
  void SwitchOnCapturingThroughPortal(const test::PortalSession& portal) {
    ASSERT_NO_FATAL_FAILURE(Launch({{"KESTREL_CAPTURE", "portal"}, {"DBUS_SESSION_BUS_ADDRESS", portal.BusAddress()}}));
    ASSERT_NO_FATAL_FAILURE(SetSaveTo("shot.png"));
    ASSERT_NO_FATAL_FAILURE(Click(control::kDelayBox));
    ASSERT_NO_FATAL_FAILURE(SwitchOn());
  }

  struct Shot {
    std::string name;
    RgbImage file;
    RgbImage screen;  // grim's picture of the same output, the same before and after the shot
  };

  // Calls Shot on the bus and returns the new file beside grim's picture of output taken just before and
  // just after; a screen that changed in between (a repaint) is tried again.
  Shot ShootBesideGrim(const std::string& output) {
    Shot shot;
    for (int attempt = 0; attempt < 5; ++attempt) {
      // A call within the delay after the last shot (200 ms unless the test changed it) would be held back.
      std::this_thread::sleep_for(Ms(400));
      const std::size_t before = ShotFiles().size();
      const RgbImage screenBefore = Session().GrimImage(output);
      EXPECT_EQ(CallOnBus("Shot"), 0);
      if (!WaitShotCount(before + 1)) {
        ADD_FAILURE() << "no shot file; stderr:\n" << KestrelStderr();
        return shot;
      }
      const RgbImage screenAfter = Session().GrimImage(output);
      shot.name = ShotFiles().back();
      try {
        shot.file = ReadShotFile(ShotDir() + "/" + shot.name);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        return shot;
      }
      shot.screen = screenBefore;
      if (screenBefore == screenAfter) return shot;
      // The next shot must wait out the delay between shots.
      std::this_thread::sleep_for(Ms(300));
    }
    ADD_FAILURE() << "the screen kept changing around every shot";
    return shot;
  }
};

struct FormatCase {
  const char* name;  // the Save-to file name
  FileKind kind;
};

// What a lossy file is compared on: smooth ramps and flat bars (the X11 tests' background), which JPEG
// keeps close; the sharp picture's one-pixel checkers would only measure the codec.
RgbImage SmoothPicture(int width, int height) {
  RgbImage p{{}, width, height, false, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb c = BackgroundPattern(x, y, width, height);
      std::copy(c.begin(), c.end(), p.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * width + x) * 3);
    }
  return p;
}

std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << c.name; }

class ShotFormatOnSway : public KestrelOnSwayTest, public ::testing::WithParamInterface<FormatCase> {};

// The file holds the output as the compositor shows it: with kestrel's own window on it (an X window,
// which XWayland alone would give back black), then without it.
TEST_P(ShotFormatOnSway, FileHoldsTheOutputAsGrimSeesIt) {
  const FormatCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartSession(WithXWayland()));
  const RgbImage picture = c.kind == FileKind::Jpeg ? SmoothPicture(kWidth, kHeight) : MakePicture(kWidth, kHeight, 1);
  ASSERT_NO_FATAL_FAILURE(Show(picture, kFirst));
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(c.name));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());

  for (const bool windowShown : {true, false}) {
    SCOPED_TRACE(windowShown ? "window shown" : "window hidden");
    if (!windowShown) {
      ASSERT_EQ(CallOnBus("ShowHide"), 0);
      ASSERT_TRUE(WaitMainWindowVisible(false)) << "ShowHide did not hide the main window";
    }
    const Shot shot = ShootBesideGrim(kFirst);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(SniffFileKind(ShotDir() + "/" + shot.name), c.kind) << shot.name;
    if (windowShown)
      EXPECT_NE(shot.screen, picture) << "kestrel's window was not on the screen";
    else
      EXPECT_EQ(shot.screen, picture) << "the screen is not the picture: " << FirstDifference(shot.screen, picture);
    if (c.kind == FileKind::Jpeg)
      EXPECT_TRUE(CloseTo(shot.file, shot.screen));
    else
      EXPECT_TRUE(SamePixels(shot.file, shot.screen));
  }
  EXPECT_EQ(ShotFiles().size(), 2u);
  EXPECT_EQ(KestrelStderr().find("cannot save"), std::string::npos) << KestrelStderr();
}

INSTANTIATE_TEST_SUITE_P(Formats, ShotFormatOnSway,
                         ::testing::Values(FormatCase{"shot.png", FileKind::Png}, FormatCase{"shot.bmp", FileKind::Bmp},
                                           FormatCase{"shot.jpg", FileKind::Jpeg}),
                         [](const auto& info) { return std::string(Name(info.param.kind)); });

struct LayoutCase {
  const char* label;
  const char* firstTransform;  // sway's word for how HEADLESS-1 is turned
  int firstX;           // where HEADLESS-1 (kWidth x kHeight, turned) sits, y 0
  int secondX, secondY;  // where HEADLESS-2 sits
  int secondWidth, secondHeight;
  const char* expected;  // the output at (0,0)
};

std::ostream& operator<<(std::ostream& os, const LayoutCase& c) { return os << c.label; }

class LayoutOnSway : public KestrelOnSwayTest, public ::testing::WithParamInterface<LayoutCase> {};

// There is no primary output on Wayland: kestrel shoots the one at (0,0), at its own size and upright,
// whichever sway made first, wherever the others sit and however it is turned.
TEST_P(LayoutOnSway, FileHoldsTheOutputAtTheOrigin) {
  const LayoutCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartSession(WithXWayland()));
  ASSERT_EQ(Session().SwayMsg("create_output"), 0);
  ASSERT_EQ(Session().SwayMsg(std::string("output ") + kSecond + " resolution " + Size(c.secondWidth, c.secondHeight) +
                              " position " + std::to_string(c.secondX) + " " + std::to_string(c.secondY) +
                              "; output " + kFirst + " position " + std::to_string(c.firstX) + " 0 transform " +
                              c.firstTransform),
            0);
  const bool quarter = std::string(c.firstTransform).find("90") != std::string::npos ||
                       std::string(c.firstTransform).find("270") != std::string::npos;
  const RgbImage first = quarter ? MakePicture(kHeight, kWidth, 1) : MakePicture(kWidth, kHeight, 1), second = MakePicture(c.secondWidth, c.secondHeight, 2);
  ASSERT_NO_FATAL_FAILURE(Show(first, kFirst));
  ASSERT_NO_FATAL_FAILURE(Show(second, kSecond));
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(SetSaveTo("shot.bmp"));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_EQ(CallOnBus("ShowHide"), 0);
  ASSERT_TRUE(WaitMainWindowVisible(false));

  const Shot shot = ShootBesideGrim(c.expected);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(shot.screen, std::string(c.expected) == kFirst ? first : second) << "the outputs do not show the pictures";
  EXPECT_TRUE(SamePixels(shot.file, shot.screen));
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutOnSway,
                         ::testing::Values(LayoutCase{"SecondToTheRight", "normal", 0, kWidth, 0, 800, 600, kFirst},
                                           LayoutCase{"SecondBelowAndTaller", "normal", 0, 200, kHeight, 640, 900, kFirst},
                                           LayoutCase{"SecondAtTheOrigin", "normal", 800, 0, 0, 800, 600, kSecond},
                                           LayoutCase{"FirstTurnedToPortrait", "90", 0, kHeight, 0, 800, 600, kFirst},
                                           LayoutCase{"FirstUpsideDownAndMirrored", "flipped-180", 0, kWidth, 0, 800,
                                                      600, kFirst}),
                         [](const auto& info) { return std::string(info.param.label); });

using KestrelOnSwayE2E = KestrelOnSwayTest;

// A new output size between two shots: the next file has the new size and the new pixels, smaller and
// larger than the first.
TEST_F(KestrelOnSwayE2E, OutputResizedBetweenShots) {
  ASSERT_NO_FATAL_FAILURE(StartSession(WithXWayland()));
  ASSERT_NO_FATAL_FAILURE(Show(MakePicture(kWidth, kHeight, 1), kFirst));
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(SetSaveTo("shot.png"));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_EQ(CallOnBus("ShowHide"), 0);
  ASSERT_TRUE(WaitMainWindowVisible(false));

  const std::pair<int, int> sizes[] = {{kWidth, kHeight}, {800, 600}, {1280, 720}};
  int seed = 0;
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(Size(width, height));
    if (seed++ > 0) {
      ASSERT_EQ(Session().SwayMsg(std::string("output ") + kFirst + " resolution " + Size(width, height)), 0);
      ASSERT_NO_FATAL_FAILURE(Reshow(MakePicture(width, height, seed), kFirst));
    }
    const Shot shot = ShootBesideGrim(kFirst);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(shot.screen, MakePicture(width, height, seed));
    EXPECT_TRUE(SamePixels(shot.file, shot.screen));
  }
}

// Through the desktop's screenshot portal (GNOME's and KDE's way; here the wlroots portal backend inside
// sway): the file is kestrel's own PNG of the output as grim sees it, and the portal's picture is gone.
TEST_F(KestrelOnSwayE2E, PortalShotHoldsTheOutputAndLeavesNoPortalFile) {
  if (!test::PortalSession::Installed()) GTEST_SKIP() << "the portal packages are not installed";
  ASSERT_NO_FATAL_FAILURE(StartSession(WithXWayland()));
  ASSERT_NO_FATAL_FAILURE(Show(MakePicture(kWidth, kHeight, 1), kFirst));
  test::PortalSession portal(Session());
  // kestrel finds the portal on its session bus, and its own actions are called there too. No delay: a
  // call tried again is a shot too.
  ASSERT_NO_FATAL_FAILURE(SwitchOnCapturingThroughPortal(portal));
  ASSERT_EQ(CallOnBus("ShowHide"), 0);
  ASSERT_TRUE(WaitMainWindowVisible(false));

  for (int i = 0; i < 2; ++i) {
    const Shot shot = ShootBesideGrim(kFirst);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(SniffFileKind(ShotDir() + "/" + shot.name), FileKind::Png) << shot.name;
    EXPECT_TRUE(SamePixels(shot.file, shot.screen));
    EXPECT_FALSE(fs::exists(test::PortalSession::kPictureFile)) << "the portal's picture was left behind";
  }
  EXPECT_EQ(KestrelStderr().find("cannot save"), std::string::npos) << KestrelStderr();
}

// Exit lets a capture under way finish: a shot asked for just before Exit, whose portal answers late (its
// backend held stopped meanwhile), is still written, and kestrel ends once it is.
TEST_F(KestrelOnSwayE2E, ExitLetsAPortalCaptureUnderWayFinish) {
  if (!test::PortalSession::Installed()) GTEST_SKIP() << "the portal packages are not installed";
  ASSERT_NO_FATAL_FAILURE(StartSession(WithXWayland()));
  ASSERT_NO_FATAL_FAILURE(Show(MakePicture(kWidth, kHeight, 1), kFirst));
  test::PortalSession portal(Session());
  ASSERT_NO_FATAL_FAILURE(SwitchOnCapturingThroughPortal(portal));  // no delay: the second call is a shot at once
  ASSERT_EQ(CallOnBus("Shot"), 0);
  ASSERT_TRUE(WaitShotCount(1)) << "the portal wrote no first shot";

  const pid_t backend = portal.WlrBackendPid();
  ASSERT_EQ(kill(backend, SIGSTOP), 0);
  struct Continue {
    pid_t pid;
    ~Continue() { kill(pid, SIGCONT); }
  } resume{backend};
  ASSERT_EQ(CallOnBus("Shot"), 0);
  std::this_thread::sleep_for(Ms(300));  // the request is on its way to the held backend
  ASSERT_NO_FATAL_FAILURE(Click(control::kExit));
  std::this_thread::sleep_for(Ms(1000));
  EXPECT_TRUE(Kestrel().Running()) << "kestrel ended with a capture under way";
  ASSERT_EQ(kill(backend, SIGCONT), 0);
  const auto status = Kestrel().WaitExit(kUiWait);
  ASSERT_TRUE(status) << "kestrel did not end after the capture";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_TRUE(WaitShotCount(2)) << "the shot asked for before Exit was not written";
  EXPECT_EQ(KestrelStderr().find("cannot save"), std::string::npos) << KestrelStderr();
}

// While the desktop's portal is slow to open the capture (its frontend held stopped), the window is
// kestrel's: the bus's calls are carried out within 100 ms of the bus's own round trip (a Ping, which
// kestrel's bus connection answers without the window), the switch waits ON with the fields held, and a
// click on it gives the opening up. Once the portal answers, the ON waiting opens the capture and shoots.
TEST_F(KestrelOnSwayE2E, TheWindowAnswersWhileThePortalIsSlowToOpenTheCapture) {
  if (!test::PortalSession::Installed()) GTEST_SKIP() << "the portal packages are not installed";
  ASSERT_NO_FATAL_FAILURE(StartSession(WithXWayland()));
  ASSERT_NO_FATAL_FAILURE(Show(MakePicture(kWidth, kHeight, 1), kFirst));
  test::PortalSession portal(Session());
  ASSERT_NO_FATAL_FAILURE(Launch({{"KESTREL_CAPTURE", "portal"}, {"DBUS_SESSION_BUS_ADDRESS", portal.BusAddress()}}));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo("shot.png"));
  ASSERT_NO_FATAL_FAILURE(Click(control::kDelayBox));
  auto timeCall = [&](const std::string& method, const std::string& interface) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CallOnBus(method, interface), 0) << interface << "." << method;
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
  };
  Ms ping = Ms::max();
  for (int i = 0; i < 3; ++i) ping = std::min(ping, timeCall("Ping", "org.freedesktop.DBus.Peer"));
  {
    test::HeldProcess frontend(portal.FrontendPid());
    ASSERT_TRUE(frontend.Held());
    ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
    for (int i = 0; i < 3; ++i) {
      const Ms shot = timeCall("Shot", "org.example.kestrel");
      EXPECT_LT((shot - ping).count(), 100) << "Shot " << shot.count() << " ms, Ping " << ping.count() << " ms";
    }
    ASSERT_TRUE(PollUntil([&] { return !FieldsEnabled(); }, Ms(2000))) << "the switch did not wait ON";
    // A click on the switch gives the opening up; ON again waits anew.
    ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
    EXPECT_TRUE(PollUntil([&] { return FieldsEnabled(); }, Ms(2000))) << "the switch did not go back OFF";
    ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
    ASSERT_TRUE(PollUntil([&] { return !FieldsEnabled(); }, kUiWait)) << "the switch did not wait ON again";
    EXPECT_TRUE(ShotFiles().empty()) << "a shot was taken before ON was whole";
  }
  // The portal answers: ON is whole, and a Shot writes the output. The calls wait for ON's readying
  // capture first: the wlroots backend writes every picture to the same file, so two at once would clash.
  std::this_thread::sleep_for(Ms(1500));
  ASSERT_TRUE(PollUntil([&] { return CallOnBus("Shot") == 0 && WaitShotCount(1, Ms(500)); }, kUiWait, Ms(1000)))
      << "no shot once the portal answered; stderr:\n" << KestrelStderr();
  EXPECT_EQ(ShotFiles().size(), 1u);
  EXPECT_EQ(KestrelStderr().find("no way to capture"), std::string::npos) << KestrelStderr();
}

// Forced onto the X server, which is XWayland here, kestrel refuses to switch ON with a message box, instead
// of writing black files: the switch stays OFF and a shot call writes nothing.
TEST_F(KestrelOnSwayE2E, X11CaptureOnXWaylandRefusesWithAMessage) {
  ASSERT_NO_FATAL_FAILURE(StartSession(WithXWayland()));
  ASSERT_NO_FATAL_FAILURE(Show(MakePicture(kWidth, kHeight, 1), kFirst));
  ASSERT_NO_FATAL_FAILURE(Launch({{"KESTREL_CAPTURE", "x11"}}));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo("shot.bmp"));
  const RgbImage enabledFields = ControlPixels(control::kShowHideKey);

  ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
  const std::optional<SwayWindow> box = WaitMessageBox();
  ASSERT_TRUE(box) << "no message box after switching ON";
  // The box's text cannot be read back here (XWayland's windows read back black, and Qt offers no copy
  // of it on Linux): what the box leads to is checked instead, and the same words on stderr.
  ASSERT_NO_FATAL_FAILURE(CloseMessageBox(*box));
  // Still OFF: the fields are as usable as before, and a shot call writes nothing.
  EXPECT_TRUE(PollUntil([&] { return ControlPixels(control::kShowHideKey) == enabledFields; }, kUiWait))
      << "the hot-key fields were left disabled";
  EXPECT_EQ(CallOnBus("Shot"), 0);
  std::this_thread::sleep_for(Ms(500));
  EXPECT_TRUE(ShotFiles().empty()) << ShotFiles().front();
  EXPECT_TRUE(Kestrel().Running());
  // What the box said is said on stderr too, once: no way to capture, and why.
  EXPECT_EQ(KestrelStderr(),
            "kestrel: This desktop offers kestrel no way to capture the screen: the X server is XWayland, whose "
            "screen reads back black, and the Wayland compositor offers kestrel no screen copies.\n");
}

// The window's whole life on the Wayland desktop: the dialogs open and close, ShowHide hides and shows,
// Exit ends the program cleanly.
TEST_F(KestrelOnSwayE2E, DialogsShowHideAndExit) {
  ASSERT_NO_FATAL_FAILURE(StartSession(WithXWayland()));
  ASSERT_NO_FATAL_FAILURE(Show(MakePicture(kWidth, kHeight, 1), kFirst));
  ASSERT_NO_FATAL_FAILURE(Launch());

  struct Dialog {
    Rect opener;  // on the main window
    const char* title;
    int width, height;
    Rect closer;  // on the dialog
  };
  const Dialog dialogs[] = {{{88, 40, 75, 25}, "About", 177, 142, {51, 112, 75, 25}},
                            {{88, 151, 41, 17}, "Quality Settings", 171, 103, {88, 72, 75, 25}}};
  for (const Dialog& d : dialogs) {
    SCOPED_TRACE(d.title);
    ASSERT_NO_FATAL_FAILURE(Click(d.opener));
    std::optional<SwayWindow> dialog;
    ASSERT_TRUE(PollUntil([&] { return (dialog = VisibleWindow(d.title)).has_value(); }, kUiWait))
        << "the dialog did not open";
    EXPECT_EQ(dialog->content.width, d.width);
    EXPECT_EQ(dialog->content.height, d.height);
    // Painted before it is clicked.
    RgbImage last;
    ASSERT_TRUE(PollUntil(
        [&] {
          RgbImage now = ScreenArea(dialog->content);
          const bool settled = now == last;
          last = std::move(now);
          return settled;
        },
        kUiWait, Ms(100)));
    ASSERT_NO_FATAL_FAILURE(Click(d.closer, dialog));
    ASSERT_TRUE(PollUntil([&] { return !VisibleWindow(d.title).has_value(); }, kUiWait))
        << "the dialog did not close";
    EXPECT_TRUE(MainWindow().has_value());
  }

  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  for (const bool visible : {false, true}) {
    ASSERT_EQ(CallOnBus("ShowHide"), 0);
    ASSERT_TRUE(WaitMainWindowVisible(visible)) << (visible ? "not shown again" : "not hidden");
  }
  // Painted again before Exit is clicked.
  std::this_thread::sleep_for(Ms(300));
  ASSERT_NO_FATAL_FAILURE(Click(control::kExit));
  const auto status = Kestrel().WaitExit(kUiWait);
  ASSERT_TRUE(status) << "kestrel did not end after Exit";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_TRUE(PollUntil([&] { return !MainWindow().has_value(); }, kUiWait));
}

// Without XWayland kestrel cannot run (its hot keys and hot-key fields need X): it ends at once with one
// line that says what is missing, and never shows a window that could not switch ON.
TEST_F(KestrelOnSwayE2E, WithoutXWaylandEndsWithOneLineSayingWhy) {
  test::SwayOptions options;
  options.resolution = Size(kWidth, kHeight);
  ASSERT_NO_FATAL_FAILURE(StartSession(options));
  // DISPLAY unset, and left over from elsewhere naming a server that is not there.
  for (const char* display : {"", ":4093"}) {
    SCOPED_TRACE(std::string("DISPLAY=") + display);
    ASSERT_NO_FATAL_FAILURE(Start({{"DISPLAY", display}}));
    const auto status = Kestrel().WaitExit(kUiWait);
    ASSERT_TRUE(status) << "kestrel did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
    const std::string err = KestrelStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("kestrel: ", 0), 0u) << err;
    EXPECT_NE(err.find("XWayland"), std::string::npos) << err;
    EXPECT_TRUE(Windows().empty());
  }
}

// Shots called one after the other, the picture on the output changing before each: every file, in the
// order of its stamp, holds the picture shown at its call, while the earlier ones are still written.
TEST_F(KestrelOnSwayTest, EachShotOfABurstHoldsThePictureAtItsCall) {
  ASSERT_NO_FATAL_FAILURE(StartSession(WithXWayland()));
  ASSERT_NO_FATAL_FAILURE(Show(MakePicture(kWidth, kHeight, 20), kFirst));
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(SetSaveTo("shot.png"));
  ASSERT_NO_FATAL_FAILURE(Click(control::kDelayBox));  // no delay: every call is a shot
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_EQ(CallOnBus("ShowHide"), 0);
  ASSERT_TRUE(WaitMainWindowVisible(false));
  std::vector<RgbImage> pictures;
  for (int seed = 21; seed < 25; ++seed) {
    pictures.push_back(MakePicture(kWidth, kHeight, seed));
    ASSERT_NO_FATAL_FAILURE(Reshow(pictures.back(), kFirst));
    ASSERT_EQ(CallOnBus("Shot"), 0);
  }
  ASSERT_TRUE(WaitShotCount(pictures.size())) << KestrelStderr();
  const std::vector<std::string> files = ShotFiles();
  ASSERT_EQ(files.size(), pictures.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_TRUE(SamePixels(ReadShotFile(ShotDir() + "/" + files[i]), pictures[i])) << files[i] << ", call " << i + 1;
}

}  // namespace
}  // namespace kestrel::e2e
