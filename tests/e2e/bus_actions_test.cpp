// kestrel's actions on the session bus, called as a desktop's key binding or a script would call them:
// `gapplication action` (org.freedesktop.Application) and `dbus-send` (the plain methods), against the
// real binary on its own Xvfb and its own bus.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/kestrel_session.h"
#include "tests/support/bmp_reader.h"
#include "tests/support/file_bytes.h"

namespace kestrel::e2e {
namespace {

constexpr char kAppId[] = "org.example.kestrel";

std::vector<std::string> GapplicationAction(const std::string& action) {
  return {"gapplication", "action", kAppId, action};
}

std::vector<std::string> DbusSend(const std::string& method) {
  return {"dbus-send", "--session", "--print-reply", "--dest=" + std::string(kAppId), "/org/example/kestrel",
          std::string(kAppId) + "." + method};
}

class BusActions : public KestrelSession {};

// Both ways of calling "shot" give one file each, the same as the hot key's: a whole image of the screen.
TEST_F(BusActions, ShotThroughGapplicationAndDbusSendWritesOneFileEach) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), "shot.bmp"));
  ASSERT_NO_FATAL_FAILURE(Click(control::kDelayBox));  // no delay: every call is a shot
  ASSERT_NO_FATAL_FAILURE(SwitchOn());

  ASSERT_EQ(RunOnBus(GapplicationAction("shot")), 0);
  ASSERT_TRUE(WaitShotCount(ShotDir(), 1)) << "gapplication action shot wrote no file";
  ASSERT_EQ(RunOnBus(DbusSend("Shot")), 0);
  ASSERT_TRUE(WaitShotCount(ShotDir(), 2)) << "dbus-send Shot wrote no file";
  std::this_thread::sleep_for(Ms(300));
  const auto files = ShotFiles(ShotDir());
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& name : files) {
    const test::BmpImage image = test::ReadBmp(ShotDir() + "/" + name);
    ASSERT_EQ(image.problem, "") << name;
    EXPECT_EQ(image.width, kScreenWidth);
    EXPECT_EQ(image.height, kScreenHeight);
  }
}

// The switch rules the bus as it rules the keys: OFF, neither action does anything, and the call is
// still answered (a key binding must not hang).
TEST_F(BusActions, NothingHappensWhileOff) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), "shot.bmp"));
  ASSERT_EQ(RunOnBus(GapplicationAction("shot")), 0);
  ASSERT_EQ(RunOnBus(DbusSend("ShowHide")), 0);
  std::this_thread::sleep_for(Ms(500));
  EXPECT_TRUE(ShotFiles(ShotDir()).empty());
  EXPECT_TRUE(WaitMainWindowViewable(true));
}

// The delay gate holds for the bus: a second call within the delay is ignored.
TEST_F(BusActions, DelayGateHoldsForTheBus) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), "shot.bmp"));
  ASSERT_NO_FATAL_FAILURE(TypeInto(control::kDelay, "5000"));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_EQ(RunOnBus(DbusSend("Shot")), 0);
  ASSERT_TRUE(WaitShotCount(ShotDir(), 1));
  const auto firstShot = std::chrono::steady_clock::now();
  // --print-reply waits for the answer, so the second call has been handled when it returns.
  ASSERT_EQ(RunOnBus(DbusSend("Shot")), 0);
  if (std::chrono::steady_clock::now() - firstShot > Ms(4000))
    GTEST_SKIP() << "the machine was too slow to call within the delay";
  EXPECT_EQ(ShotFiles(ShotDir()).size(), 1u) << "a call within the delay was taken";
}

TEST_F(BusActions, ShowHideHidesAndShowsTheMainWindow) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  const std::vector<std::vector<std::string>> calls = {GapplicationAction("show-hide"), DbusSend("ShowHide"),
                                                      DbusSend("ShowHide"), GapplicationAction("show-hide")};
  bool viewable = true;
  for (const auto& call : calls) {
    ASSERT_EQ(RunOnBus(call), 0) << call[0];
    viewable = !viewable;
    ASSERT_TRUE(WaitMainWindowViewable(viewable)) << call[0] << (viewable ? ": not shown again" : ": not hidden");
  }
}

// An action kestrel does not have is refused with an error, and changes nothing.
TEST_F(BusActions, UnknownActionIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), "shot.bmp"));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  EXPECT_NE(RunOnBus(GapplicationAction("screenshot")), 0);
  std::this_thread::sleep_for(Ms(300));
  EXPECT_TRUE(ShotFiles(ShotDir()).empty());
  EXPECT_TRUE(WaitMainWindowViewable(true));
}

// A bus Shot while "Unable to register HotKeys" is up (the shot key held by another X client) takes no
// shot and cannot end kestrel, whether an earlier ON (in another format) left its settings behind or no ON
// ever succeeded; the fields stay usable meanwhile, and once the key is free an ON writes in its own format.
class RefusalBox : public BusActions, public testing::WithParamInterface<bool> {};

TEST_P(RefusalBox, BusShotTakesNoShot) {
  const bool earlierOn = GetParam();
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  std::size_t files = 0;
  if (earlierOn) {
    ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), "earlier.bmp"));
    ASSERT_NO_FATAL_FAILURE(SwitchOn());
    ASSERT_NO_FATAL_FAILURE(PressShotKey());
    ASSERT_TRUE(WaitShotCount(ShotDir(), ++files));
    ASSERT_NO_FATAL_FAILURE(SwitchOff());
  }
  ASSERT_TRUE(X().TryGrabKey(CtrlAlt(), 94));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), "shot.png"));
  SwitchOnExpectingFailure([&] {
    EXPECT_EQ(RunOnBus(GapplicationAction("shot")), 0);
    EXPECT_EQ(RunOnBus(DbusSend("Shot")), 0);
    std::this_thread::sleep_for(Ms(500));
    EXPECT_TRUE(Kestrel().Running()) << "a bus Shot during the box ended kestrel";
    EXPECT_TRUE(FieldsEnabled()) << "the fields are greyed out while the box is up";
  });
  ASSERT_TRUE(Kestrel().Running()) << KestrelStderr();
  EXPECT_TRUE(PollUntil([&] { return SwitchShowsOff(); }, kUiWait)) << "the switch does not show OFF";
  std::this_thread::sleep_for(Ms(300));
  EXPECT_EQ(ShotFiles(ShotDir()).size(), files) << "a bus Shot during the box wrote a file";
  X().UngrabKey(CtrlAlt(), 94);

  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  ASSERT_TRUE(WaitShotCount(ShotDir(), ++files));
  for (const std::string& name : ShotFiles(ShotDir())) {
    if (name.rfind("shot", 0) != 0) continue;
    const test::Bytes bytes = test::ReadAll(ShotDir() + "/" + name);
    EXPECT_TRUE(bytes.size() > 4 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G')
        << name << " is not a PNG";
  }
}

INSTANTIATE_TEST_SUITE_P(BusActions, RefusalBox, testing::Bool(),
                         [](const auto& info) { return info.param ? "AfterAnOnInAnotherFormat" : "NoOnBefore"; });

}  // namespace
}  // namespace kestrel::e2e
