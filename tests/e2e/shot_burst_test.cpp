// Bursts of shots against the real kestrel on a 3840x2160 Xvfb that shows noise, which PNG packs slowly:
// every file shows the screen at its own press, the window answers the bus while a file is written, and
// presses beyond the shots in flight that their memory allows are refused in words.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/kestrel_session.h"
#include "tests/support/png_reader.h"

namespace kestrel::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr Rect kMarker{1200, 900, 240, 160};  // clear of kestrel's window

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
  auto refused = [&] { return StderrLines("kestrel: cannot save"); };
  // Every press has ended: written, or refused.
  ASSERT_TRUE(PollUntil([&] { return ShotFiles(ShotDir()).size() + refused().size() >= kPresses; }, Ms(240000)))
      << KestrelStderr();
  std::this_thread::sleep_for(Ms(500));
  const std::vector<std::string> files = ShotFiles(ShotDir());
  EXPECT_GE(refused().size(), 1u) << "every write ended before the last press; stderr:\n" << KestrelStderr();
  EXPECT_GT(files.size(), 8u) << KestrelStderr();
  EXPECT_EQ(files.size() + refused().size(), std::size_t{kPresses}) << KestrelStderr();
  const std::regex bound(": (15|16) shots are still being written$");
  for (const std::string& line : refused()) EXPECT_TRUE(std::regex_search(line, bound)) << line;
  for (const std::string& name : files) EXPECT_EQ(test::ReadPng(ShotDir() + "/" + name).height, 2160) << name;
}

}  // namespace
}  // namespace kestrel::e2e
