/*
 * Drives a real kestrel window inside a private GNOME session and checks its screenshots against
 * the shell's own pictures. StartSession comes first, since the other steps run their commands and
 * processes in that session and look for shots in the folder it creates. Launch then starts
 * kestrel and waits for its window, after which xdotool finds windows, clicks and types, while
 * Keys sends input through the session's bus. Waits are polls with a time limit, and a shot counts
 * as written when the number of files in the shot folder has grown as expected.
 */
#include "tests/e2e/gnome_kestrel_session.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "tests/e2e/image_checks.h"
#include "tests/support/gio_bus.h"
#include "tests/support/picture_parts.h"
#include "tests/support/png_reader.h"

namespace kestrel::e2e {

namespace fs = std::filesystem;
using test::RgbImage;

// The logs are read while the session still exists. The input connection goes before the session
// because it was opened on that session's bus.
void GnomeKestrelTest::TearDown() {
  if (session_ && HasFailure()) std::cerr << session_->Logs();
  keys_.reset();
  session_.reset();
}

void GnomeKestrelTest::StartSession(const test::GnomeOptions& options) {
  session_ = std::make_unique<test::GnomeSession>(options);
  shotDir_ = session_->FilesDir() + "/shots";
  ASSERT_EQ(session_->Run("mkdir -p " + test::ShellQuote(shotDir_)), 0);
}

std::string GnomeKestrelTest::InstallKestrel() { return session_->Install(KESTREL_BINARY); }

void GnomeKestrelTest::Launch() {
  const std::string binary = InstallKestrel();
  // Each launch gets its own log, so a restart in the same test writes to kestrel-2.log and leaves
  // the killed run's kestrel-1.log intact.
  kestrelLog_ = "kestrel-" + std::to_string(++launches_) + ".log";
  kestrel_ = session_->StartProcess({binary}, kestrelLog_);
  ASSERT_TRUE(PollUntil([&] { return !MainWindows().empty(); }, Ms(30000), Ms(200)))
      << "kestrel's window did not show:\n" << KestrelLog();
}

// The arguments go into a command line as they are, so callers must quote free text themselves. A
// failing command marks the test failed but does not stop it.
std::string GnomeKestrelTest::Xdotool(const std::string& args) {
  std::string out;
  EXPECT_EQ(session_->Run("xdotool " + args, &out), 0) << "xdotool " << args << ": " << out;
  return out;
}

// Gives the ids of visible windows whose name matches and, if a class is given, whose class
// matches too. Two searches are intersected, keeping the order of the name search. The exit status
// is not checked, since xdotool also fails when it merely finds nothing, which callers polling for
// a window to vanish rely on.
std::vector<std::string> GnomeKestrelTest::Windows(const std::string& name, const std::string& windowClass) {
  const auto search = [&](const std::string& what, const std::string& pattern) {
    std::string out;
    session_->Run("xdotool search --onlyvisible --" + what + " " + test::ShellQuote(pattern) + " 2>/dev/null", &out);
    std::vector<std::string> ids;
    std::istringstream lines(out);
    for (std::string id; std::getline(lines, id);)
      if (!id.empty()) ids.push_back(id);
    return ids;
  };
  std::vector<std::string> ids = search("name", name);
  if (windowClass.empty() || ids.empty()) return ids;
  const std::vector<std::string> ofClass = search("class", windowClass);
  ids.erase(std::remove_if(ids.begin(), ids.end(),
                           [&](const std::string& id) {
                             return std::find(ofClass.begin(), ofClass.end(), id) == ofClass.end();
                           }),
            ids.end());
  return ids;
}

void GnomeKestrelTest::CloseMessageBox() {
  const std::vector<std::string> shown = MessageBoxes();
  ASSERT_FALSE(shown.empty()) << "no message box to close";
  // mutter 48 does not always give a new X window the keyboard (a Wayland window may keep it): the box is
  // activated first, as a user's click on it would.
  session_->Run("xdotool windowactivate " + shown.back() + " 2>/dev/null");
  std::string focused;
  // The result is not asserted: after 5 s Return is sent anyway, and the wait for the box to
  // disappear decides whether closing worked.
  PollUntil([&] {
    session_->Run("xdotool getwindowfocus getwindowname 2>&1", &focused);
    return focused == "kestrel\n";
  }, Ms(5000), Ms(200));
  Xdotool("key Return");
  // The next box may show at once: this one counts as closed once its window is gone.
  EXPECT_TRUE(PollUntil([&] {
    const std::vector<std::string> now = MessageBoxes();
    return std::find(now.begin(), now.end(), shown.back()) == now.end();
  }, kUiWait)) << "the box did not close";
}

// Control rectangles are relative to the main window's corner, so the window may be anywhere. The
// click lands in the middle: x 10 with width 40 gives 30.
void GnomeKestrelTest::Click(const Rect& control) {
  const std::vector<std::string> main = MainWindows();
  ASSERT_FALSE(main.empty());
  Xdotool("mousemove --window " + main[0] + " " + std::to_string(control.x + control.width / 2) + " " +
          std::to_string(control.y + control.height / 2) + " click 1");
}

void GnomeKestrelTest::TypeInto(const Rect& field, const std::string& text) {
  ASSERT_NO_FATAL_FAILURE(Click(field));
  // Ctrl+A selects the old text so that typing replaces it. The "--" keeps text beginning with a
  // dash from being read as an option.
  Xdotool("key ctrl+a type --delay 2 -- " + test::ShellQuote(text));
  Xdotool("key Tab");
}

// Stores the answer in the portal's permission store, so it has to run before the first capture
// for GNOME not to ask. The "true" lets the store create its table if there is none yet.
void GnomeKestrelTest::AllowScreenshots(const std::string& appId) {
  std::string out;
  ASSERT_EQ(session_->Run("gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore --object-path "
                          "/org/freedesktop/impl/portal/PermissionStore --method "
                          "org.freedesktop.impl.portal.PermissionStore.SetPermission screenshot true screenshot " +
                              test::ShellQuote(appId) + " \"['yes']\"",
                          &out),
            0)
      << out;
}

test::RemoteDesktop& GnomeKestrelTest::Keys() {
  // Made at first use and then kept. Tests that compare pictures call this beforehand, so that the
  // sharing indicator does not appear between two of them.
  if (!keys_) keys_ = std::make_unique<test::RemoteDesktop>(session_->BusAddress());
  return *keys_;
}

// Hidden files are skipped, and a folder that cannot be opened gives an empty list. The order is
// whatever the file system returns, so callers that want the last name sort first.
std::vector<std::string> GnomeKestrelTest::Files(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name[0] != '.' && name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

Ms GnomeKestrelTest::CallKestrel(const char* interface, const char* method, GVariant* parameters) {
  GDBusConnection* bus = test::ConnectBus(session_->BusAddress(), "CallKestrel");
  // Timing starts once the bus is connected, so the result covers only the call and its reply.
  const auto start = std::chrono::steady_clock::now();
  GVariant* reply = nullptr;
  try {
    reply = test::CallBus(bus, "org.example.kestrel", "/org/example/kestrel", interface, method, parameters,
                          "CallKestrel");
  } catch (...) {
    g_object_unref(bus);
    throw;
  }
  const auto took = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
  g_variant_unref(reply);
  g_object_unref(bus);
  return took;
}

void GnomeKestrelTest::FocusAnotherWindow() {
  session_->StartProcess({"xmessage", "-center", "another window"}, "xmessage.log");
  ASSERT_TRUE(PollUntil([&] { return !Windows("^xmessage$", "^Xmessage$").empty(); }, kUiWait));
  // A user's click gives it the keyboard; XWayland's input focus then is that window or one inside it.
  const std::string other = Windows("^xmessage$", "^Xmessage$").at(0);
  std::string geometry;
  session_->Run("xdotool getwindowgeometry --shell " + other, &geometry);
  // Reads one number from lines such as "WIDTH=320", giving 320; a missing name gives 0.
  auto value = [&](const std::string& name) {
    const auto at = geometry.find(name + "=");
    return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + name.size() + 1));
  };
  ASSERT_NO_FATAL_FAILURE(Keys());  // its indicator is on every picture from here on
  // Clicks just under the window's top edge, halfway across: X=800 and WIDTH=320 give 960. The
  // last two numbers are the screen size.
  Keys().ClickAt(value("X") + value("WIDTH") / 2, value("Y") + 5, 1920, 1080);
  std::string focused;
  ASSERT_TRUE(PollUntil([&] {
    session_->Run("xdotool getwindowfocus getwindowname 2>&1", &focused);
    return focused == "xmessage\n";
  }, kUiWait, Ms(200))) << "the other window did not take the focus: " << focused;
  // Starts empty, so settling takes at least two equal pictures in a row, taken about a second
  // apart.
  RgbImage last;
  ASSERT_TRUE(PollUntil([&] {
    RgbImage now = session_->ShellScreenshot();
    const bool settled = now == last;
    last = std::move(now);
    return settled;
  }, Ms(30000), Ms(1000))) << "the screen did not settle";
}

void GnomeKestrelTest::ExpectShotKeyWritesTheScreen() {
  ExpectShotWritesThePicture([&] { PressShotKey(); }, [&] { return session_->ShellScreenshot(); });
  std::vector<std::string> shots = Files(shotDir_);
  std::sort(shots.begin(), shots.end());
  ASSERT_FALSE(shots.empty());
  const RgbImage shot = test::ReadPng(shotDir_ + "/" + shots.back());
  EXPECT_EQ(shot.width, 1920);
  EXPECT_EQ(shot.height, 1080);
}

void GnomeKestrelTest::ExpectShotWritesThePicture(const std::function<void()>& shoot,
                                                  const std::function<RgbImage()>& picture,
                                                  const std::function<RgbImage()>& near) {
  // Files from earlier shots stay, so the target is counted from here: with 2 present, the first
  // attempt waits for exactly 3 and the second for 4.
  const std::size_t earlier = Files(shotDir_).size();
  bool compared = false;
  for (std::size_t attempt = 1; attempt <= 3 && !compared; ++attempt) {
    const RgbImage before = picture(), nearBefore = near ? near() : RgbImage{};
    shoot();
    ASSERT_TRUE(PollUntil([&] { return Files(shotDir_).size() == earlier + attempt; }, kFileWait))
        << "no shot:\n" << KestrelLog();
    const RgbImage after = picture();
    // A shot can only be judged if the screen looked the same before and after it. Otherwise the
    // attempt is dropped and another shot taken, up to three in all.
    if (before != after || (near && near() != nearBefore)) continue;
    std::vector<std::string> shots = Files(shotDir_);
    std::sort(shots.begin(), shots.end());
    // The last name in sorted order is taken as the newest shot.
    const RgbImage shot = test::ReadPng(shotDir_ + "/" + shots.back());
    EXPECT_TRUE(SamePixels(shot, before.width, before.height, [&](int x, int y) { return before.At(x, y); }))
        << "kestrel's shot " << shots.back() << " differs from gnome-shell's picture";
    // The optional second picture must match in size but only closely in content, whereas the
    // first must match pixel for pixel.
    if (near) {
      EXPECT_EQ(shot.width, nearBefore.width);
      EXPECT_EQ(shot.height, nearBefore.height);
      EXPECT_LT(test::RootMeanSquareError(shot, nearBefore), 0.03);
    }
    compared = true;
  }
  // Without this, a screen that never held still would let the test pass with nothing compared.
  EXPECT_TRUE(compared) << "the screen changed around every shot";
}

}  // namespace kestrel::e2e
