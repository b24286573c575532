// The real kestrel under a real window manager (openbox on a private Xvfb): the manager frames every
// window, so the dialogs must be placed by their frames, which Qt learns only after a window's first
// opening. Driven with xdotool through the buttons' accelerators, so nothing depends on where the
// manager puts the main window.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <memory>
#include <optional>

#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_manager.h"
#include "tests/support/x_connection.h"
#include "tests/support/xvfb_server.h"

namespace kestrel::test {
namespace {

constexpr Ms kUiWait{15000};  // generous: the tests share two busy cores

class KestrelUnderWindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    SpawnOptions options;
    options.env = {{"DISPLAY", server_.Display()},
                   {"XDG_RUNTIME_DIR", server_.RuntimeDir()},
                   {"HOME", work_.Root().string()},
                   {"QT_QPA_PLATFORM", "xcb"},
                   {"DBUS_SESSION_BUS_ADDRESS", bus_.Address()}};
    options.stderrPath = work_.Path("kestrel.err");
    kestrel_ = std::make_unique<ChildProcess>(std::vector<std::string>{KESTREL_BINARY}, options);
  }
  void TearDown() override {
    kestrel_->Stop();
    if (HasFailure()) std::cerr << "kestrel's stderr:\n" << ReadText(work_.Path("kestrel.err"));
  }

  // The frame of the named window once the manager shows it and it has stayed put.
  std::optional<TopLevel> WaitFramed(const std::string& name) {
    std::optional<TopLevel> last, now;
    const bool settled = PollUntil(
        [&] {
          const xcb_window_t client = x_.ClientNamed(name);
          now = client ? x_.FrameOf(client) : std::nullopt;
          const bool same = now && last && now->viewable && now->id != client && now->x == last->x &&
                            now->y == last->y && now->width == last->width && now->height == last->height;
          last = now;
          return same;
        },
        kUiWait, Ms(100));
    return settled ? now : std::nullopt;
  }
  bool WaitClosed(const std::string& name) {
    return PollUntil(
        [&] {
          const xcb_window_t client = x_.ClientNamed(name);
          const std::optional<TopLevel> frame = client ? x_.FrameOf(client) : std::nullopt;
          return !frame || !frame->viewable;
        },
        kUiWait);
  }
  void Keys(const std::string& keys) {
    SpawnOptions options;
    options.env = {{"DISPLAY", server_.Display()}};
    ASSERT_EQ(RunCommand({"xdotool", "key", keys}, options, Ms(20000)), 0) << "xdotool key " << keys;
  }

  void Run(const std::vector<std::string>& argv) {
    SpawnOptions options;
    options.env = {{"DISPLAY", server_.Display()}, {"DBUS_SESSION_BUS_ADDRESS", bus_.Address()}};
    ASSERT_EQ(RunCommand(argv, options, Ms(20000)), 0) << argv[0] << " " << argv[1];
  }
  void ShowHide() {
    Run({"dbus-send", "--session", "--print-reply", "--dest=org.example.kestrel", "/org/example/kestrel",
         "org.example.kestrel.ShowHide"});
  }

  TempDir work_{"kestrel-wm-e2e", "/tmp"};
  XvfbServer server_{"645x483x24"};
  WindowManager manager_{server_.Display()};
  XConnection x_{server_.Display()};
  SessionBus bus_;
  std::unique_ptr<ChildProcess> kestrel_;
};

// Each dialog's very first opening puts its frame in the middle: About on the screen, Quality over the
// main window's frame. Then kestrel ends cleanly (under the sanitizers: with nothing leaked).
TEST_F(KestrelUnderWindowManager, DialogsOpenCentredTheFirstTimeAndExitIsClean) {
  const std::optional<TopLevel> main = WaitFramed("kestrel V1");
  ASSERT_TRUE(main) << "the main window was not framed and shown";
  // The manager gives the new window the keyboard; Alt+A presses About.
  ASSERT_NO_FATAL_FAILURE(Keys("alt+a"));
  const std::optional<TopLevel> about = WaitFramed("About");
  ASSERT_TRUE(about) << "About did not open";
  const TopLevel screen{0, "screen", true, 0, 0, x_.Width(), x_.Height()};
  EXPECT_TRUE(CentredOn(*about, screen)) << "About's frame at " << about->x << "," << about->y << " size "
                                         << about->width << "x" << about->height;
  // OK has the focus.
  ASSERT_NO_FATAL_FAILURE(Keys("Return"));
  ASSERT_TRUE(WaitClosed("About"));

  ASSERT_NO_FATAL_FAILURE(Keys("alt+q"));
  const std::optional<TopLevel> quality = WaitFramed("Quality Settings");
  ASSERT_TRUE(quality) << "Quality did not open";
  EXPECT_TRUE(CentredOn(*quality, *main)) << "Quality's frame at " << quality->x << "," << quality->y << " size "
                                          << quality->width << "x" << quality->height << ", the main window's at "
                                          << main->x << "," << main->y << " size " << main->width << "x"
                                          << main->height;
  ASSERT_NO_FATAL_FAILURE(Keys("alt+o"));
  ASSERT_TRUE(WaitClosed("Quality Settings"));
  ASSERT_NO_FATAL_FAILURE(Keys("alt+x"));
  const std::optional<int> status = kestrel_->WaitExit(kUiWait);
  ASSERT_TRUE(status) << "kestrel did not end after Exit";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

// Hidden and shown again by the show/hide action, the window's frame is where the user had moved it, not
// where the manager places a new window.
TEST_F(KestrelUnderWindowManager, ShownAgainWhereItWasHidden) {
  ASSERT_TRUE(WaitFramed("kestrel V1")) << "the main window was not framed and shown";
  const std::string client = std::to_string(x_.ClientNamed("kestrel V1"));
  // ON: the actions work only then.
  Run({"xdotool", "mousemove", "--window", client, "44", "36", "click", "1", "mousemove", "0", "0"});
  Run({"xdotool", "windowmove", client, "301", "157"});
  std::optional<TopLevel> moved;
  ASSERT_TRUE(PollUntil([&] { return (moved = WaitFramed("kestrel V1")) && moved->x > 250; }, kUiWait))
      << "the window did not move";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(ShowHide());
    ASSERT_TRUE(WaitClosed("kestrel V1")) << "not hidden (the switch may not have gone ON)";
    ASSERT_NO_FATAL_FAILURE(ShowHide());
    const std::optional<TopLevel> shown = WaitFramed("kestrel V1");
    ASSERT_TRUE(shown) << "not shown again";
    EXPECT_EQ(shown->x, moved->x);
    EXPECT_EQ(shown->y, moved->y);
  }
}

}  // namespace
}  // namespace kestrel::test
