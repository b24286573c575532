// Bursts of shots against the real kestrel on a 3840x2160 Xvfb that shows noise, which PNG packs slowly:
// every file shows the screen at its own press, the window answers the bus while a file is written, and
// presses beyond the shots in flight that their memory allows are refused in words. And the shot key held
// down, repeated by the X server itself, its presses counted apart from kestrel: each has its file at
// 1920x1080, and at 3840x2160 each has its file or its refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/image_checks.h"
#include "tests/e2e/kestrel_session.h"
#include "tests/support/key_press_record.h"
#include "tests/support/png_reader.h"

namespace kestrel::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr Rect kMarker{1200, 900, 240, 160};  // clear of kestrel's window

bool Inside(const Rect& r, int x, int y) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; }

std::vector<std::string> DbusSend(const std::string& interface, const std::string& method) {
  return {"dbus-send", "--session", "--print-reply", "--dest=org.example.kestrel", "/org/example/kestrel",
          interface + "." + method};
}

class ShotBurst : public KestrelSession {
 protected:
  void LaunchLarge() {
    screenWidth_ = 3840;
    screenHeight_ = 2160;
    background_ = [](int x, int y) {
      std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
      h ^= h >> 13;
      h *= 0x5bd1e995u;
      h ^= h >> 15;
      return Rgb{static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h >> 16)};
    };
    ASSERT_NO_FATAL_FAILURE(Launch(24));
    ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), "shot.png"));
  }
  // Whether anything, a write's hidden temporary file included, is in the shot folder.
  bool AnythingInShotDir() { return !std::filesystem::is_empty(ShotDir()); }
  // count presses of the shot key in one go, as fast as the X server takes them.
  void PressShotKeyTimes(int count) {
    std::vector<std::string> args{"key", "--delay", "0"};
    for (int i = 0; i < count; ++i) args.push_back("ctrl+alt+94");
    Xdotool(args);
  }
  // Holds the shot key down for time as a user does, the X server repeating it (after 250 ms, 25 times a
  // second): the presses of it that the server took, counted apart from kestrel. Ctrl and Alt go up
  // before the key does, so the last repeats may be of the key alone, which are no shots.
  std::size_t HoldShotKey(Ms time) {
    EXPECT_EQ(RunOnDisplay("xset r rate 250 25"), 0);
    test::KeyPressRecord record(Display());
    Xdotool({"keydown", "ctrl+alt+94"});
    std::this_thread::sleep_for(time);
    Xdotool({"keyup", "ctrl+alt+94"});
    record.Stop();
    return record.Presses(94, CtrlAlt());
  }
  std::vector<std::string> Refusals() { return StderrLines("kestrel: cannot save"); }
  // Waits until each of presses has ended, written or refused, and a little longer, so that a file or a
  // refusal too many would show.
  void WaitEveryPressEnded(std::size_t presses, Ms timeout) {
    ASSERT_TRUE(PollUntil([&] { return ShotFiles(ShotDir()).size() + Refusals().size() >= presses; }, timeout))
        << ShotFiles(ShotDir()).size() << " files, " << Refusals().size() << " refusals for " << presses
        << " presses; stderr:\n" << KestrelStderr();
    std::this_thread::sleep_for(Ms(500));
  }
  // At 3840x2160: each refusal names the shots in flight that hold the press back (sixteen frames of
  // 32 MiB, one fewer while the frame that readies the writers is out), and each file is whole.
  void ExpectRefusalsNameTheBoundAndFilesWhole() {
    const std::regex bound(": (15|16) shots are still being written$");
    for (const std::string& line : Refusals()) EXPECT_TRUE(std::regex_search(line, bound)) << line;
    for (const std::string& name : ShotFiles(ShotDir()))
      EXPECT_EQ(test::ReadPng(ShotDir() + "/" + name).height, 2160) << name;
  }
  // How long a bus call takes, from dbus-send's start to its answer.
  Ms TimeCall(const std::vector<std::string>& argv) {
    const auto start = Clock::now();
    EXPECT_EQ(RunOnBus(argv), 0) << argv.back();
    return std::chrono::duration_cast<Ms>(Clock::now() - start);
  }
};

// Six presses 120 ms apart with the box cleared, the marker changing colour before each: every file,
// in the order of its stamp, shows the colour of its own press.
TEST_F(ShotBurst, EveryFileShowsTheMarkerOfItsPress) {
  ASSERT_NO_FATAL_FAILURE(LaunchLarge());
  ASSERT_NO_FATAL_FAILURE(Click(control::kDelayBox));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  const std::uint32_t markers[] = {0xFF0000, 0x00FFFF, 0x00FF00, 0xFF00FF, 0x0000FF, 0xFFFF00};
  const auto start = Clock::now();
  for (std::size_t i = 0; i < std::size(markers); ++i) {
    X().Fill(kMarker.x, kMarker.y, kMarker.width, kMarker.height, markers[i]);
    ASSERT_NO_FATAL_FAILURE(PressShotKey());
    std::this_thread::sleep_until(start + Ms(120) * (i + 1));
  }
  ASSERT_TRUE(WaitShotCount(ShotDir(), std::size(markers), Ms(120000))) << KestrelStderr();
  const std::vector<std::string> files = ShotFiles(ShotDir());
  ASSERT_EQ(files.size(), std::size(markers));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const test::RgbImage image = test::ReadPng(ShotDir() + "/" + files[i]);
    ASSERT_EQ(image.width, 3840);
    EXPECT_EQ(image.At(kMarker.x + kMarker.width / 2, kMarker.y + kMarker.height / 2), markers[i])
        << files[i] << " (press " << i + 1 << ")";
  }
  EXPECT_TRUE(StderrLines("kestrel: cannot save").empty()) << KestrelStderr();
}

// While 3840x2160 PNGs are written (eight of them, pressed at once), the window carries out bus calls
// before the last file is in place, each within 100 ms of the bus's own round trip (a Ping, which
// kestrel's bus connection answers without the window).
TEST_F(ShotBurst, WindowAnswersTheBusWhileLargePngsAreWritten) {
  ASSERT_NO_FATAL_FAILURE(LaunchLarge());
  ASSERT_NO_FATAL_FAILURE(Click(control::kDelayBox));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  Ms ping = Ms::max();
  for (int i = 0; i < 3; ++i) ping = std::min(ping, TimeCall(DbusSend("org.freedesktop.DBus.Peer", "Ping")));
  ASSERT_NO_FATAL_FAILURE(PressShotKeyTimes(8));
  // Generous: the two busy cores also make the writers ready their buffers after switching ON.
  ASSERT_TRUE(PollUntil([&] { return AnythingInShotDir(); }, Ms(120000), Ms(5))) << "no write began";
  for (int i = 0; i < 2; ++i) {
    const Ms showHide = TimeCall(DbusSend("org.example.kestrel", "ShowHide"));
    const std::size_t written = ShotFiles(ShotDir()).size();
    if (i == 0 && written == 8) GTEST_SKIP() << "every file was written before a call could be made";
    EXPECT_LT(written, 8u) << "the call was answered only once every file was written";
    EXPECT_LT((showHide - ping).count(), 100) << "ShowHide " << showHide.count() << " ms, Ping " << ping.count() << " ms";
  }
  EXPECT_TRUE(WaitMainWindowViewable(true));
  EXPECT_TRUE(WaitShotCount(ShotDir(), 8, Ms(120000)));
}

// Twenty presses at once, while 3840x2160 PNGs take far longer to write than a press to capture: the
// shots taken are as many as their frames' memory holds (512 MiB: sixteen frames of 32 MiB, one fewer
// while the frame that readies the writers is out), more than the eight a count once allowed, and each
// press beyond them is named with the reason; the files taken are written whole.
TEST_F(ShotBurst, PressesBeyondTheShotsInFlightAreRefusedInWords) {
  constexpr int kPresses = 20;
  ASSERT_NO_FATAL_FAILURE(LaunchLarge());
  ASSERT_NO_FATAL_FAILURE(Click(control::kDelayBox));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_NO_FATAL_FAILURE(PressShotKeyTimes(kPresses));
  ASSERT_NO_FATAL_FAILURE(WaitEveryPressEnded(kPresses, Ms(240000)));
  const std::vector<std::string> files = ShotFiles(ShotDir());
  EXPECT_GE(Refusals().size(), 1u) << "every write ended before the last press; stderr:\n" << KestrelStderr();
  EXPECT_GT(files.size(), 8u) << KestrelStderr();
  EXPECT_EQ(files.size() + Refusals().size(), std::size_t{kPresses}) << KestrelStderr();
  ExpectRefusalsNameTheBoundAndFilesWhole();
}

// The shot key held down for 2 s at 1920x1080 with the box cleared, kestrel's window holding the focus
// as it does right after the clicks on it, while a corner of the screen counts up: every press the
// server took has its file, each the whole screen at its own moment (the count in the corner never goes
// back in the files' name order), and none is refused.
TEST_F(ShotBurst, HeldKeyWritesAFileForEveryPress) {
  constexpr Rect kCounter{1700, 900, 64, 64};  // clear of kestrel's window
  screenWidth_ = 1920;
  screenHeight_ = 1080;
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), "shot.png"));
  ASSERT_NO_FATAL_FAILURE(Click(control::kDelayBox));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  // The screen once the window has repainted its switch and fields. The window itself is left out below:
  // the key's grab takes its focus while the key is held, and it repaints.
  ScreenImage screen;
  ASSERT_TRUE(PollUntil([&] {
    ScreenImage now = X().CaptureScreen();
    const bool settled = now == screen;
    screen = std::move(now);
    return settled;
  }, kUiWait, Ms(200))) << "the screen did not settle";

  std::atomic<bool> holding{true};
  std::uint32_t painted = 0;
  std::thread counter([&] {
    while (holding) X().Fill(kCounter.x, kCounter.y, kCounter.width, kCounter.height, ++painted);
  });
  const std::size_t presses = HoldShotKey(Ms(2000));
  holding = false;
  counter.join();
  ASSERT_GT(presses, 8u) << "the X server hardly repeated the key";

  ASSERT_NO_FATAL_FAILURE(WaitEveryPressEnded(presses, Ms(120000)));
  EXPECT_TRUE(Refusals().empty()) << KestrelStderr();
  const std::vector<std::string> files = ShotFiles(ShotDir());
  EXPECT_EQ(files.size(), presses) << KestrelStderr();
  std::uint32_t last = 0;
  for (const std::string& name : files) {
    const test::RgbImage image = test::ReadPng(ShotDir() + "/" + name);
    ASSERT_EQ(image.width, 1920) << name;
    const std::uint32_t count = image.At(kCounter.x, kCounter.y);
    EXPECT_TRUE(SamePixels(image, screen.width, screen.height, [&](int x, int y) {
      if (Inside(kCounter, x, y)) return count;
      return Inside(kMainWindow, x, y) ? image.At(x, y) : screen.At(x, y);
    })) << name;
    EXPECT_LE(count, painted) << name;
    EXPECT_GE(count, last) << name << " shows an earlier moment than the file before it";
    last = count;
  }
}

// Held for 4 s at 3840x2160, where noise takes PNG far longer to pack than the key to repeat: the presses
// outrun the 512 MiB of frames in flight, and every press the server took is a file or a refusal that
// says why; the files are whole.
TEST_F(ShotBurst, HeldKeyBeyondTheShotsInFlightIsRefusedInWords) {
  ASSERT_NO_FATAL_FAILURE(LaunchLarge());
  ASSERT_NO_FATAL_FAILURE(Click(control::kDelayBox));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  const std::size_t presses = HoldShotKey(Ms(4000));
  ASSERT_GT(presses, 16u) << "the X server hardly repeated the key";

  ASSERT_NO_FATAL_FAILURE(WaitEveryPressEnded(presses, Ms(240000)));
  EXPECT_GE(Refusals().size(), 1u) << "every write ended before the next press; stderr:\n" << KestrelStderr();
  EXPECT_EQ(ShotFiles(ShotDir()).size() + Refusals().size(), presses) << KestrelStderr();
  ExpectRefusalsNameTheBoundAndFilesWhole();
}

}  // namespace
}  // namespace kestrel::e2e
