// The real kestrel on a private headless KDE Plasma session, 5.27 or 6.3 (tests/support/kwin_session.h):
// KWin with XWayland, kglobalaccel inside it, the portal and KDE's backend. kestrel is installed with its
// desktop entry, as its package does, and driven with xdotool inside XWayland; keys come through KWin's
// fake input (fake_input). Witnesses: KWin's own screenshot (kwin_capture) of what the screen showed, and
// the X server's copy of kestrel's window (x_window_picture), which needs no compositor. KDE's portal draws
// the pointer into its pictures: the pointer is parked on the second output, so the first (the one kestrel
// shoots) shows none.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/kwin_session.h"
#include "tests/support/picture_parts.h"
#include "tests/support/png_reader.h"
#include "tests/support/ppm_reader.h"
#include "tests/support/session_user.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 800, kHeight = 600;
constexpr Ms kWait{20000};  // generous: KWin and the tests share two busy cores
// evdev codes: left Ctrl, left Alt, the key left of Z ("<"), P.
constexpr char kShotKeys[] = "keys:29+56+86";
constexpr char kCtrlAltP[] = "keys:29+56+25";
// Where the shot key's field lies in kestrel's window.
constexpr int kFieldX = 8, kFieldY = 88, kFieldWidth = 153, kFieldHeight = 19;

// What each Plasma release does with kestrel's keys.
struct PlasmaRelease {
  int major;
  // kglobalaccel's component that holds them (its object path /component/NAME), the name Plasma's settings
  // list them under.
  const char* component;
  // How many times switching ON five times may open System Settings.
  std::size_t settingsOpenings;
};
constexpr PlasmaRelease kReleases[] = {
    // Portal 1.16 hands on no app id: the component is named after the session token. KDE registers the
    // keys named at CreateSession, so kestrel needs no BindShortcuts and nothing opens.
    {5, "kestrel", 0},
    // Portal 1.20 hands on the app id registered through its Registry (kestrel's desktop entry is
    // installed). Every BindShortcuts opens System Settings at the Shortcuts page: the first ON needs one,
    // later ONs find the keys bound already (ListShortcuts).
    {6, "org_example_kestrel", 1},
};

std::size_t CountLines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class KestrelOnKWin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KWinSession::Installed())
      GTEST_SKIP() << "kwin_wayland, xdg-desktop-portal-kde or xdg-desktop-portal is not installed "
                      "(tools/install-deps.sh test installs them)";
    const int major = session_user::PackageMajorVersion("kwin-wayland");
    for (const PlasmaRelease& r : kReleases)
      if (r.major == major) release_ = &r;
    if (!release_) GTEST_SKIP() << "kwin-wayland " << major << ": these tests know KDE Plasma 5.27 and 6.3";
    KWinOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.outputs = 2;
    // The pointer rests on the second output: KDE's portal would draw it into the shot. Shift (evdev 42) is
    // tapped so that the keyboard, too, is there before any X client.
    options.fakeInput = KESTREL_FAKE_INPUT;
    options.firstInput = {"pointer:" + std::to_string(kWidth + kWidth / 2) + "," + std::to_string(kHeight / 2),
                          "keys:42"};
    options.busStartsPortals = busStartsPortals_;
    try {
      session_ = std::make_unique<KWinSession>(options);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    capture_ = session_->Install(KESTREL_KWIN_CAPTURE);
    windowPicture_ = session_->Install(KESTREL_X_WINDOW_PICTURE);
    session_->AllowScreenShots(capture_);
    kestrel_ = session_->Install(KESTREL_BINARY);
    session_->InstallDesktopEntry("org.example.kestrel", kestrel_);
    shotDir_ = session_->FilesDir() + "/shots";
    ASSERT_EQ(session_->Run("mkdir " + ShellQuote(shotDir_)), 0);
  }

  void TearDown() override {
    if (session_ && HasFailure()) std::cerr << session_->Logs();
    session_.reset();
  }

  void Input(const std::string& step) { ASSERT_EQ(session_->Input(step), ""); }

  // Starts kestrel as the session's user would and waits for its window; returns its X window id.
  void Launch() {
    session_->StartProcess({kestrel_}, "kestrel.log", {"QT_QPA_PLATFORM="});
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

  // kglobalaccel's view of kestrel's keys: the component that lists both, empty when none does.
  std::string KeysComponent() {
    std::string components;
    session_->BusSend("--dest=org.kde.kglobalaccel /kglobalaccel org.kde.KGlobalAccel.allComponents", &components);
    std::istringstream lines(components);
    const std::string prefix = "object path \"/component/";
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find(prefix);
      if (at == std::string::npos) continue;
      const std::string name = line.substr(at + prefix.size(), line.rfind('"') - at - prefix.size());
      const std::string infos = KeyInfos(name);
      if (infos.find("\"shot\"") != std::string::npos && infos.find("\"show-hide\"") != std::string::npos) return name;
    }
    return {};
  }
  std::string KeyInfos(const std::string& component) {
    std::string reply;
    session_->BusSend("--dest=org.kde.kglobalaccel /component/" + component +
                          " org.kde.kglobalaccel.Component.allShortcutInfos",
                      &reply);
    return reply;
  }
  bool KeysActive(const std::string& component) {
    std::string reply;
    return session_->BusSend("--dest=org.kde.kglobalaccel /component/" + component +
                                 " org.kde.kglobalaccel.Component.isActive",
                             &reply) == 0 &&
           reply.find("boolean true") != std::string::npos;
  }
  // Switches ON and waits until kglobalaccel holds kestrel's keys, active; the component's name.
  std::string SwitchOn() {
    ClickSwitch();
    std::string component;
    if (!PollUntil([&] { return !(component = KeysComponent()).empty() && KeysActive(component); }, kWait))
      ADD_FAILURE() << "no active keys of kestrel's in kglobalaccel after ON";
    return component;
  }

  std::vector<std::string> Shots() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(shotDir_, ec))
      if (e.path().filename().string()[0] != '.') names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Presses of the shot key that reached kestrel: files written and shots it names as failed.
  std::size_t ShotsTaken() {
    return Shots().size() + CountOccurrences(session_->Log("kestrel.log"), "kestrel: cannot save " + shotDir_ + "/");
  }
  static std::size_t CountOccurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
  }

  // KWin's own picture, without the pointer, of the output of that name at its own pixels, or of the
  // whole workspace.
  RgbImage KWinCapture(const std::string& output = "") {
    const std::string path = session_->FilesDir() + "/kwin.ppm";
    std::string errors;
    const std::string command = ShellQuote(capture_) + " " + ShellQuote(path) + (output.empty() ? "" : " " + ShellQuote(output));
    if (const int code = session_->Run(command, nullptr, &errors); code != 0) {
      ADD_FAILURE() << "kwin_capture (exit " << code << "): " << errors;
      return {};
    }
    return ReadPpm(path);
  }
  // KWin's picture of the first output, without the pointer.
  RgbImage KWinPicture() {
    RgbImage whole = KWinCapture();
    RgbImage first{{}, kWidth, kHeight, false, {}};
    for (int y = 0; y < kHeight && y < whole.height; ++y)
      first.rgb.insert(first.rgb.end(), whole.Pixel(0, y), whole.Pixel(0, y) + 3 * kWidth);
    return first;
  }

  // The pixels of the shot key's field, as the X server holds kestrel's window.
  std::vector<std::uint8_t> FieldPixels() {
    const std::string path = session_->FilesDir() + "/window.ppm";
    std::string errors;
    if (const int code = session_->Run(ShellQuote(windowPicture_) + " " + window_ + " " + ShellQuote(path), nullptr,
                                       &errors);
        code != 0) {
      ADD_FAILURE() << "x_window_picture (exit " << code << "): " << errors;
      return {};
    }
    const RgbImage window = ReadPpm(path);
    std::vector<std::uint8_t> field;
    if (window.width < kFieldX + kFieldWidth || window.height < kFieldY + kFieldHeight) {
      ADD_FAILURE() << "kestrel's window is " << window.width << "x" << window.height;
      return field;
    }
    for (int row = kFieldY; row < kFieldY + kFieldHeight; ++row)
      field.insert(field.end(), window.Pixel(kFieldX, row), window.Pixel(kFieldX, row) + 3 * kFieldWidth);
    return field;
  }

  // Presses the shot key (or shoots so) and returns the new file beside KWin's picture (of the first
  // output, or that one) of a screen that stayed the same around it.
  std::pair<RgbImage, RgbImage> ShootBesideKWin(const std::function<void()>& shoot = {},
                                                const std::function<RgbImage()>& picture = {}) {
    const auto screen = [&] { return picture ? picture() : KWinPicture(); };
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::this_thread::sleep_for(Ms(400));
      const std::size_t before = Shots().size();
      const RgbImage screenBefore = screen();
      if (shoot)
        shoot();
      else
        Input(kShotKeys);
      if (!PollUntil([&] { return Shots().size() > before; }, kWait)) {
        ADD_FAILURE() << "the shot wrote no file";
        return {};
      }
      const RgbImage file = ReadPng(Shots().back());
      if (screen() == screenBefore) return {file, screenBefore};
    }
    ADD_FAILURE() << "the screen kept changing around every shot";
    return {};
  }

  // Why kestrel's shots cannot be checked on this machine; empty when they can.
  std::string NoScreenShots() {
    if (session_->ScreenShotsOffered()) return {};
    return "KWin offers no org.kde.KWin.ScreenShot2, through which KDE's portal takes every screenshot: KWin " +
           std::to_string(session_->PlasmaMajor()) +
           " composites its virtual outputs with OpenGL only on a DRM render node, and this machine has none";
  }

  const PlasmaRelease* release_ = nullptr;
  bool busStartsPortals_ = false;
  std::unique_ptr<KWinSession> session_;
  std::string capture_, windowPicture_, kestrel_, shotDir_, window_;
};

// Switching ON binds both keys in kglobalaccel and OFF releases them, five times over, opening System
// Settings no more often than the release needs; Exit releases them too.
TEST_F(KestrelOnKWin, KeysComeAndGoWithTheSwitchAndSettingsOpenAtMostOnce) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  std::string component;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    component = SwitchOn();
    ASSERT_FALSE(component.empty());
    ClickSwitch();
    ASSERT_TRUE(PollUntil([&] { return !KeysActive(component); }, kWait)) << "OFF did not release the keys";
  }
  std::this_thread::sleep_for(Ms(1000));  // KDE's portal opens the settings after it answers
  const std::string opened = session_->SettingsOpened();
  EXPECT_LE(CountLines(opened), release_->settingsOpenings) << "five ONs opened System Settings so:\n" << opened;

  ASSERT_FALSE(SwitchOn().empty());
  ClickAt(125, 20);  // Exit
  EXPECT_TRUE(PollUntil([&] { return !KeysActive(component); }, kWait)) << "Exit did not release the keys";
}

// A second start brings the hidden first one up and ends: kglobalaccel keeps the first one's keys, active.
TEST_F(KestrelOnKWin, ASecondStartBringsTheFirstUpAndLeavesItsKeys) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  const std::string component = SwitchOn();
  ASSERT_FALSE(component.empty());
  ASSERT_EQ(session_->BusSend("--dest=org.example.kestrel /org/example/kestrel org.example.kestrel.ShowHide"), 0);
  auto shown = [&] { return !Xdotool("search --onlyvisible --name '^kestrel V1$'").empty(); };
  ASSERT_TRUE(PollUntil([&] { return !shown(); }, kWait)) << "the window did not hide";
  const pid_t second = session_->StartProcess({kestrel_}, "kestrel-second.log", {"QT_QPA_PLATFORM="});
  const auto status = session_->WaitProcess(second, kWait);
  ASSERT_TRUE(status.has_value()) << "the second kestrel did not end:\n" << session_->Log("kestrel-second.log");
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << session_->Log("kestrel-second.log");
  EXPECT_TRUE(PollUntil(shown, kWait)) << "the first kestrel's window did not come up";
  EXPECT_EQ(CountLines(Xdotool("search --onlyvisible --name '^kestrel V1$'")), 1u);
  EXPECT_TRUE(KeysActive(component)) << "the first kestrel's keys went";
}

// Plasma's settings list the keys under kestrel's own name: its app id where the portal hands one on.
TEST_F(KestrelOnKWin, TheKeysAreListedUnderKestrelsName) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  EXPECT_EQ(SwitchOn(), release_->component) << "kglobalaccel holds kestrel's keys under another name";
}

// The shot key pressed while another window has the focus writes the first output as KWin shows it,
// though the home has no pictures folder (KDE's portal saves into it, and kestrel makes it).
TEST_F(KestrelOnKWin, TheShotKeyWithAnotherWindowFocusedWritesWhatKWinShows) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_FALSE(fs::exists(session_->HomeDir() + "/Pictures"));
  SetSaveTo(shotDir_ + "/shot.png");
  ASSERT_FALSE(SwitchOn().empty());
  // Another window takes the focus; the key is the desktop's, not the window's.
  session_->StartProcess({"xmessage", "-geometry", "+420+40", "another window"}, "xmessage.log");
  std::this_thread::sleep_for(Ms(1500));
  if (const std::string why = NoScreenShots(); !why.empty()) {
    // The key still goes through KWin, kglobalaccel and the portal to kestrel, which names the failed shot.
    Input(kShotKeys);
    ASSERT_TRUE(PollUntil([&] { return ShotsTaken() == 1; }, kWait)) << "the shot key did not reach kestrel";
    GTEST_SKIP() << why;
  }
  const auto [file, screen] = ShootBesideKWin();
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(file.problem, "");
  EXPECT_TRUE(file == screen) << "the shot differs from KWin's picture of the output";
  EXPECT_TRUE(fs::is_directory(session_->HomeDir() + "/Pictures"));
  EXPECT_TRUE(fs::is_empty(session_->HomeDir() + "/Pictures")) << "the portal's picture was left behind";
}

// A key changed in KDE's settings (kglobalaccel's setForeignShortcutKeys, as System Settings does it)
// reaches kestrel's field, which shows another key than before, and takes the shot.
TEST_F(KestrelOnKWin, AKeyChangedInKdeReachesTheFieldAndTakesAShot) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  SetSaveTo(shotDir_ + "/shot.png");
  const std::string component = SwitchOn();
  ASSERT_FALSE(component.empty());
  const auto before = FieldPixels();
  ASSERT_FALSE(before.empty());
  // Ctrl+Alt+P as Qt writes it (Ctrl 0x04000000, Alt 0x08000000, Key_P 0x50), in kglobalaccel's sequence of
  // four keys (a shorter one ends KWin), for the action as the component names it.
  const std::string script =
      "import dbus, sys\n"
      "bus = dbus.SessionBus()\n"
      "c = bus.get_object('org.kde.kglobalaccel', '/component/' + sys.argv[1])\n"
      "infos = c.allShortcutInfos(dbus_interface='org.kde.kglobalaccel.Component')\n"
      "i = [i for i in infos if i[0] == 'shot'][0]\n"
      "a = bus.get_object('org.kde.kglobalaccel', '/kglobalaccel')\n"
      "a.setForeignShortcutKeys([i[2], i[0], i[3], i[1]],\n"
      "  dbus.Array([dbus.Struct([dbus.Array([0x0C000050, 0, 0, 0], signature='i')], signature=None)],\n"
      "  signature='(ai)'), dbus_interface='org.kde.KGlobalAccel')\n";
  std::string errors;
  ASSERT_EQ(session_->Run("python3 -c " + ShellQuote(script) + " " + ShellQuote(component), nullptr, &errors), 0)
      << errors;
  EXPECT_TRUE(PollUntil([&] { return FieldPixels() != before; }, kWait)) << "the field shows the same key";
  Input(kCtrlAltP);
  EXPECT_TRUE(PollUntil([&] { return ShotsTaken() == 1; }, kWait)) << "Ctrl+Alt+P did not reach kestrel";
  if (NoScreenShots().empty()) {
    EXPECT_TRUE(PollUntil([&] { return Shots().size() == 1; }, kWait)) << "Ctrl+Alt+P wrote no file";
  }
}

// A portal program ended while ON (an update, a crash) and started again by the bus: the shot key still
// takes a shot within 5 s, without a word or a settings window, and OFF then ON binds it afresh.
struct PortalProgram {
  const char* name;
  const char* exe;
};
void PrintTo(const PortalProgram& program, std::ostream* os) { *os << program.name; }
constexpr PortalProgram kPortalPrograms[] = {{"Frontend", kPortalFrontend}, {"KdeBackend", kKdePortalBackend}};

class KestrelOnKWinPortalEnded : public KestrelOnKWin, public ::testing::WithParamInterface<PortalProgram> {
 protected:
  KestrelOnKWinPortalEnded() { busStartsPortals_ = true; }

  // Presses the shot key until it reaches kestrel once more than count times; false when not within 5 s.
  bool ShotKeyTakesAShotWithinFiveSeconds(std::size_t count) {
    return PollUntil([&] {
      Input(kShotKeys);
      return PollUntil([&] { return ShotsTaken() > count; }, Ms(700), Ms(100));
    }, Ms(5000), Ms(0));
  }
};

TEST_P(KestrelOnKWinPortalEnded, TheShotKeyStillShootsAndOffThenOnWorks) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  SetSaveTo(shotDir_ + "/shot.png");
  ASSERT_FALSE(SwitchOn().empty());
  ASSERT_TRUE(ShotKeyTakesAShotWithinFiveSeconds(0)) << "the key did not shoot before";
  // Plasma 6 opens its settings at the first ON; the portal's restart must open none.
  const std::size_t settingsAtOn = CountLines(session_->SettingsOpened());
  const pid_t pid = session_->ProgramPid(GetParam().exe);
  ASSERT_GT(pid, 0) << "no " << GetParam().exe << " of this session's";
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(PollUntil([&] { return session_->ProgramPid(GetParam().exe) != pid; }, kWait));
  std::size_t taken = ShotsTaken();
  EXPECT_TRUE(ShotKeyTakesAShotWithinFiveSeconds(taken)) << "the key is dead after the portal ended:\n"
                                                         << session_->Log("kestrel.log");
  EXPECT_EQ(session_->Log("kestrel.log").find("stopped working"), std::string::npos) << session_->Log("kestrel.log");
  EXPECT_EQ(CountLines(session_->SettingsOpened()), settingsAtOn) << "a settings window opened";

  ClickSwitch();
  ASSERT_TRUE(PollUntil([&] { return !KeysActive(KeysComponent().empty() ? release_->component : KeysComponent()); },
                        kWait))
      << "OFF did not release the keys";
  ASSERT_FALSE(SwitchOn().empty());
  taken = ShotsTaken();
  EXPECT_TRUE(ShotKeyTakesAShotWithinFiveSeconds(taken)) << "the key is dead after OFF then ON:\n"
                                                         << session_->Log("kestrel.log");
}

INSTANTIATE_TEST_SUITE_P(, KestrelOnKWinPortalEnded, ::testing::ValuesIn(kPortalPrograms),
                         [](const ::testing::TestParamInfo<PortalProgram>& info) { return std::string(info.param.name); });

// Two outputs, arranged as a user's display settings arrange them (tests/kde/output_layout.c): the file is
// the primary output (the first in KWin's output order) at its own pixels, as KWin itself pictures that
// output, by the key and by the bus. Where KWin renders the layout's picture at a higher scale than the primary's, the file is that
// picture brought down to the output's pixels, so it is compared by error.
struct TwoOutputs {
  const char* name;
  const char* arrangement;  // output_layout's arguments
  const char* primary;
  bool sameScaleAsTheLayout;  // the primary has the layout's highest scale
};

std::ostream& operator<<(std::ostream& os, const TwoOutputs& layout) { return os << layout.name; }

class OutputsOnKWin : public KestrelOnKWin, public ::testing::WithParamInterface<TwoOutputs> {};

TEST_P(OutputsOnKWin, FileIsThePrimaryOutputByKeyAndByBus) {
  const TwoOutputs& layout = GetParam();
  if (const std::string why = NoScreenShots(); !why.empty()) GTEST_SKIP() << why;
  std::string said;
  ASSERT_EQ(session_->Run(ShellQuote(session_->Install(KESTREL_OUTPUT_LAYOUT)) + " " + layout.arrangement, &said, &said), 0)
      << said;
  // The pointer goes to the other output: KDE's portal draws it into its picture, KWin's own capture not.
  const bool right = std::string(layout.primary) == "Virtual-1";
  Input("pointer:" + std::to_string(right ? kWidth / 2 : kWidth + kWidth / 4) + "," + std::to_string(kHeight / 4));
  ASSERT_NO_FATAL_FAILURE(Launch());
  SetSaveTo(shotDir_ + "/shot.png");
  ASSERT_FALSE(SwitchOn().empty());
  const auto primary = [&] { return KWinCapture(layout.primary); };
  // kestrel's window stands on the other output (where the pointer was): the outputs show different
  // pictures, so a file of the wrong one cannot pass.
  const char* other = right ? "Virtual-0" : "Virtual-1";
  ASSERT_TRUE(PollUntil([&] { return primary() != KWinCapture(other); }, kWait))
      << "KWin shows the same picture on both outputs";
  const auto byBus = [&] {
    ASSERT_EQ(session_->BusSend("--dest=org.example.kestrel /org/example/kestrel org.example.kestrel.Shot"), 0);
  };
  for (const auto& [how, shoot] : {std::pair<const char*, std::function<void()>>{"key", {}}, {"bus", byBus}}) {
    SCOPED_TRACE(how);
    const auto [file, screen] = ShootBesideKWin(shoot, primary);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(file.problem, "");
    EXPECT_EQ(screen.width, kWidth) << "KWin's picture is not at the output's pixels";
    EXPECT_EQ(screen.height, kHeight);
    EXPECT_EQ(file.width, screen.width);
    EXPECT_EQ(file.height, screen.height);
    if (layout.sameScaleAsTheLayout)
      EXPECT_TRUE(file == screen) << "the shot differs from KWin's picture of " << layout.primary;
    else
      EXPECT_LT(RootMeanSquareError(file, screen), 0.03) << "the shot is not KWin's picture of " << layout.primary;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OutputsOnKWin,
    ::testing::Values(TwoOutputs{"RightOnePrimary", "Virtual-1", "Virtual-1", true},
                      TwoOutputs{"ScaleOnePrimaryBesideScaleTwo", "Virtual-0 Virtual-1=2",
                                 "Virtual-0", false},
                      TwoOutputs{"ScaleTwoPrimaryOnTheRight", "Virtual-1 Virtual-1=2",
                                 "Virtual-1", true}),
    [](const ::testing::TestParamInfo<TwoOutputs>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::test
