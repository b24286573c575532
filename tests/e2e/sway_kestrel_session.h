// KestrelOnSway: one run of the real kestrel binary on a private headless sway (tests/support/sway_session.h)
// with a known picture on its outputs. kestrel runs as the session's user, as any program the user starts
// on that desktop would: the session's XWayland takes connections from that user only (no cookie), and the
// session bus belongs to it. Clicks and typing reach kestrel's X window with xdotool through XWayland;
// windows are found in sway's own tree, and the screen is read with grim, never through X (XWayland's
// root reads back black). Every wait is a bounded poll.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/kestrel_session.h"
#include "tests/support/child_process.h"
#include "tests/support/sway_session.h"
#include "tests/support/test_pictures.h"

namespace kestrel::e2e {

using test::RgbImage;

// A window as sway shows it: its content area in layout coordinates.
struct SwayWindow {
  long id = 0;
  std::string name;
  std::string shell;  // "xwayland" or "xdg_shell"
  bool visible = false;
  Rect content;
};

using test::FirstDifference;
using test::MakePicture;

class KestrelOnSway : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the headless session; kestrel's windows float where sway puts them, at their own size.
  void StartSession(const test::SwayOptions& options);
  test::SwaySession& Session() { return *session_; }

  // Shows the picture on one output and waits until grim sees exactly it there.
  void Show(const RgbImage& picture, const std::string& output);
  // Replaces what Show put on that output.
  void Reshow(const RgbImage& picture, const std::string& output);

  // The session's XWayland display (":N"), as sway hands it to the programs it starts.
  std::string XDisplay();

  // Starts kestrel as the session's user with the session's environment (plus env), without telling it
  // which Qt platform to use, and waits until its main window is shown and painted.
  void Launch(const std::map<std::string, std::string>& env = {});
  // Starts kestrel without waiting for anything.
  void Start(const std::map<std::string, std::string>& env = {});
  // Runs one more kestrel as Launch starts one (a second start), with args, to its end; its exit code.
  int RunAnother(const std::vector<std::string>& args, std::string* errors);
  ChildProcess& Kestrel() { return *kestrel_; }
  std::string KestrelStderr() const;

  // Windows in sway's tree; the visible one with this title, if any.
  std::vector<SwayWindow> Windows();
  std::optional<SwayWindow> VisibleWindow(const std::string& name);
  std::optional<SwayWindow> MainWindow() { return VisibleWindow(kMainTitle); }
  bool WaitMainWindowVisible(bool visible);

  // xdotool on the session's XWayland, as the session's user; fails the test when it fails.
  void Xdotool(const std::string& args);
  // Clicks the middle of a control of a window (the main window by default), then parks the pointer.
  void Click(const Rect& control, const std::optional<SwayWindow>& window = std::nullopt);
  // Clicks into a text field of the main window, selects all, types text and leaves the field with Tab.
  void TypeInto(const Rect& field, const std::string& text);

  // A rectangle of the layout as grim reads it.
  RgbImage ScreenArea(const Rect& area);
  RgbImage ControlPixels(const Rect& control);

  // Clicks the switch and waits until the hot-key fields are disabled (ON).
  void SwitchOn();
  // Clicks the switch and waits until the hot-key fields are enabled again (OFF).
  void SwitchOff();
  bool FieldsEnabled() { return ControlPixels(control::kShowHideKey) == enabledShowHideKey_; }
  // A shown window of kestrel's other than the main window (a message box), within the UI wait.
  std::optional<SwayWindow> WaitMessageBox();
  // Presses Return on the box and waits until it is gone.
  void CloseMessageBox(const SwayWindow& box);

  // A method of kestrel's on the session bus through dbus-send (Shot, ShowHide; of another interface of
  // kestrel's object: org.freedesktop.DBus.Peer's Ping); its exit code.
  int CallOnBus(const std::string& method, const std::string& interface = "org.example.kestrel");

  // A folder the session's user may write; no dot in its path (the stamp goes before the first dot).
  const std::string& ShotDir() const { return shotDir_; }
  std::vector<std::string> ShotFiles();
  bool WaitShotCount(std::size_t count, Ms timeout = kFileWait);
  void SetSaveTo(const std::string& name) { TypeInto(control::kSaveTo, shotDir_ + "/" + name); }

 private:
  // How kestrel is started as the session's user: its command line and environment.
  void Command(const std::map<std::string, std::string>& env, std::vector<std::string>& argv, SpawnOptions& options);

  std::unique_ptr<test::SwaySession> session_;
  std::map<std::string, pid_t> pictures_;
  std::unique_ptr<ChildProcess> kestrel_;
  std::string xDisplay_, shotDir_, stderrPath_;
  std::string kestrelBus_;
  std::string installedBinary_;
  RgbImage enabledShowHideKey_;
  int pictureCount_ = 0;
};

}  // namespace kestrel::e2e
