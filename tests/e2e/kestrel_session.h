// KestrelSession: one run of the real kestrel binary on a private Xvfb, driven with xdotool as a user would.
// Every wait is a bounded poll; a hang fails the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_connection.h"
#include "tests/support/xvfb_server.h"

namespace kestrel::e2e {

using test::ChildProcess;
using test::Ms;
using test::PollUntil;
using test::Rgb;
using test::RunCommand;
using test::ScreenImage;
using test::SpawnOptions;
using test::TopLevel;
using test::XConnection;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The main window's controls, in client coordinates.
namespace control {
constexpr Rect kSwitch{8, 8, 73, 57};
constexpr Rect kExit{88, 8, 75, 25};
constexpr Rect kShotKey{8, 88, 153, 19};
constexpr Rect kShowHideKey{8, 128, 153, 19};
constexpr Rect kSaveTo{8, 168, 153, 21};
constexpr Rect kDelayBox{8, 192, 161, 17};
constexpr Rect kDelay{8, 216, 65, 22};
}  // namespace control

constexpr Rect kMainWindow{192, 130, 169, 246};  // where kestrel puts its client area, on the root window
constexpr const char* kMainTitle = "kestrel V1";
// Generous: the tests share two busy cores.
constexpr Ms kUiWait{15000};
constexpr Ms kFileWait{15000};

class KestrelSession : public ::testing::Test {
 protected:
  static constexpr int kScreenWidth = 645;  // odd, so that 16-bit BMP rows need padding
  static constexpr int kScreenHeight = 483;

  void TearDown() override;

  // Starts Xvfb at depth with a known background, then kestrel (through prefix, a program that runs it
  // under other conditions, e.g. prlimit), and waits until its main window is shown and painted.
  void Launch(int depth, const std::vector<std::string>& prefix = {});
  // The screen Launch makes, and what it shows (BackgroundPattern by default): set them before Launch.
  int screenWidth_ = kScreenWidth, screenHeight_ = kScreenHeight;
  // kestrel's command line, and whether Launch waits for its window (not with --hidden): set before Launch.
  // "{shots}" at the start of an argument stands for ShotDir().
  std::vector<std::string> kestrelArgs_;
  bool launchShown_ = true;
  bool launchKestrel_ = true;  // false: the servers alone
  // Runs after the servers are up, before kestrel starts (a key held by another client, say).
  std::function<void()> beforeKestrel_;

  // One more run of kestrel in the session (a second start, --shot, --autostart), to its end.
  struct Ran {
    int status = -1;
    std::string out, err;
  };
  Ran RunKestrel(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});
  std::function<Rgb(int x, int y)> background_;

  XConnection& X() { return *x_; }
  const std::string& Display() const { return server_->Display(); }
  ChildProcess& Kestrel() { return *kestrel_; }
  std::string WorkDir() const { return work_->Root().string(); }
  std::string ShotDir() const { return work_->Path("shots"); }

  // Runs xdotool on the session's display; fails the test when it fails or hangs.
  void Xdotool(const std::vector<std::string>& args);
  // Clicks the middle of a control, then parks the pointer on the bare root window.
  void Click(const Rect& control);
  // Clicks into a text field, selects all, types text and leaves the field with Tab.
  void TypeInto(const Rect& field, const std::string& text);
  // Clicks into a hot-key field and presses the combination there (xdotool key syntax).
  void PressInto(const Rect& field, const std::string& combination);
  void PressShotKey() { Xdotool({"key", "ctrl+alt+94"}); }  // keycode 94: the key left of Z
  void PressShowHideKey() { Xdotool({"key", "ctrl+alt+shift+F12"}); }

  // Runs a command (gapplication, dbus-send) on the session's own bus; returns its exit status.
  int RunOnBus(const std::vector<std::string>& argv);
  // A shell command on kestrel's display (xrandr, ...); its exit status.
  int RunOnDisplay(const std::string& command) { return server_->Run(command); }
  // The environment kestrel runs with: the session's display, runtime folder, home and bus.
  SpawnOptions KestrelOptions(const std::string& stderrPath);

  // Clicks Exit and expects kestrel to end by itself with status 0.
  void ExitThroughButton();

  // Clicks the switch and waits until the hot-key fields are disabled, that is until both keys are grabbed.
  void SwitchOn();
  // Clicks the switch and waits until the hot-key fields are enabled again.
  void SwitchOff();
  // Clicks the switch on a failing registration: waits for the message box, runs whileOpen, closes the box
  // with Return and waits until it is gone. The switch's pixels while the box was open are returned.
  ScreenImage SwitchOnExpectingFailure(const std::function<void()>& whileOpen = {});
  bool SwitchShowsOff() { return ControlPixels(control::kSwitch) == offSwitch_; }
  // The hot-key fields look as they do at start, not greyed out.
  bool FieldsEnabled() { return ControlPixels(control::kShowHideKey) == enabledShowHideKey_; }

  ScreenImage ControlPixels(const Rect& control);
  std::optional<TopLevel> MainWindow();
  bool WaitMainWindowViewable(bool viewable);
  // A shown top-level window other than the main window (a message box); popups that place themselves,
  // such as a desktop notification, are not one.
  std::optional<TopLevel> OtherWindow();

  // Shot files in folder, by name; the hidden temporary files of unfinished writes are left out.
  std::vector<std::string> ShotFiles(const std::string& folder);
  bool WaitShotCount(const std::string& folder, std::size_t count, Ms timeout = kFileWait);
  // Sets the Save-to field to folder/name (the field must be enabled).
  void SetSaveTo(const std::string& folder, const std::string& name) { TypeInto(control::kSaveTo, folder + "/" + name); }

  std::string KestrelStderr();
  // Lines of kestrel's error output that start with prefix.
  std::vector<std::string> StderrLines(const std::string& prefix);

  // Every combination of Ctrl+Alt(+Shift) with the lock modifiers (none, CapsLock, NumLock, both).
  std::vector<std::uint16_t> WithLocks(std::uint16_t modifiers);
  std::uint16_t NumLock() const { return numLock_; }
  std::uint16_t CtrlAlt() { return static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | alt_); }
  xcb_keycode_t F12() { return x_->Keycode(0xffc9); }
  // True when the test's connection can grab both of kestrel's default combinations, with every lock
  // state: kestrel holds none of them. The grabs are released again.
  bool DefaultKeysFree();

 private:
  std::unique_ptr<test::TempDir> work_;
  std::unique_ptr<test::XvfbServer> server_;
  std::unique_ptr<test::SessionBus> bus_;
  std::unique_ptr<XConnection> x_;
  std::unique_ptr<ChildProcess> kestrel_;
  ScreenImage offSwitch_, enabledShowHideKey_;
  std::uint16_t alt_ = 0, numLock_ = 0;
};

// The background the tests paint on the root window: ramps that give every channel value and tell the
// channels apart, and bars of saturated colours.
Rgb BackgroundPattern(int x, int y, int width, int height);

}  // namespace kestrel::e2e
