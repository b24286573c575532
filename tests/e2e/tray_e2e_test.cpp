// kestrel's tray icon, the real binary on its own Xvfb and bus with KDE's own StatusNotifierWatcher, the
// test as the tray host: the item follows the switch and each of its entries does its job.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/kestrel_session.h"
#include "tests/support/tray_watcher.h"

namespace kestrel::e2e {
namespace {

using test::TrayMenuEntry;

class Tray : public KestrelSession {
 protected:
  void SetUp() override {
    if (const std::string missing = test::TrayWatcher::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    beforeKestrel_ = [this] {
      const std::string bus = KestrelOptions("/dev/null").env.at("DBUS_SESSION_BUS_ADDRESS");
      watcher_ = std::make_unique<test::TrayWatcher>(bus, WorkDir() + "/home", WorkDir() + "/kded.log");
    };
  }
  void TearDown() override {
    KestrelSession::TearDown();
    watcher_.reset();
  }

  TrayMenuEntry Entry(const std::string& label) {
    for (const TrayMenuEntry& entry : watcher_->Menu(item_))
      if (entry.label == label) return entry;
    ADD_FAILURE() << "no menu entry \"" << label << "\"";
    return {};
  }
  void Click(const std::string& label) { watcher_->Click(item_, Entry(label).id); }
  bool WaitToolTip(const std::string& title) {
    return PollUntil([&] { return watcher_->ToolTipTitle(item_) == title; }, kUiWait);
  }

  std::unique_ptr<test::TrayWatcher> watcher_;
  std::string item_;
};

// The watcher and its host started after kestrel (a panel that comes up later in the login, or again
// after a crash): the icon shows then, and works.
class TrayLater : public Tray {
 protected:
  void SetUp() override {
    if (const std::string missing = test::TrayWatcher::Missing(); !missing.empty()) GTEST_SKIP() << missing;
  }
  void StartWatcher() {
    const std::string bus = KestrelOptions("/dev/null").env.at("DBUS_SESSION_BUS_ADDRESS");
    watcher_ = std::make_unique<test::TrayWatcher>(bus, WorkDir() + "/home", WorkDir() + "/kded.log");
  }
};

TEST_F(TrayLater, ATrayThatComesLaterGetsTheIcon) {
  kestrelArgs_ = {"--hidden"};
  launchShown_ = false;
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  // kestrel is up, its bus object offered, before any tray exists.
  ASSERT_TRUE(PollUntil([&] { return RunOnBus({"dbus-send", "--session", "--print-reply", "--dest=org.example.kestrel",
                                               "/org/example/kestrel", "org.freedesktop.DBus.Peer.Ping"}) == 0; },
                        kUiWait));
  std::this_thread::sleep_for(Ms(500));
  ASSERT_NO_FATAL_FAILURE(StartWatcher());
  ASSERT_TRUE(PollUntil([&] { return watcher_->Items().size() == 1; }, kUiWait))
      << "no item registered with the tray that came later; stderr:\n" << KestrelStderr();
  item_ = watcher_->Items()[0];
  EXPECT_EQ(watcher_->ToolTipTitle(item_), "kestrel: OFF");
  watcher_->Activate(item_);
  EXPECT_TRUE(WaitMainWindowViewable(true)) << "the late tray's icon did not bring the hidden window";
  ASSERT_NO_FATAL_FAILURE(Click("ON"));
  EXPECT_TRUE(WaitToolTip("kestrel: ON"));
}

TEST_F(Tray, ItemFollowsTheSwitchAndEachEntryDoesItsJob) {
  kestrelArgs_ = {"--no-delay", "--save-to", "{shots}/shot.bmp"};
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_TRUE(PollUntil([&] { return watcher_->Items().size() == 1; }, kUiWait)) << "no item registered";
  item_ = watcher_->Items()[0];

  EXPECT_EQ(watcher_->ToolTipTitle(item_), "kestrel: OFF");
  const std::vector<std::uint8_t> offPicture = watcher_->IconPixels(item_);
  ASSERT_FALSE(offPicture.empty());
  std::vector<std::string> labels;
  for (const TrayMenuEntry& entry : watcher_->Menu(item_)) labels.push_back(entry.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Show/Hide", "ON", "Take a shot", "", "Exit"}));
  EXPECT_FALSE(Entry("Take a shot").enabled) << "a shot offered while OFF";
  EXPECT_EQ(Entry("ON").toggleState, 0);

  // ON from the tray is the switch's ON: the window's fields go grey, the key shoots.
  ASSERT_NO_FATAL_FAILURE(Click("ON"));
  ASSERT_TRUE(WaitToolTip("kestrel: ON"));
  EXPECT_NE(watcher_->IconPixels(item_), offPicture) << "the picture does not tell ON from OFF";
  EXPECT_EQ(Entry("ON").toggleState, 1);
  ASSERT_TRUE(PollUntil([&] { return Entry("Take a shot").enabled; }, kUiWait));
  EXPECT_FALSE(SwitchShowsOff());
  ASSERT_NO_FATAL_FAILURE(Click("Take a shot"));
  EXPECT_TRUE(WaitShotCount(ShotDir(), 1)) << "Take a shot wrote nothing";
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  EXPECT_TRUE(WaitShotCount(ShotDir(), 2)) << "the key does not shoot after ON from the tray";

  // A click on the icon and Show/Hide both hide and show the window.
  watcher_->Activate(item_);
  EXPECT_TRUE(WaitMainWindowViewable(false)) << "activating the icon did not hide the window";
  watcher_->Activate(item_);
  EXPECT_TRUE(WaitMainWindowViewable(true)) << "activating the icon did not show the window";
  ASSERT_NO_FATAL_FAILURE(Click("Show/Hide"));
  EXPECT_TRUE(WaitMainWindowViewable(false));
  ASSERT_NO_FATAL_FAILURE(Click("Show/Hide"));
  EXPECT_TRUE(WaitMainWindowViewable(true));

  // OFF from the tray: the switch shows OFF, the picture is OFF's again, and a shot is no more offered.
  ASSERT_NO_FATAL_FAILURE(Click("ON"));
  ASSERT_TRUE(WaitToolTip("kestrel: OFF"));
  EXPECT_TRUE(PollUntil([&] { return SwitchShowsOff(); }, kUiWait));
  EXPECT_EQ(watcher_->IconPixels(item_), offPicture);
  EXPECT_FALSE(Entry("Take a shot").enabled);
  ASSERT_NO_FATAL_FAILURE(Click("Take a shot"));
  std::this_thread::sleep_for(Ms(500));
  EXPECT_EQ(ShotFiles(ShotDir()).size(), 2u) << "a shot while OFF";

  ASSERT_NO_FATAL_FAILURE(Click("Exit"));
  const auto status = Kestrel().WaitExit(kUiWait);
  ASSERT_TRUE(status) << "Exit in the tray did not end kestrel";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_TRUE(PollUntil([&] { return watcher_->Items().empty(); }, kUiWait)) << "the item stayed after Exit";
}

// --hidden with a tray: the icon is the way back to the window.
TEST_F(Tray, AHiddenStartIsFoundInTheTray) {
  kestrelArgs_ = {"--hidden"};
  launchShown_ = false;
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_TRUE(PollUntil([&] { return watcher_->Items().size() == 1; }, kUiWait)) << KestrelStderr();
  item_ = watcher_->Items()[0];
  EXPECT_FALSE(MainWindow().has_value());
  watcher_->Activate(item_);
  EXPECT_TRUE(WaitMainWindowViewable(true)) << "the tray did not bring the hidden window";
}

}  // namespace
}  // namespace kestrel::e2e
