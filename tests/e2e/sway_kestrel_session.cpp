/*
 * Drives one kestrel process on a private headless sway and observes it only from outside.
 * StartSession has to come first, since the later steps use the session and its folders; pictures
 * are normally put up next, while no window covers them, and then Launch or Start runs kestrel.
 * Input is sent with xdotool at positions worked out from sway's window tree, and its effect is
 * found by polling that tree, grim's pixels or the shot folder. Launch also keeps a picture of one
 * hot-key field while the switch is OFF, and the switch helpers compare against it later. Methods
 * with ASSERT return void and only leave themselves on failure, so callers wrap them in
 * ASSERT_NO_FATAL_FAILURE.
 */
#include "tests/e2e/sway_kestrel_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/file_bytes.h"
#include "tests/support/ppm_reader.h"

namespace kestrel::e2e {
namespace fs = std::filesystem;
namespace {



// Compares each byte with the same channel of the first pixel: byte 7 with byte 1, byte 8 with
// byte 2. An image without pixels counts as uniform, so a failed grab is not taken for a painted
// window in Launch.
bool Uniform(const RgbImage& image) {
  for (std::size_t i = 3; i < image.rgb.size(); ++i)
    if (image.rgb[i] != image.rgb[i % 3]) return false;
  return true;
}

// Walks the tree depth first and appends to out, parents before children. A missing key reads as
// an empty array, which ends the recursion at the leaves.
void CollectWindows(const QJsonObject& node, std::vector<SwayWindow>& out) {
  if (node.contains(QStringLiteral("pid")) && node.value(QStringLiteral("type")).toString() != QStringLiteral("output")) {
    // A view: the content is window_rect inside the container's rect (title bar and border around it).
    const QJsonObject rect = node.value(QStringLiteral("rect")).toObject();
    const QJsonObject inner = node.value(QStringLiteral("window_rect")).toObject();
    SwayWindow w;
    // Read through double because toInt would give 0 for an id beyond the range of int.
    w.id = static_cast<long>(node.value(QStringLiteral("id")).toDouble());
    w.name = node.value(QStringLiteral("name")).toString().toStdString();
    w.shell = node.value(QStringLiteral("shell")).toString().toStdString();
    w.visible = node.value(QStringLiteral("visible")).toBool();
    // window_rect is relative to rect, so the origins add up: a container at (100, 50) with
    // window_rect at (2, 25) has its content at (102, 75). The size is the inner one alone.
    w.content = {rect.value(QStringLiteral("x")).toInt() + inner.value(QStringLiteral("x")).toInt(),
                 rect.value(QStringLiteral("y")).toInt() + inner.value(QStringLiteral("y")).toInt(),
                 inner.value(QStringLiteral("width")).toInt(), inner.value(QStringLiteral("height")).toInt()};
    out.push_back(w);
  }
  // Floating windows hang under a key of their own; without it kestrel's main window, which
  // StartSession makes float, would not be found.
  for (const char* key : {"nodes", "floating_nodes"})
    for (const QJsonValue& child : node.value(QLatin1String(key)).toArray()) CollectWindows(child.toObject(), out);
}

}  // namespace

// A skip here keeps the test body from running, but TearDown still runs, with neither a session
// nor a kestrel.
void KestrelOnSway::SetUp() {
  if (!test::SwaySession::Installed())
    GTEST_SKIP() << "sway, swaybg, grim or dbus-daemon is not installed (tools/install-deps.sh test installs them)";
}

void KestrelOnSway::StartSession(const test::SwayOptions& options) {
  session_ = std::make_unique<test::SwaySession>(options);
  // kestrel's main window has a fixed size: tiled, sway would stretch it over the output.
  ASSERT_EQ(session_->SwayMsg("for_window [title=\"^kestrel V1$\"] floating enable"), 0);
  shotDir_ = session_->FilesDir() + "/shots";
  fs::create_directory(shotDir_);
  // The owner of the runtime directory is the user kestrel runs as. The test may run as root, and
  // a folder left to root could not be written by that user.
  struct stat owner {};
  ASSERT_EQ(stat(session_->RuntimeDir().c_str(), &owner), 0);
  ASSERT_EQ(chown(shotDir_.c_str(), owner.st_uid, owner.st_gid), 0);
  stderrPath_ = session_->FilesDir() + "/kestrel.err";
}

// kestrel goes before the session it is a client of, and both outputs are printed before the
// session object is destroyed. Either pointer may be null after a skip or an early failure.
void KestrelOnSway::TearDown() {
  if (kestrel_) {
    kestrel_->Stop();
    if (HasFailure()) std::cerr << "kestrel's stderr:\n" << KestrelStderr();
  }
  kestrel_.reset();
  if (session_ && HasFailure()) std::cerr << session_->Logs();
  session_.reset();
}

void KestrelOnSway::Show(const RgbImage& picture, const std::string& output) {
  // Each picture gets a new file name (made-1.png, made-2.png), so one already on show is not
  // overwritten.
  const std::string path = session_->FilesDir() + "/made-" + std::to_string(++pictureCount_) + ".png";
  ASSERT_NO_THROW(test::WritePng(path, picture));
  // One process is remembered per output, and a new entry replaces the old one. That is why a
  // change of picture goes through Reshow, which stops the earlier process first.
  pictures_[output] = session_->ShowPicture(path, output);
  RgbImage seen;
  // The match is exact over the whole output, so a window lying on it would make this time out:
  // show pictures before Launch or while kestrel is hidden.
  ASSERT_TRUE(PollUntil([&] { return (seen = session_->GrimImage(output)) == picture; }, kUiWait, Ms(50)))
      << "swaybg did not show the picture on " << output << ": " << FirstDifference(seen, picture) << "\n"
      << session_->Logs();
}

void KestrelOnSway::Reshow(const RgbImage& picture, const std::string& output) {
  if (auto it = pictures_.find(output); it != pictures_.end()) session_->StopPicture(it->second);
  Show(picture, output);
}

// Asked once, then kept. After a failure the stored value stays empty and the next call asks
// again.
std::string KestrelOnSway::XDisplay() {
  if (!xDisplay_.empty()) return xDisplay_;
  // Only sway knows which display its XWayland took: ask a program it starts.
  const std::string file = session_->FilesDir() + "/x-display";
  EXPECT_EQ(session_->SwayMsg("exec 'echo $DISPLAY > " + file + "'"), 0);
  std::string text;
  // echo writes the newline last, so waiting for it avoids reading half a line. The file can also
  // exist while still empty, hence the test for empty before back().
  PollUntil([&] { return !(text = test::ReadText(file)).empty() && text.back() == '\n'; }, kUiWait);
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  EXPECT_FALSE(text.empty()) << "sway gave its programs no DISPLAY";
  return xDisplay_ = text;
}

// Leaves DISPLAY empty unless env sets it; Launch is what adds the session's display. The bus
// address is taken after env is merged in, so CallOnBus reaches the bus this kestrel was given.
void KestrelOnSway::Start(const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv;
  SpawnOptions options;
  ASSERT_NO_FATAL_FAILURE(Command(env, argv, options));
  // The bus kestrel's actions are called on: the session's, or the one the test gave it.
  kestrelBus_ = options.env["DBUS_SESSION_BUS_ADDRESS"];
  options.stderrPath = stderrPath_;
  kestrel_ = std::make_unique<ChildProcess>(argv, options);
}

// Writes stderr to a file of its own, leaving the first kestrel's untouched. The session's own bus
// is used here, and kestrelBus_ stays as Start set it. errors may be null.
int KestrelOnSway::RunAnother(const std::vector<std::string>& args, std::string* errors) {
  std::vector<std::string> argv;
  SpawnOptions options;
  Command({{"DISPLAY", XDisplay()}}, argv, options);
  // Command puts the binary last, so these arguments go to kestrel and not to setpriv.
  argv.insert(argv.end(), args.begin(), args.end());
  options.stderrPath = session_->FilesDir() + "/another.err";
  const int status = RunCommand(argv, options, Ms(30000));
  if (errors) *errors = test::ReadText(options.stderrPath);
  return status;
}

void KestrelOnSway::Command(const std::map<std::string, std::string>& env, std::vector<std::string>& argv,
                            SpawnOptions& options) {
  struct stat owner {};
  ASSERT_EQ(stat(session_->RuntimeDir().c_str(), &owner), 0);
  std::map<std::string, std::string> sessionUserEnv;
  std::string binary = KESTREL_BINARY;
  // When the test already runs as the session's user, the binary is started directly, without
  // setpriv or copies.
  if (geteuid() != owner.st_uid) {
    argv = {"setpriv", "--reuid=" + std::to_string(owner.st_uid), "--regid=" + std::to_string(owner.st_gid),
            "--clear-groups", "--"};
    // The build tree may sit where the session's user cannot go (a clone in /root): kestrel and the leak
    // checker's suppressions are handed over as copies in the session's own folder.
    // Copied once: the copy may be running (a second start).
    if (installedBinary_.empty()) installedBinary_ = session_->Install(KESTREL_BINARY);
    binary = installedBinary_;
    if (const char* lsan = std::getenv("LSAN_OPTIONS")) {
      // This string hides the parameter of the same name inside the block. The result waits in
      // sessionUserEnv because options.env is assigned as a whole further down.
      std::string options = lsan;
      const std::string key = "suppressions=";
      if (const auto at = options.find(key); at != std::string::npos) {
        const auto end = options.find(':', at);
        // Options are separated by colons. In "suppressions=/a/s.txt:verbosity=1", at is 0, the
        // key is 13 long and end is 21, which leaves 8 characters: "/a/s.txt". With no colon after
        // it, the path runs to the end of the string.
        const std::string from = options.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
        options.replace(at + key.size(), from.size(), session_->Install(from));
      }
      sessionUserEnv["LSAN_OPTIONS"] = options;
    }
  }
  argv.push_back(binary);
  options.env = {{"WAYLAND_DISPLAY", session_->WaylandDisplay()},
                 {"XDG_RUNTIME_DIR", session_->RuntimeDir()},
                 {"XDG_SESSION_TYPE", "wayland"},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + session_->RuntimeDir() + "/bus"},
                 {"SWAYSOCK", session_->SwaySock()},
                 {"HOME", session_->FilesDir()},
                 // kestrel picks its platform itself.
                 {"QT_QPA_PLATFORM", ""},
                 {"DISPLAY", ""}};
  // Later entries win: the defaults above, then the rewritten LSAN_OPTIONS, then the caller's env.
  for (const auto& [key, value] : sessionUserEnv) options.env[key] = value;
  for (const auto& [key, value] : env) options.env[key] = value;
}

void KestrelOnSway::Launch(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all = {{"DISPLAY", XDisplay()}};
  for (const auto& [key, value] : env) all[key] = value;
  ASSERT_NO_FATAL_FAILURE(Start(all));
  ASSERT_TRUE(PollUntil([&] { return MainWindow().has_value(); }, Ms(30000)))
      << "kestrel's main window did not show; stderr:\n" << KestrelStderr();
  // Controls are given as offsets inside the content area, so clicks land on them only if the
  // window has its expected size.
  ASSERT_EQ(MainWindow()->content.width, kMainWindow.width);
  ASSERT_EQ(MainWindow()->content.height, kMainWindow.height);
  // Painted once its pixels stop changing, and not a plain colour.
  RgbImage last;
  // Takes two equal grabs in a row. The first is compared with an empty image, so this succeeds on
  // the second poll at the earliest.
  ASSERT_TRUE(PollUntil(
      [&] {
        RgbImage now = ScreenArea(MainWindow()->content);
        const bool settled = !Uniform(now) && now == last;
        last = std::move(now);
        return settled;
      },
      kUiWait, Ms(100)))
      << "kestrel's main window was not painted";
  // Taken while the switch is still OFF. FieldsEnabled, SwitchOn and SwitchOff all depend on this
  // reference, which Start alone does not set.
  enabledShowHideKey_ = ControlPixels(control::kShowHideKey);
}

std::string KestrelOnSway::KestrelStderr() const { return test::ReadText(stderrPath_); }

// Asks sway anew on every call, so positions are current. A reply that is not valid JSON gives an
// empty list.
std::vector<SwayWindow> KestrelOnSway::Windows() {
  const std::string tree = session_->SwayGet("get_tree");
  std::vector<SwayWindow> windows;
  CollectWindows(QJsonDocument::fromJson(QByteArray::fromStdString(tree)).object(), windows);
  return windows;
}

std::optional<SwayWindow> KestrelOnSway::VisibleWindow(const std::string& name) {
  for (const SwayWindow& w : Windows())
    if (w.visible && w.name == name) return w;
  return std::nullopt;
}

bool KestrelOnSway::WaitMainWindowVisible(bool visible) {
  return PollUntil([&] { return MainWindow().has_value() == visible; }, kUiWait);
}

// args goes into a shell command as it stands, so callers quote free text themselves, as TypeInto
// does.
void KestrelOnSway::Xdotool(const std::string& args) {
  std::string errors;
  const int rc = session_->Run("DISPLAY=" + XDisplay() + " xdotool " + args, nullptr, &errors);
  ASSERT_EQ(rc, 0) << "xdotool " << args << " failed: " << errors;
}

namespace {

// The pointer rests on the bare background, away from kestrel's windows.
constexpr char kPark[] = " mousemove 1 1";

// Aims at the control's middle, rounded down: a window at (100, 50) and a control {88, 40, 75, 25}
// give 225 and 102.
std::string MoveTo(const Rect& window, const Rect& control) {
  return "mousemove " + std::to_string(window.x + control.x + control.width / 2) + " " +
         std::to_string(window.y + control.y + control.height / 2);
}

}  // namespace

void KestrelOnSway::Click(const Rect& control, const std::optional<SwayWindow>& window) {
  const std::optional<SwayWindow> target = window ? window : MainWindow();
  ASSERT_TRUE(target.has_value()) << "no window to click into";
  Xdotool(MoveTo(target->content, control) + " click 1" + kPark);
}

// Selecting everything first makes the typed text replace the old contents.
void KestrelOnSway::TypeInto(const Rect& field, const std::string& text) {
  const std::optional<SwayWindow> main = MainWindow();
  ASSERT_TRUE(main.has_value());
  ASSERT_NO_FATAL_FAILURE(Xdotool(MoveTo(main->content, field) + " click 1 key ctrl+a"));
  // The "--" keeps a text that starts with a dash from being read as an option.
  ASSERT_NO_FATAL_FAILURE(Xdotool("type --delay 2 -- " + test::ShellQuote(text)));
  ASSERT_NO_FATAL_FAILURE(Xdotool(std::string("key Tab") + kPark));
}

// grim takes the area as "x,y WxH", for example "225,102 75x25"; the space in it is why it is
// quoted. The same file is reused by every call, so a failed grim returns before reading, or the
// previous picture would come back.
RgbImage KestrelOnSway::ScreenArea(const Rect& a) {
  const std::string path = session_->FilesDir() + "/area.ppm";
  const std::string geometry = std::to_string(a.x) + "," + std::to_string(a.y) + " " + std::to_string(a.width) +
                               "x" + std::to_string(a.height);
  std::string errors;
  if (session_->Run("grim -t ppm -g " + test::ShellQuote(geometry) + " " + test::ShellQuote(path), nullptr, &errors) != 0) {
    ADD_FAILURE() << "grim -g " << geometry << " failed: " << errors;
    return {};
  }
  return test::ReadPpm(path);
}

RgbImage KestrelOnSway::ControlPixels(const Rect& c) {
  const std::optional<SwayWindow> main = MainWindow();
  if (!main) return {};
  return ScreenArea({main->content.x + c.x, main->content.y + c.y, c.width, c.height});
}

// The click toggles, so the switch must be OFF beforehand. ON is recognised by the field no longer
// looking as it did at Launch.
void KestrelOnSway::SwitchOn() {
  ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
  ASSERT_TRUE(PollUntil([&] { return ControlPixels(control::kShowHideKey) != enabledShowHideKey_; }, kUiWait))
      << "the switch did not go ON (the hot-key fields stay enabled); stderr:\n" << KestrelStderr();
}

void KestrelOnSway::SwitchOff() {
  ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
  ASSERT_TRUE(PollUntil([&] { return FieldsEnabled(); }, kUiWait))
      << "the switch did not go OFF (the hot-key fields stay disabled); stderr:\n" << KestrelStderr();
}

// Gives nullopt after the wait without failing the test; the caller decides. With several such
// windows, the last in tree order is returned.
std::optional<SwayWindow> KestrelOnSway::WaitMessageBox() {
  std::optional<SwayWindow> box;
  PollUntil(
      [&] {
        for (const SwayWindow& w : Windows())
          if (w.visible && w.name != kMainTitle) box = w;
        return box.has_value();
      },
      kUiWait);
  return box;
}

// The pointer is moved onto the box without clicking, so that Return and not a button press closes
// it.
void KestrelOnSway::CloseMessageBox(const SwayWindow& box) {
  const std::string onBox = "mousemove " + std::to_string(box.content.x + box.content.width / 2) + " " +
                            std::to_string(box.content.y + box.content.height / 2);
  ASSERT_NO_FATAL_FAILURE(Xdotool(onBox + " key Return mousemove 1 1"));
  ASSERT_TRUE(PollUntil([&] { return !VisibleWindow(box.name).has_value(); }, kUiWait))
      << "the message box did not close";
}

// --print-reply makes dbus-send wait for the answer, so the exit code tells whether the call
// itself succeeded, not whether a shot was written.
int KestrelOnSway::CallOnBus(const std::string& method, const std::string& interface) {
  return session_->Run("DBUS_SESSION_BUS_ADDRESS=" + test::ShellQuote(kestrelBus_) +
                       " dbus-send --session --print-reply --dest=org.example.kestrel /org/example/kestrel " +
                       interface + "." + method);
}

// Directory order is unspecified, so names are sorted; callers rely on the stamp in the name to
// put the newest shot last. A folder that cannot be opened gives an empty list.
std::vector<std::string> KestrelOnSway::ShotFiles() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(shotDir_, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name[0] != '.') names.push_back(name);  // a dot file is a write in progress
  }
  std::sort(names.begin(), names.end());
  return names;
}

// More files than count also satisfy this, so tests that need an exact number check the size
// afterwards.
bool KestrelOnSway::WaitShotCount(std::size_t count, Ms timeout) {
  return PollUntil([&] { return ShotFiles().size() >= count; }, timeout);
}

}  // namespace kestrel::e2e
