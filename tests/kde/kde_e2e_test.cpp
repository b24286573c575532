// The real kestrel on a private headless KDE Plasma session (tests/support/kwin_session.h): KWin with
// XWayland, kglobalaccel inside it, the portal and KDE's backend. kestrel is driven with xdotool inside
// XWayland, keys come through KWin's fake input (fake_input), and KWin's own screenshot (kwin_capture) is
// the witness of what the screen showed. KDE's portal draws the pointer into its pictures: the pointer is
// parked on the second output, so the first (the one kestrel shoots) shows none.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/kwin_session.h"
#include "tests/support/png_reader.h"
#include "tests/support/session_user.h"
#include "tests/support/ppm_reader.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 800, kHeight = 600;
constexpr Ms kWait{20000};  // generous: KWin and the tests share two busy cores
// evdev codes: left Ctrl, left Alt, left Shift, the key left of Z ("<"), F12, P.
constexpr char kShotKeys[] = "keys:29+56+86";
constexpr char kShowHideKeys[] = "keys:29+56+42+88";
constexpr char kComponent[] = "/component/kestrel";

class KestrelOnKWin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KWinSession::Installed())
      GTEST_SKIP() << "kwin_wayland, xdg-desktop-portal-kde or xdg-desktop-portal is not installed "
                      "(tools/install-deps.sh test installs them)";
    // The session, its fake input and its answers are Plasma 5.27's; Plasma 6 is not covered yet.
    if (const int major = test::session_user::PackageMajorVersion("kwin-wayland"); major >= 6)
      GTEST_SKIP() << "kwin-wayland " << major << ": these tests are of KDE Plasma 5.27";
    KWinOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.outputs = 2;
    try {
      session_ = std::make_unique<KWinSession>(options);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    fakeInput_ = session_->Install(KESTREL_FAKE_INPUT);
    capture_ = session_->Install(KESTREL_KWIN_CAPTURE);
    session_->AllowScreenShots(capture_);
    kestrel_ = session_->Install(KESTREL_BINARY);
    shotDir_ = session_->FilesDir() + "/shots";
    ASSERT_EQ(session_->Run("mkdir " + ShellQuote(shotDir_)), 0);
    // The pointer rests on the second output: KDE's portal would draw it into the shot.
    ASSERT_NO_FATAL_FAILURE(Input("pointer:" + std::to_string(kWidth + kWidth / 2) + "," + std::to_string(kHeight / 2)));
  }

  void TearDown() override {
    if (session_ && HasFailure()) std::cerr << session_->Logs();
    session_.reset();
  }

  void Input(const std::string& step) {
    std::string errors;
    ASSERT_EQ(session_->Run(ShellQuote(fakeInput_) + " " + ShellQuote(step), nullptr, &errors), 0) << errors;
  }

  // Starts kestrel as the session's user would and waits for its window; returns its X window id.
  void Launch() {
    kestrelPid_ = session_->StartProcess({kestrel_}, "kestrel.log", {"QT_QPA_PLATFORM="});
    ASSERT_TRUE(PollUntil([&] { return !(window_ = Xdotool("search --name '^kestrel V1$'")).empty(); }, kWait))
        << session_->Logs();
    window_ = window_.substr(0, window_.find('\n'));
    std::this_thread::sleep_for(Ms(1000));  // painted
  }

  // xdotool inside XWayland; its output.
  std::string Xdotool(const std::string& args) {
    std::string out;
    session_->Run("xdotool " + args, &out);
    return out;
  }
  void ClickAt(int x, int y) {
    Xdotool("mousemove --window " + window_ + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }
  void ClickSwitch() { ClickAt(44, 36); }
  void SetSaveTo(const std::string& path) {
    ClickAt(84, 178);
    Xdotool("key ctrl+a type --delay 5 -- " + ShellQuote(path));
    Xdotool("key Tab");
  }

  // kglobalaccel's view of kestrel's keys.
  bool KeysActive() {
    std::string reply;
    return session_->BusSend(std::string("--dest=org.kde.kglobalaccel ") + kComponent +
                                 " org.kde.kglobalaccel.Component.isActive",
                             &reply) == 0 &&
           reply.find("boolean true") != std::string::npos;
  }
  std::string KeyInfos() {
    std::string reply;
    session_->BusSend(std::string("--dest=org.kde.kglobalaccel ") + kComponent +
                          " org.kde.kglobalaccel.Component.allShortcutInfos",
                      &reply);
    return reply;
  }

  std::vector<std::string> Shots() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(shotDir_, ec))
      if (e.path().filename().string()[0] != '.') names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // KWin's picture of the first output, without the pointer.
  RgbImage KWinPicture() {
    const std::string path = session_->FilesDir() + "/kwin.ppm";
    std::string errors;
    if (const int code = session_->Run(ShellQuote(capture_) + " " + ShellQuote(path), nullptr, &errors); code != 0) {
      ADD_FAILURE() << "kwin_capture (exit " << code << "): " << errors;
      return {};
    }
    RgbImage whole = ReadPpm(path);
    RgbImage first{{}, kWidth, kHeight, false, {}};
    for (int y = 0; y < kHeight && y < whole.height; ++y)
      first.rgb.insert(first.rgb.end(), whole.Pixel(0, y), whole.Pixel(0, y) + 3 * kWidth);
    return first;
  }

  // Presses the shot key and returns the new file beside KWin's picture of a screen that stayed the same
  // around it.
  std::pair<RgbImage, RgbImage> ShootBesideKWin() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::this_thread::sleep_for(Ms(400));
      const std::size_t before = Shots().size();
      const RgbImage screenBefore = KWinPicture();
      Input(kShotKeys);
      if (!PollUntil([&] { return Shots().size() > before; }, kWait)) {
        ADD_FAILURE() << "the shot key wrote no file";
        return {};
      }
      const RgbImage file = ReadPng(Shots().back());
      if (KWinPicture() == screenBefore) return {file, screenBefore};
    }
    ADD_FAILURE() << "the screen kept changing around every shot";
    return {};
  }

  std::unique_ptr<KWinSession> session_;
  std::string fakeInput_, capture_, kestrel_, shotDir_, window_;
  pid_t kestrelPid_ = -1;
};

// Switching ON binds both keys in kglobalaccel and opens nothing, every time; the shot key pressed while
// another window has the focus writes the first output as KWin shows it, though the home has no pictures
// folder (KDE's portal saves into it); OFF and Exit release the keys.
TEST_F(KestrelOnKWin, KeysWithoutSettingsAndAShotEqualToKWins) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_FALSE(fs::exists(session_->HomeDir() + "/Pictures"));
  SetSaveTo(shotDir_ + "/shot.png");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ClickSwitch();
    ASSERT_TRUE(PollUntil([&] { return KeysActive(); }, kWait)) << "kestrel's keys did not become active";
    const std::string infos = KeyInfos();
    EXPECT_NE(infos.find("\"shot\""), std::string::npos) << infos;
    EXPECT_NE(infos.find("\"show-hide\""), std::string::npos) << infos;
    ClickSwitch();
    ASSERT_TRUE(PollUntil([&] { return !KeysActive(); }, kWait)) << "OFF did not release the keys";
  }
  EXPECT_EQ(session_->SettingsOpened(), "") << "ON opened System Settings";

  ClickSwitch();
  ASSERT_TRUE(PollUntil([&] { return KeysActive(); }, kWait));
  // Another window takes the focus; the key is the desktop's, not the window's.
  session_->StartProcess({"xmessage", "-geometry", "+420+40", "another window"}, "xmessage.log");
  std::this_thread::sleep_for(Ms(1500));
  const auto [file, screen] = ShootBesideKWin();
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(file.problem, "");
  EXPECT_TRUE(file == screen) << "the shot differs from KWin's picture of the output";
  EXPECT_TRUE(fs::is_directory(session_->HomeDir() + "/Pictures"));
  EXPECT_TRUE(fs::is_empty(session_->HomeDir() + "/Pictures")) << "the portal's picture was left behind";

  ClickAt(125, 20);  // Exit
  EXPECT_TRUE(PollUntil([&] { return !KeysActive(); }, kWait)) << "Exit did not release the keys";
  EXPECT_EQ(session_->SettingsOpened(), "");
}

// A key changed in KDE's settings (kglobalaccel's setForeignShortcutKeys, as System Settings does it)
// works at once and reaches kestrel's field, which shows another key than before.
TEST_F(KestrelOnKWin, AKeyChangedInKdeReachesTheField) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  SetSaveTo(shotDir_ + "/shot.png");
  ClickSwitch();
  ASSERT_TRUE(PollUntil([&] { return KeysActive(); }, kWait));
  std::string geometry = Xdotool("getwindowgeometry --shell " + window_);
  auto value = [&](const std::string& key) {
    const auto at = geometry.find(key + "=");
    return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + key.size() + 1));
  };
  const int x = value("X"), y = value("Y");
  auto fieldPixels = [&] {
    const RgbImage screen = KWinPicture();
    std::vector<std::uint8_t> field;
    for (int row = 88; row < 88 + 19; ++row)
      field.insert(field.end(), screen.Pixel(x + 8, y + row), screen.Pixel(x + 8, y + row) + 3 * 153);
    return field;
  };
  const auto before = fieldPixels();
  // Ctrl+Alt+P as Qt writes it (Ctrl 0x04000000, Alt 0x08000000, Key_P 0x50), in kglobalaccel's sequence of
  // four keys (a shorter one ends KWin).
  const std::string script =
      "import dbus\n"
      "a = dbus.SessionBus().get_object('org.kde.kglobalaccel', '/kglobalaccel')\n"
      "a.setForeignShortcutKeys(['kestrel', 'shot', 'kestrel', 'Take a screenshot of the whole screen'],\n"
      "  dbus.Array([dbus.Struct([dbus.Array([0x0C000050, 0, 0, 0], signature='i')], signature=None)],\n"
      "  signature='(ai)'), dbus_interface='org.kde.KGlobalAccel')\n";
  std::string errors;
  ASSERT_EQ(session_->Run("python3 -c " + ShellQuote(script), nullptr, &errors), 0) << errors;
  EXPECT_TRUE(PollUntil([&] { return fieldPixels() != before; }, kWait)) << "the field shows the same key";
  Input("keys:29+56+25");
  EXPECT_TRUE(PollUntil([&] { return Shots().size() == 1; }, kWait)) << "Ctrl+Alt+P took no shot";
}

}  // namespace
}  // namespace kestrel::test
