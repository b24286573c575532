// GnomeKestrelTest: the real kestrel on a private headless GNOME (tests/support/gnome_session.h), driven
// as a user drives it: keys through mutter's RemoteDesktop (so they reach GNOME's own key handling, never
// kestrel's window directly), clicks and typing into kestrel's X window with xdotool through XWayland.
// What the GNOME 43 and GNOME 48 tests share.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/kestrel_session.h"
#include "tests/support/gnome_remote_desktop.h"
#include "tests/support/gnome_session.h"

typedef struct _GVariant GVariant;

namespace kestrel::e2e {

class GnomeKestrelTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Starts the session and makes the shots' folder in it.
  void StartSession(const test::GnomeOptions& options = {});
  test::GnomeSession& Session() { return *session_; }

  // Copies kestrel where the session's user may run it; its path.
  std::string InstallKestrel();
  // Starts kestrel as the session's user, from a copy the user may run, and waits for its window.
  void Launch();
  std::string KestrelLog() { return session_->Log(kestrelLog_); }

  // xdotool on XWayland as the session's user; its output.
  std::string Xdotool(const std::string& args);
  // The shown X windows whose name matches; with windowClass, only those of that class too (mutter 48 gives
  // each X client's window a frame window of the same name, class mutter-x11-frames).
  std::vector<std::string> Windows(const std::string& name, const std::string& windowClass = "");
  std::vector<std::string> MainWindows() { return Windows("^kestrel V1$", "^kestrel$"); }
  // kestrel's message boxes ("Unable to register HotKeys", ...).
  std::vector<std::string> MessageBoxes() { return Windows("^kestrel$", "^kestrel$"); }
  // Closes the message box on top with Return and waits until it is gone.
  void CloseMessageBox();

  // Clicks the middle of a control of kestrel's main window.
  void Click(const Rect& control);
  void TypeInto(const Rect& field, const std::string& text);

  // Stores GNOME's "yes" to screenshots by the program of that application id ("" for every program
  // without one), as the user's Allow does.
  void AllowScreenshots(const std::string& appId);

  test::RemoteDesktop& Keys();
  void PressShotKey() { Keys().Press({test::evdev::kCtrl, test::evdev::kAlt, test::evdev::kLess}); }
  void PressShowHideKey() {
    Keys().Press({test::evdev::kCtrl, test::evdev::kAlt, test::evdev::kShift, test::evdev::kF12});
  }

  // Names in dir starting with prefix; hidden files (unfinished writes) left out.
  std::vector<std::string> Files(const std::string& dir, const std::string& prefix = "");

  // Calls a method of kestrel's (at /org/example/kestrel) from the test's own connection; how long the
  // answer took. Takes parameters' reference.
  Ms CallKestrel(const char* interface, const char* method, GVariant* parameters = nullptr);

  // Opens another X window and gives it the keyboard with a user's click; then waits until the screen
  // stays the same (banners from the start go by themselves).
  void FocusAnotherWindow();
  // Presses the shot key until a shot was taken while the screen stayed the same around it (the top
  // bar's clock may turn), at most three times, and expects that shot to be gnome-shell's own picture
  // pixel for pixel. The Save-to field must name a PNG file in ShotDir().
  void ExpectShotKeyWritesTheScreen();
  // The same for any way of shooting (shoot) against any of gnome-shell's pictures (picture): the file
  // must be that picture pixel for pixel, at its size. With near, the screen must also stay the same in
  // that picture around the shot, and the file lie within an error of 0.03 of it.
  void ExpectShotWritesThePicture(const std::function<void()>& shoot, const std::function<test::RgbImage()>& picture,
                                  const std::function<test::RgbImage()>& near = {});

  std::unique_ptr<test::GnomeSession> session_;
  std::unique_ptr<test::RemoteDesktop> keys_;
  std::string shotDir_, kestrelLog_;
  pid_t kestrel_ = -1;
  int launches_ = 0;
};

}  // namespace kestrel::e2e
