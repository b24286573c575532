// The shot key to a JPEG file on the two big desktops, side by side in one run with what the desktop's
// screenshot portal does alone (its round trip, tools/portal_round_trip, plus kestrel's JPEG encoder on the
// very picture the portal gave):
//   - GNOME 43 headless (tests/support/gnome_session.h): Ctrl+Alt+< pressed through mutter's RemoteDesktop
//     reaches gsd-media-keys, which runs kestrel's bus action, which shoots through the portal; also the
//     bus action alone (gapplication), less a Ping's cost (the tool's start and a round trip), and GNOME's
//     own way from a key to a command (a user's shortcut that touches a file) added to the portal's;
//   - KWin headless (tests/support/kwin_session.h): the same key through KWin's fake input reaches
//     kglobalaccel and kestrel; the input tool's own start and round trip (a pointer move) is taken off;
//     also kestrel's Shot call alone (dbus-send), less a Ping.
// A shot counts once its file is whole (a JPEG ends with its EOI marker): kestrel writes in place.
// A benchmark, not a test: it is not in ctest. tools/bench-desktops.sh builds and runs it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/bitmap.h"
#include "png/png_object.h"
#include "shot/jpeg_image.h"
#include "shot/shot_path.h"
#include "shot/shot_writer.h"
#include "tests/support/child_process.h"
#include "tests/support/gnome_remote_desktop.h"
#include "tests/support/gnome_session.h"
#include "tests/support/kwin_session.h"
#include "tests/support/png_reader.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr Ms kWait{30000};  // generous: the desktops share two busy cores
constexpr unsigned kJ = 36;  // evdev

int Count(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

double Since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

template <typename F>
double TimeMs(F&& f) {
  const auto start = Clock::now();
  f();
  return Since(start);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Whether dir holds a whole JPEG (it was emptied before the trigger, so any file is the new shot).
bool WholeJpeg(const std::string& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::ifstream in(e.path(), std::ios::binary | std::ios::ate);
    if (!in || in.tellg() < 4) continue;
    in.seekg(-2, std::ios::end);
    char end[2] = {};
    in.read(end, 2);
    if (static_cast<unsigned char>(end[0]) == 0xff && static_cast<unsigned char>(end[1]) == 0xd9) return true;
  }
  return false;
}

// Starts the trigger and waits for a new whole JPEG (or, when any, for any file) in an empty dir; ms
// from the trigger's start.
double TriggerToFile(const std::string& dir, const std::function<void()>& trigger, bool any = false) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
  const auto start = Clock::now();
  trigger();
  if (!PollUntil([&] { return any ? !fs::is_empty(dir) : WholeJpeg(dir); }, kWait, Ms(1))) {
    ADD_FAILURE() << "the trigger wrote no " << (any ? "file" : "whole JPEG") << " into " << dir;
    return 0;
  }
  return Since(start);
}

// kestrel's JPEG writer (quality 75, as its main window sets it) on a picture, into dir; median ms.
double EncodeMs(const RgbImage& picture, const std::string& dir, int n) {
  TBitmap bitmap;
  bitmap.Allocate(picture.width, picture.height, PixelFormat::Bgrx32());
  for (int y = 0; y < picture.height; ++y) {
    const unsigned char* in = picture.Pixel(0, y);
    std::uint8_t* out = bitmap.Row(y);
    for (int x = 0; x < picture.width; ++x, in += 3, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = 0;
    }
  }
  TPNGObject png;
  TJPEGImage jpeg;
  jpeg.JpegQuality = 75;
  const std::string path = dir + "/encode.jpg";
  PrepareShotFile({png, jpeg}, ShotFormat::kJpeg, bitmap);
  std::vector<double> t;
  for (int i = 0; i < n; ++i) {
    bitmap.Changed();
    t.push_back(TimeMs([&] { WriteShotFile({png, jpeg}, ShotFormat::kJpeg, bitmap, path); }));
  }
  unlink(path.c_str());
  return Median(t);
}

// The times portal_round_trip printed, one a line.
std::vector<double> Times(const std::string& output) {
  std::vector<double> t;
  std::istringstream lines(output);
  for (double ms; lines >> ms;) t.push_back(ms);
  return t;
}

// A table row; a target of 0 marks a row that is there to explain the others.
std::string Row(const char* what, double kestrel, const std::string& beside, double base, double target) {
  char line[512], goal[32] = "-";
  const double ratio = kestrel / base;
  if (target > 0) std::snprintf(goal, sizeof goal, "<= %.1f", target);
  std::snprintf(line, sizeof line, "| %s | %.1f | %s %.1f | %.2f | %s | %s |\n", what, kestrel, beside.c_str(), base,
                ratio, goal, target <= 0 ? "-" : ratio <= target ? "met" : "NOT met");
  return line;
}

void PrintTable(const char* title, int n, const std::string& rows) {
  std::printf("\n== %s, ms, medians of %d\n| what | kestrel | beside | ratio | target | |\n|---|---:|---|---:|---|---|\n%s",
              title, n, rows.c_str());
  std::fflush(stdout);
}

// A program of the build where a session's user can run it.
std::string Share(const std::string& program, const std::string& dir) {
  const std::string copy = dir + "/" + fs::path(program).filename().string();
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  return copy;
}

// Through kestrel's window (the first id xdotool found), as a user sets it up: JPEG shots into dir,
// every key a shot, ON; typingDelayMs between the letters typed.
template <class Session>
void SwitchOnSavingJpeg(Session& s, const std::string& windows, const std::string& dir, int typingDelayMs) {
  const std::string window = windows.substr(0, windows.find('\n'));
  auto click = [&](int x, int y) {
    s.Run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  };
  click(84, 178);  // Save to
  s.Run("xdotool key ctrl+a type --delay " + std::to_string(typingDelayMs) + " -- " + ShellQuote(dir + "/shot.jpg"));
  s.Run("xdotool key Tab");
  click(88, 200);  // the delay box, cleared: every key is a shot
  click(44, 36);   // ON
}

TEST(DesktopShotBench, Gnome) {
  if (!GnomeSession::Installed()) GTEST_SKIP() << "GNOME is not installed (tools/install-deps.sh test)";
  const int n = Count("KESTREL_BENCH_SHOTS", 10);
  GnomeOptions options;
  options.resolution = "1920x1080";
  std::unique_ptr<GnomeSession> session;
  ASSERT_NO_THROW(session = std::make_unique<GnomeSession>(options));
  GnomeSession& s = *session;
  const std::string shots = s.FilesDir() + "/shots", touched = s.FilesDir() + "/touched";
  ASSERT_EQ(s.Run("mkdir -p " + ShellQuote(shots) + " " + ShellQuote(touched)), 0);
  // GNOME's own way from a key to a command, for comparison: a user's shortcut (Ctrl+Alt+J) that only
  // touches a file, made before kestrel starts, as GNOME's Settings makes one.
  const std::string path = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";
  const std::string entry = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + path;
  s.Gsettings("set " + entry + " name 'touch'");
  s.Gsettings("set " + entry + " command " + ShellQuote("touch " + touched + "/key"));
  s.Gsettings("set " + entry + " binding '<Control><Alt>j'");
  s.Gsettings("set org.gnome.settings-daemon.plugins.media-keys custom-keybindings \"['" + path + "']\"");
  // GNOME asks before a program's first screenshot; a user who answered Allow has this in the store.
  ASSERT_EQ(s.Run("gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore --object-path "
                  "/org/freedesktop/impl/portal/PermissionStore --method "
                  "org.freedesktop.impl.portal.PermissionStore.SetPermission screenshot true screenshot '' \"['yes']\""),
            0);

  s.StartProcess({Share(KESTREL_BINARY, s.FilesDir())}, "kestrel.log");
  std::string window;
  ASSERT_TRUE(PollUntil([&] {
    s.Run("xdotool search --onlyvisible --name '^kestrel V1$' 2>/dev/null", &window);
    return !window.empty();
  }, kWait, Ms(200))) << s.Logs();
  SwitchOnSavingJpeg(s, window, shots, 2);
  const std::string list = "org.gnome.settings-daemon.plugins.media-keys custom-keybindings";
  ASSERT_TRUE(PollUntil([&] { return s.Gsettings("get " + list).find("kestrel-shot") != std::string::npos; }, kWait,
                        Ms(200)))
      << s.Log("kestrel.log");
  std::this_thread::sleep_for(Ms(1000));  // gsd-media-keys takes the list up a moment later

  std::unique_ptr<RemoteDesktop> keys;
  ASSERT_NO_THROW(keys = std::make_unique<RemoteDesktop>(s.BusAddress()));
  const std::string roundTrip = ShellQuote(Share(KESTREL_PORTAL_ROUND_TRIP, s.FilesDir()));
  const std::string picture = s.FilesDir() + "/portal.png";
  std::string out, errors;
  ASSERT_EQ(s.Run(roundTrip + " 1 " + ShellQuote(picture), &out, &errors), 0) << errors;
  const double encode = EncodeMs(ReadPng(picture), s.FilesDir(), n);

  // One of each per round, so that all see the same load.
  std::vector<double> key, touch, bus, ping, trips;
  const std::string action = "gapplication action org.example.kestrel shot";
  const std::string pingCall = "gdbus call --session --dest org.example.kestrel --object-path /org/example/kestrel "
                               "--method org.freedesktop.DBus.Peer.Ping >/dev/null";
  for (int i = 0; i < n; ++i) {
    key.push_back(TriggerToFile(shots, [&] { keys->Press({evdev::kCtrl, evdev::kAlt, evdev::kLess}); }));
    touch.push_back(TriggerToFile(touched, [&] { keys->Press({evdev::kCtrl, evdev::kAlt, kJ}); }, true));
    bus.push_back(TriggerToFile(shots, [&] { ASSERT_EQ(s.Run(action), 0); }));
    ping.push_back(TimeMs([&] { ASSERT_EQ(s.Run(pingCall), 0); }));
    ASSERT_EQ(s.Run(roundTrip + " 1", &out, &errors), 0) << errors;
    for (double t : Times(out)) trips.push_back(t);
    ASSERT_FALSE(HasFailure()) << s.Log("kestrel.log");
  }
  keys.reset();
  const double portal = Median(trips) + encode, busMs = Median(bus) - Median(ping);
  char beside[128];
  std::snprintf(beside, sizeof beside, "portal round trip %.1f + encode %.1f =", Median(trips), encode);
  std::string rows = Row("jpg key to file, GNOME", Median(key), beside, portal, 1.2);
  rows += Row("jpg bus action to file, GNOME (less a Ping)", busMs, beside, portal, 1.2);
  rows += Row("jpg key to file beside bus action, GNOME", Median(key), "bus action", busMs, 0);
  char own[160];
  std::snprintf(own, sizeof own, "GNOME's key to a touch %.1f + portal round trip %.1f + encode %.1f =", Median(touch),
                Median(trips), encode);
  rows += Row("jpg key to file beside GNOME's own shortcut, GNOME", Median(key), own, Median(touch) + portal, 0);
  std::printf("GNOME: Ping %.1f ms taken off the bus action\n", Median(ping));
  PrintTable("GNOME 43 headless, 1920x1080", n, rows);
}

TEST(DesktopShotBench, Kde) {
  if (!KWinSession::Installed()) GTEST_SKIP() << "KWin or its portal is not installed (tools/install-deps.sh test)";
  const int n = Count("KESTREL_BENCH_SHOTS", 10);
  KWinOptions options;
  options.width = 1920;
  options.height = 1080;
  std::unique_ptr<KWinSession> session;
  ASSERT_NO_THROW(session = std::make_unique<KWinSession>(options));
  KWinSession& s = *session;
  const std::string shots = s.FilesDir() + "/shots";
  ASSERT_EQ(s.Run("mkdir " + ShellQuote(shots)), 0);
  const std::string fakeInput = ShellQuote(s.Install(KESTREL_FAKE_INPUT));
  const std::string roundTrip = ShellQuote(s.Install(KESTREL_PORTAL_ROUND_TRIP));

  s.StartProcess({s.Install(KESTREL_BINARY)}, "kestrel.log", {"QT_QPA_PLATFORM="});
  std::string window;
  ASSERT_TRUE(PollUntil([&] {
    s.Run("xdotool search --name '^kestrel V1$'", &window);
    return !window.empty();
  }, kWait, Ms(200))) << s.Logs();
  std::this_thread::sleep_for(Ms(1000));  // painted
  SwitchOnSavingJpeg(s, window, shots, 5);
  ASSERT_TRUE(PollUntil([&] {
    std::string reply;
    return s.BusSend("--dest=org.kde.kglobalaccel /component/kestrel org.kde.kglobalaccel.Component.isActive", &reply) ==
               0 &&
           reply.find("boolean true") != std::string::npos;
  }, kWait, Ms(200))) << s.Logs();

  const std::string picture = s.FilesDir() + "/portal.png";
  std::string out, errors;
  ASSERT_EQ(s.Run(roundTrip + " 1 " + ShellQuote(picture), &out, &errors), 0) << errors;
  const double encode = EncodeMs(ReadPng(picture), s.FilesDir(), n);

  std::vector<double> key, input, bus, ping, trips;
  const std::string shot = "--dest=org.example.kestrel /org/example/kestrel org.example.kestrel.Shot";
  const std::string pingCall = "--dest=org.example.kestrel /org/example/kestrel org.freedesktop.DBus.Peer.Ping";
  for (int i = 0; i < n; ++i) {
    key.push_back(TriggerToFile(shots, [&] { ASSERT_EQ(s.Run(fakeInput + " keys:29+56+86"), 0); }));
    input.push_back(TimeMs([&] { ASSERT_EQ(s.Run(fakeInput + " pointer:1900,1000"), 0); }));
    bus.push_back(TriggerToFile(shots, [&] { ASSERT_EQ(s.BusSend(shot), 0); }));
    ping.push_back(TimeMs([&] { ASSERT_EQ(s.BusSend(pingCall), 0); }));
    ASSERT_EQ(s.Run(roundTrip + " 1", &out, &errors), 0) << errors;
    for (double t : Times(out)) trips.push_back(t);
    ASSERT_FALSE(HasFailure()) << s.Logs();
  }
  const double portal = Median(trips) + encode, keyMs = Median(key) - Median(input);
  const double busMs = Median(bus) - Median(ping);
  char beside[128];
  std::snprintf(beside, sizeof beside, "portal round trip %.1f + encode %.1f =", Median(trips), encode);
  std::printf("KDE: the input tool's own %.1f ms taken off the key, a Ping's %.1f ms off the Shot call\n",
              Median(input), Median(ping));
  std::string rows = Row("jpg key to file, KDE", keyMs, beside, portal, 1.2);
  rows += Row("jpg Shot call to file, KDE (less a Ping)", busMs, beside, portal, 1.2);
  PrintTable("KWin headless, 1920x1080", n, rows);
}

}  // namespace
}  // namespace kestrel::test
