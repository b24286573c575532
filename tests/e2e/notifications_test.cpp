// Failures reach the user where a desktop shows them: the real binary on its own Xvfb and bus, with a real
// notification daemon (dunst) read back through dunstctl, and every Notify call on the bus recorded.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/e2e/kestrel_session.h"
#include "tests/e2e/notification_daemon.h"

namespace kestrel::e2e {
namespace {

constexpr char kSavePrefix[] = "kestrel: cannot save ";

// The body as a server that reads markup gets it: dunst says it does.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

class Notifications : public KestrelSession {
 protected:
  void StartDaemon() {
    ASSERT_TRUE(NotificationDaemon::Installed()) << "dunst, dunstctl, busctl or dbus-monitor is missing";
    daemon_ = std::make_unique<NotificationDaemon>(KestrelOptions(WorkDir() + "/unused.err").env, WorkDir());
  }

  // Waits until the daemon shows count notifications, closes them and returns its whole history.
  std::vector<Notice> CloseAndReadHistory(int count) {
    EXPECT_TRUE(PollUntil([&] { return daemon_->Displayed() == count; }, kUiWait))
        << "shown: " << daemon_->Displayed() << ", not " << count;
    EXPECT_TRUE(daemon_->CloseAll());
    return daemon_->History();
  }

  void TearDown() override {
    KestrelSession::TearDown();
    daemon_.reset();
  }

  std::unique_ptr<NotificationDaemon> daemon_;
};

// One failed shot: the stderr line and one notification, each with the path and the system's reason;
// characters that mean markup to the daemon arrive escaped.
TEST_F(Notifications, FailedShotShowsOneNotificationWithTheReason) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  const std::string missing = WorkDir() + "/gone & <missing>";
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(missing, "shot.bmp"));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  ASSERT_TRUE(PollUntil([&] { return !StderrLines(kSavePrefix).empty(); }, kFileWait)) << KestrelStderr();

  const std::string line = StderrLines(kSavePrefix).at(0);
  const std::string reason = ": No such file or directory";
  ASSERT_EQ(line.rfind(reason), line.size() - reason.size()) << line;
  const std::string path = line.substr(sizeof kSavePrefix - 1, line.size() - reason.size() - (sizeof kSavePrefix - 1));
  EXPECT_EQ(path.rfind(missing + "/shot - ", 0), 0u) << "the path is said once, then why: " << line;

  const std::vector<Notice> notices = CloseAndReadHistory(1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].appName, "kestrel");
  EXPECT_EQ(notices[0].summary, "kestrel");
  EXPECT_EQ(notices[0].body, Escaped("Cannot save " + path + reason));
}

// A held key with the delay box cleared: twenty failures, one notification that ends with their count.
// Once the user has closed it, the next failure gets a notification of its own, counted afresh.
TEST_F(Notifications, BurstOfFailuresIsOneNotificationWithTheCount) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(WorkDir() + "/missing", "shot.bmp"));
  ASSERT_NO_FATAL_FAILURE(Click(control::kDelayBox));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_NO_FATAL_FAILURE(Xdotool({"key", "--repeat", "20", "--delay", "5", "ctrl+alt+94"}));
  ASSERT_TRUE(PollUntil([&] { return StderrLines(kSavePrefix).size() == 20; }, kFileWait))
      << StderrLines(kSavePrefix).size() << " failures reported";
  // The last update is on the bus; the daemon's answer to the count below comes after it has taken it.
  ASSERT_TRUE(daemon_->WaitNotifyCarrying("20 shots could not be saved.", kUiWait));
  const std::vector<Notice> burst = CloseAndReadHistory(1);
  ASSERT_EQ(burst.size(), 1u);
  EXPECT_EQ(burst[0].body.rfind("Cannot save " + WorkDir() + "/missing/shot - ", 0), 0u) << burst[0].body;
  const std::string count = "No such file or directory\n20 shots could not be saved.";
  EXPECT_EQ(burst[0].body.substr(burst[0].body.size() - std::min(count.size(), burst[0].body.size())), count);
  EXPECT_LE(daemon_->NotifyCalls(), 20);

  ASSERT_NO_FATAL_FAILURE(PressShotKey());
  const std::vector<Notice> after = CloseAndReadHistory(1);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].body.find("shots could not be saved"), std::string::npos) << after[0].body;
}

// A second program holds the shot key: the box says what it always said, stderr and a notification say
// which key and why.
TEST_F(Notifications, KeyHeldByAnotherProgramIsNamed) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(X().TryGrabKey(CtrlAlt(), 94));
  SwitchOnExpectingFailure();
  ASSERT_FALSE(HasFailure());
  const auto lines = StderrLines("kestrel: cannot register ");
  ASSERT_EQ(lines.size(), 1u) << KestrelStderr();
  EXPECT_EQ(lines[0], "kestrel: cannot register the ScreenShot hot key Ctrl + Alt + <: another program holds it");
  const std::vector<Notice> notices = CloseAndReadHistory(1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].body, Escaped("Cannot register the ScreenShot hot key Ctrl + Alt + <: another program holds it"));
  X().UngrabKey(CtrlAlt(), 94);
}

// Without a notification server nothing waits for one: a burst of failures is reported on stderr at once.
TEST_F(Notifications, WithoutAServerFailuresStillReachStderr) {
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(WorkDir() + "/missing", "shot.bmp"));
  ASSERT_NO_FATAL_FAILURE(Click(control::kDelayBox));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  ASSERT_NO_FATAL_FAILURE(Xdotool({"key", "--repeat", "10", "--delay", "5", "ctrl+alt+94"}));
  EXPECT_TRUE(PollUntil([&] { return StderrLines(kSavePrefix).size() == 10; }, kFileWait))
      << StderrLines(kSavePrefix).size() << " failures reported";
  ASSERT_NO_FATAL_FAILURE(ExitThroughButton());
}

}  // namespace
}  // namespace kestrel::e2e
