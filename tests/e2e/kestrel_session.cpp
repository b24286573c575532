/*
 * Sets up one private X server, session bus and work folder per test, runs kestrel in them, and
 * drives it by pointer and keys through xdotool. Launch has to come first, because the other
 * session methods use the server, connection, bus or folder it creates. State is read from
 * outside: by window title, by comparing screen pixels with pictures taken while the switch was
 * OFF, and from files and stderr. Many helpers use fatal assertions, which leave only the helper
 * itself, so a caller that must stop has to check for failure.
 */
#include "kestrel_session.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/file_bytes.h"

namespace kestrel::e2e {
namespace fs = std::filesystem;

// Gives each corner its own colour, so a mirrored or channel-swapped shot cannot match. On 645x483
// the top left is (0, 0, 145), top right (255, 0, 0), bottom left (0, 255, 255) and bottom right
// (255, 255, 109).
Rgb BackgroundPattern(int x, int y, int width, int height) {
  static constexpr Rgb kBars[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {255, 255, 0}};
  // Six pure-colour bars cross the ramps near the bottom. At height 483 they fill rows 435 to 466;
  // at width 645, x = 107 is still in the first bar and x = 108 starts the second.
  if (y >= height - 48 && y < height - 16) return kBars[std::min(5, x * 6 / width)];
  // The lower bound of 1 keeps a screen one pixel wide or high from dividing by zero.
  auto ramp = [](int v, int span) { return static_cast<std::uint8_t>(v * 255 / std::max(1, span)); };
  return {ramp(x, width - 1), ramp(y, height - 1), ramp(width - 1 - x + y, width + height - 2)};
}

void KestrelSession::Launch(int depth, const std::vector<std::string>& prefix) {
  // The shot name gets its stamp before the first dot of the whole path: the folder must have none.
  work_ = std::make_unique<test::TempDir>("kestrel-e2e", "/tmp");
  fs::create_directory(work_->Path("home"));
  fs::create_directory(ShotDir());

  server_ = std::make_unique<test::XvfbServer>(std::to_string(screenWidth_) + "x" + std::to_string(screenHeight_) +
                                               "x" + std::to_string(depth));
  x_ = std::make_unique<XConnection>(server_->Display());
  // A server at another depth would make the format tests compare the wrong pixel layout.
  ASSERT_EQ(x_->Depth(), depth);
  alt_ = x_->ModifierOf(0xffe9);       // Alt_L
  numLock_ = x_->ModifierOf(0xff7f);   // Num_Lock
  ASSERT_NE(alt_, 0);
  ASSERT_NE(numLock_, 0);
  // A background set before Launch is kept; the default pattern only fills the gap.
  if (!background_) background_ = [this](int x, int y) { return BackgroundPattern(x, y, screenWidth_, screenHeight_); };
  x_->PaintRootBackground(background_);
  // Taken before kestrel starts, so the wait below can tell a painted window from the background
  // showing through.
  const ScreenImage bare = x_->Capture(kMainWindow.x, kMainWindow.y, kMainWindow.width, kMainWindow.height);

  // Each session has a bus of its own: kestrel takes its application id there.
  bus_ = std::make_unique<test::SessionBus>();
  // The prefix goes in front of the binary, so kestrel runs under that command, as with prlimit
  // and its file-size limit.
  std::vector<std::string> argv = prefix;
  argv.push_back(KESTREL_BINARY);
  for (std::string arg : kestrelArgs_) {
    // The folder is not known until Launch has made it, so arguments name it by a placeholder of 7
    // characters: "{shots}/a.png" becomes ShotDir() + "/a.png". It is replaced only at the start
    // of an argument.
    if (arg.rfind("{shots}", 0) == 0) arg = ShotDir() + arg.substr(7);
    argv.push_back(arg);
  }
  // Runs with display, background and bus ready but no kestrel yet, even when kestrel is not to be
  // launched.
  if (beforeKestrel_) beforeKestrel_();
  if (!launchKestrel_) return;
  kestrel_ = std::make_unique<ChildProcess>(argv, KestrelOptions(work_->Path("kestrel.err")));
  // Leaving here skips the reference pictures below, which SwitchOn and SwitchOff compare against.
  if (!launchShown_) return;

  ASSERT_TRUE(PollUntil([&] { return MainWindow().has_value(); }, Ms(30000)))
      << "kestrel's main window did not show; stderr:\n" << KestrelStderr();
  // The window is painted once its pixels stop changing and differ from the background under it.
  ScreenImage last;
  ASSERT_TRUE(PollUntil(
      [&] {
        ScreenImage now = x_->Capture(kMainWindow.x, kMainWindow.y, kMainWindow.width, kMainWindow.height);
        // Two captures in a row must be equal: a half-painted window differs from the background
        // too, but is still changing.
        const bool settled = now != bare && now == last;
        last = std::move(now);
        return settled;
      },
      kUiWait, Ms(100)));
  // Both references must be taken while the switch is still OFF.
  offSwitch_ = ControlPixels(control::kSwitch);
  enabledShowHideKey_ = ControlPixels(control::kShowHideKey);
}

SpawnOptions KestrelSession::KestrelOptions(const std::string& stderrPath) {
  SpawnOptions options;
  options.env = {{"DISPLAY", server_->Display()},
                 {"XDG_RUNTIME_DIR", server_->RuntimeDir()},
                 {"HOME", work_->Path("home")},
                 {"QT_QPA_PLATFORM", "xcb"},
                 {"DBUS_SESSION_BUS_ADDRESS", bus_->Address()}};
  options.stdoutPath = work_->Path("kestrel.out");
  options.stderrPath = stderrPath;
  return options;
}

// Runs kestrel a second time, to its end, on the same display, bus and home. Its output goes to
// files of its own, so the session's kestrel.err stays unmixed.
KestrelSession::Ran KestrelSession::RunKestrel(const std::vector<std::string>& args,
                                               const std::map<std::string, std::string>& env) {
  SpawnOptions options = KestrelOptions(work_->Path("run.err"));
  options.stdoutPath = work_->Path("run.out");
  // Applied after the defaults, so a test's value replaces the session's for the same name.
  for (const auto& [name, value] : env) options.env[name] = value;
  std::vector<std::string> argv{KESTREL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  Ran ran;
  ran.status = RunCommand(argv, options, Ms(20000));
  ran.out = test::ReadText(options.stdoutPath);
  ran.err = test::ReadText(options.stderrPath);
  return ran;
}

int KestrelSession::RunOnBus(const std::vector<std::string>& argv) {
  SpawnOptions options;
  options.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_->Address()}};
  options.stderrPath = work_->Path("bus-client.err");
  return RunCommand(argv, options, Ms(20000));
}

// Also runs after a Launch that stopped halfway, hence the check for kestrel. Clients go before
// the servers they are connected to, and the work folder goes last because the stderr printed here
// is read from it.
void KestrelSession::TearDown() {
  if (kestrel_) {
    kestrel_->Stop();
    if (HasFailure()) std::cerr << "kestrel's stderr:\n" << KestrelStderr();
  }
  kestrel_.reset();
  bus_.reset();
  x_.reset();
  server_.reset();
  work_.reset();
}

void KestrelSession::Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  SpawnOptions options;
  options.env = {{"DISPLAY", server_->Display()}};
  options.stderrPath = work_->Path("xdotool.err");
  const int rc = RunCommand(argv, options, Ms(20000));
  std::string joined;
  for (const auto& a : args) joined += " " + a;
  ASSERT_EQ(rc, 0) << "xdotool" << joined << " failed";
}

namespace {

// Control rectangles are relative to the main window, while xdotool wants screen coordinates, so
// the window must still be at kMainWindow.
std::vector<std::string> MoveTo(const Rect& control) {
  return {"mousemove", std::to_string(kMainWindow.x + control.x + control.width / 2),
          std::to_string(kMainWindow.y + control.y + control.height / 2)};
}

// The pointer rests on the bare root window, away from every window, so no hover effect stays on.
const std::vector<std::string> kPark{"mousemove", "2", "2"};

// Chains several xdotool commands into one argument list, so a single run performs them in order.
template <typename... Parts>
std::vector<std::string> Join(const Parts&... parts) {
  std::vector<std::string> all;
  (all.insert(all.end(), parts.begin(), parts.end()), ...);
  return all;
}

}  // namespace

void KestrelSession::Click(const Rect& control) {
  Xdotool(Join(MoveTo(control), std::vector<std::string>{"click", "1"}, kPark));
}

// The wait status tells a normal exit with code 0 from an end by signal; both a signal and another
// code fail.
void KestrelSession::ExitThroughButton() {
  ASSERT_NO_FATAL_FAILURE(Click(control::kExit));
  const auto status = Kestrel().WaitExit(kUiWait);
  ASSERT_TRUE(status) << "kestrel did not end after Exit";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

// Ctrl+A selects the old content so that the typed text replaces it, and Tab then moves the focus
// off the field.
void KestrelSession::TypeInto(const Rect& field, const std::string& text) {
  // Keys go to the window under the pointer, so it stays on the field until the typing is done. "type"
  // takes every word after it as text: it gets an xdotool run of its own.
  Xdotool(Join(MoveTo(field), std::vector<std::string>{"click", "1", "key", "ctrl+a"}));
  // The "--" lets text that starts with a dash be typed instead of read as an option.
  Xdotool({"type", "--delay", "2", "--", text});
  Xdotool(Join(std::vector<std::string>{"key", "Tab"}, kPark));
}

// The combination itself is the input here, so nothing is selected first and no Tab follows.
void KestrelSession::PressInto(const Rect& field, const std::string& combination) {
  Xdotool(Join(MoveTo(field), std::vector<std::string>{"click", "1", "key", combination}, kPark));
}

// Reads the screen, not the window: if the main window is hidden, moved or covered, these are the
// pixels of whatever lies there.
ScreenImage KestrelSession::ControlPixels(const Rect& c) {
  return x_->Capture(kMainWindow.x + c.x, kMainWindow.y + c.y, c.width, c.height);
}

// ON disables the hot-key fields, so a changed look of the show/hide field is the sign that it
// worked.
void KestrelSession::SwitchOn() {
  Click(control::kSwitch);
  ASSERT_TRUE(PollUntil([&] { return ControlPixels(control::kShowHideKey) != enabledShowHideKey_; }, kUiWait))
      << "the switch did not go ON (the hot-key fields stay enabled)";
  ASSERT_FALSE(OtherWindow().has_value()) << "a message box opened on switching ON";
}

void KestrelSession::SwitchOff() {
  Click(control::kSwitch);
  ASSERT_TRUE(PollUntil([&] { return ControlPixels(control::kShowHideKey) == enabledShowHideKey_; }, kUiWait))
      << "the switch did not go OFF (the hot-key fields stay disabled)";
  ASSERT_TRUE(PollUntil([&] { return SwitchShowsOff(); }, kUiWait));
}

// Returns the switch as it looked while the box was open, or an empty image if no box came. Since
// it returns a value it cannot use fatal assertions; callers check HasFailure() afterwards.
ScreenImage KestrelSession::SwitchOnExpectingFailure(const std::function<void()>& whileOpen) {
  Click(control::kSwitch);
  std::optional<TopLevel> box;
  EXPECT_TRUE(PollUntil([&] { return (box = OtherWindow()).has_value(); }, kUiWait))
      << "no message box after a failed switch-on";
  if (!box) return {};
  // The box is up, so the handler is inside its nested loop with the caption it set before registering.
  PollUntil([&] { return !SwitchShowsOff(); }, Ms(3000));
  ScreenImage switchWhileOpen = ControlPixels(control::kSwitch);
  // The caller's step runs before Return is pressed, so it must leave the box open.
  if (whileOpen) whileOpen();
  const std::string x = std::to_string(box->x + box->width / 2), y = std::to_string(box->y + box->height / 2);
  // Return presses the box's OK button; the pointer sits on the box so the key reaches it.
  Xdotool(Join(std::vector<std::string>{"mousemove", x, y, "key", "Return"}, kPark));
  EXPECT_TRUE(PollUntil([&] { return !OtherWindow().has_value(); }, kUiWait)) << "the message box did not close";
  return switchWhileOpen;
}

// A hidden main window counts as none, which is what WaitMainWindowViewable(false) waits for.
std::optional<TopLevel> KestrelSession::MainWindow() {
  for (const auto& top : x_->TopLevels())
    if (top.viewable && top.name == kMainTitle) return top;
  return std::nullopt;
}

bool KestrelSession::WaitMainWindowViewable(bool viewable) {
  return PollUntil([&] { return MainWindow().has_value() == viewable; }, kUiWait);
}

// Override-redirect windows, such as menus and tooltips, are passed over, so what remains is taken
// for a message box.
std::optional<TopLevel> KestrelSession::OtherWindow() {
  for (const auto& top : x_->TopLevels())
    if (top.viewable && !top.overrideRedirect && top.name != kMainTitle) return top;
  return std::nullopt;
}

std::vector<std::string> KestrelSession::ShotFiles(const std::string& folder) {
  std::vector<std::string> names;
  // With an error code, a missing folder gives an empty list instead of an exception.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') continue;  // a write still in progress
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Satisfied by count or more files; a test that needs the exact number checks ShotFiles itself.
bool KestrelSession::WaitShotCount(const std::string& folder, std::size_t count, Ms timeout) {
  return PollUntil([&] { return ShotFiles(folder).size() >= count; }, timeout);
}

std::string KestrelSession::KestrelStderr() { return test::ReadText(work_->Path("kestrel.err")); }

std::vector<std::string> KestrelSession::StderrLines(const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(KestrelStderr());
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

// X matches a key grab against the exact modifier state, so each lock combination is a grab of its
// own. With modifiers 12 and NumLock at 16 the masks are 12, 14, 28 and 30.
std::vector<std::uint16_t> KestrelSession::WithLocks(std::uint16_t modifiers) {
  std::vector<std::uint16_t> all;
  for (std::uint16_t locks : {std::uint16_t{0}, std::uint16_t{XCB_MOD_MASK_LOCK}, numLock_,
                              static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock_)})
    all.push_back(static_cast<std::uint16_t>(modifiers | locks));
  return all;
}

// Probes by grabbing each key under each lock mask from the test's connection; a refusal means
// another client holds it. The probe lets go at once, which also drops a grab the test itself held
// on the same combination.
bool KestrelSession::DefaultKeysFree() {
  const std::pair<std::uint16_t, xcb_keycode_t> keys[] = {
      {CtrlAlt(), xcb_keycode_t{94}}, {static_cast<std::uint16_t>(CtrlAlt() | XCB_MOD_MASK_SHIFT), F12()}};
  bool free = true;
  for (const auto& [modifiers, key] : keys)
    for (std::uint16_t m : WithLocks(modifiers)) {
      // The loop goes on after a refusal.
      if (x_->TryGrabKey(m, key))
        x_->UngrabKey(m, key);
      else
        free = false;
    }
  return free;
}

}  // namespace kestrel::e2e
