// Where a shot's time goes, and what kestrel costs while it waits, on the real kestrel under a private
// Xvfb (tests/e2e/kestrel_session.h) showing a scene, files in tmpfs:
//   KeyToFile/<scene>_<format>  1920x1080: the shot key pressed through XTest in this process, one shot at
//       a time; kestrel's own trace (KESTREL_TRACE, platform/core/shot_trace.h) tells each step's moment
//       on the same clock, from the key event's arrival to the rename. Beside it, in the same run, the
//       limit: the same MIT-SHM capture into a kept segment, the same encoder settings (kestrel's main
//       window's: JPEG quality 75, PNG as its object starts) and the same write and rename (OutputFile),
//       in this plain process with no key and no event loop, one limit shot after each of kestrel's; and
//       the least a hot key's press costs to arrive (a bare grab read by a thread blocked on its socket).
//   Resident  3840x2160: resident memory and the capture's shared segments before ON, idle while ON
//       (and the CPU ticks and wake-ups of kestrel's threads over the idle time), after a burst of 8 shots
//       and after OFF.
// Medians; the machine's load average is printed with each table, since only figures of one run compare.
// A benchmark, not a test: it is not in ctest. tools/bench-shot-cost.sh builds and runs it.
// `press to file` is what a user waits for; `key event to file` leaves out the X server's and Qt's part.
//   KESTREL_BENCH_SHOTS (default 20), KESTREL_BENCH_IDLE_S (default 30), KESTREL_SCENES (a folder of scenes)
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_key_grab.h"
#include "bench/bare_shm_capture.h"
#include "bench/scene.h"
#include "bench/xtest_keyboard.h"
#include "platform/core/bitmap.h"
#include "platform/core/shot_trace.h"
#include "png/png_object.h"
#include "shot/jpeg_image.h"
#include "shot/shot_writer.h"
#include "tests/e2e/kestrel_session.h"
#include "tests/support/temp_dir.h"

namespace kestrel::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using trace::Step;

int Count(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double NowNs() { return static_cast<double>(Clock::now().time_since_epoch().count()); }

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::string SceneFolder() {
  const char* folder = std::getenv("KESTREL_SCENES");
  return folder && *folder ? folder : KESTREL_DEFAULT_SCENES;
}

// The scene as the root window's background.
std::function<Rgb(int, int)> Showing(const bench::Scene& scene) {
  return [&scene](int x, int y) {
    const std::uint8_t* p = scene.Row(y) + static_cast<std::size_t>(x) * 4;
    return Rgb{p[2], p[1], p[0]};
  };
}

// The trace kestrel writes: one shot is the marks from a key event to the rename after it.
using Marks = std::map<Step, double>;
std::vector<Marks> ReadShots(const std::string& path) {
  std::vector<Marks> shots;
  std::ifstream in(path);
  int step = 0;
  long long ns = 0;
  while (in >> step >> ns) {
    const auto s = static_cast<Step>(step);
    if (s == Step::kKeyEvent) shots.emplace_back();
    if (!shots.empty()) shots.back()[s] = static_cast<double>(ns);
  }
  // A shot counts once its file is in place.
  if (!shots.empty() && !shots.back().count(Step::kRenamed)) shots.pop_back();
  return shots;
}

struct FormatCase {
  const char* scene;  // mixed or desktop
  const char* name;
  const char* ext;
  ShotFormat format;
};

// The session's X display, as kestrel gets it.
class CostSession : public KestrelSession {
 protected:
  std::string Display() { return KestrelOptions("/dev/null").env.at("DISPLAY"); }
};

class KeyToFile : public CostSession, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(KeyToFile, StepsBesideTheLimit) {
  const FormatCase& c = GetParam();
  const int n = Count("KESTREL_BENCH_SHOTS", 20);
  const bench::Scene scene = bench::LoadScene(SceneFolder() + "/" + c.scene + "_1920.png");
  ASSERT_EQ(scene.width, 1920);
  screenWidth_ = scene.width;
  screenHeight_ = scene.height;
  background_ = Showing(scene);
  test::TempDir out("kestrel-cost", "/dev/shm");
  const std::string tracePath = out.Path("trace");
  fs::create_directory(out.Path("shots"));
  const std::string shots = out.Path("shots");
  ASSERT_NO_FATAL_FAILURE(Launch(24, {"env", "KESTREL_TRACE=" + tracePath}));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(shots, std::string("shot") + c.ext));
  ASSERT_NO_FATAL_FAILURE(Click(control::kDelayBox));
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  std::this_thread::sleep_for(Ms(500));  // the writers ready their buffers

  // The limit: the same capture, settings, write and rename, plainly, in this process.
  bench::ShmCapture bare(Display().c_str());
  TBitmap frame;
  frame.Adopt(bare.Width(), bare.Height(), PixelFormat::Bgrx32(), static_cast<std::size_t>(bare.Width()) * 4,
              std::make_unique<SharedMappingStore>(std::make_shared<SharedMapping>(
                  bare.Data(), static_cast<std::size_t>(bare.Width()) * bare.Height() * 4, [](void*, std::size_t) {})));
  TPNGObject png;
  TJPEGImage jpeg;
  jpeg.JpegQuality = 75;
  const std::string limitPath = out.Path("limit") + c.ext;
  auto limitShot = [&] {
    bare.Capture();
    frame.Changed();
    WriteShotFile({png, jpeg}, c.format, frame, limitPath);
  };
  limitShot();  // buffers made, as kestrel's writers make theirs at ON

  // One kestrel shot (the press's moment here, the rest from its trace), then one limit shot, and so on:
  // side by side, so that both meet the same moments of a busy machine.
  bench::XTestKeyboard keyboard(Display().c_str());
  // And the least any program's hot key costs: Ctrl+Alt+\ (free beside kestrel's keys; Ctrl+Alt+F<n> is
  // the server's own, switching the console) grabbed here, its press read by this thread blocked on the
  // socket.
  bench::BareKeyGrab bareKey(Display().c_str(), 51);
  std::vector<double> pressed, limit, limitCapture, bareKeyDelivery;
  for (int i = 0; i < n; ++i) {
    pressed.push_back(NowNs());
    keyboard.Chord(94);
    ASSERT_TRUE(PollUntil([&] { return ReadShots(tracePath).size() > static_cast<std::size_t>(i); }, Ms(10000), Ms(1)))
        << KestrelStderr();
    std::this_thread::sleep_for(Ms(50));
    const auto start = Clock::now();
    limitShot();
    limit.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    const auto captureStart = Clock::now();
    bare.Capture();
    limitCapture.push_back(std::chrono::duration<double, std::milli>(Clock::now() - captureStart).count());
    std::this_thread::sleep_for(Ms(50));
    const auto keyStart = Clock::now();
    keyboard.Chord(bareKey.Key());
    ASSERT_TRUE(bareKey.WaitPress());
    bareKeyDelivery.push_back(std::chrono::duration<double, std::milli>(Clock::now() - keyStart).count());
    std::this_thread::sleep_for(Ms(50));
  }
  const std::vector<Marks> traced = ReadShots(tracePath);
  ASSERT_EQ(traced.size(), static_cast<std::size_t>(n));

  struct Span {
    const char* what;
    Step from, to;
  };
  const Span spans[] = {
      {"key event to handler", Step::kKeyEvent, Step::kHandler},
      {"stamp", Step::kHandler, Step::kStamped},
      {"stamped to capture begun", Step::kStamped, Step::kCaptureBegun},
      {"capture", Step::kCaptureBegun, Step::kCaptureEnded},
      {"capture ended to handed over", Step::kCaptureEnded, Step::kHandedOver},
      {"hand-over to a writer", Step::kHandedOver, Step::kWriterTook},
      {"writer to its file made (PNG: the conversion)", Step::kWriterTook, Step::kFileCreated},
      {"encode and write", Step::kFileCreated, Step::kWritten},
      {"close and rename", Step::kWritten, Step::kRenamed},
  };
  std::vector<double> toKey, keyToFile, pressToFile;
  for (std::size_t i = 0; i < traced.size(); ++i) {
    toKey.push_back((traced[i].at(Step::kKeyEvent) - pressed[i]) / 1e6);
    keyToFile.push_back((traced[i].at(Step::kRenamed) - traced[i].at(Step::kKeyEvent)) / 1e6);
    pressToFile.push_back((traced[i].at(Step::kRenamed) - pressed[i]) / 1e6);
  }
  const double whole = Median(keyToFile), bound = Median(limit), press = Median(pressToFile);
  std::printf("\n== %s %s, 1920x1080, %d shots, load average %s (ms, medians)\n", c.scene, c.name, n,
              LoadAverage().c_str());
  std::printf("| step | ms | share of key to file |\n|---|---:|---:|\n");
  std::printf("| press sent to key event (X server, Qt's event reader) | %.3f | - |\n", Median(toKey));
  for (const Span& s : spans) {
    std::vector<double> d;
    for (const Marks& m : traced) d.push_back((m.at(s.to) - m.at(s.from)) / 1e6);
    std::printf("| %s | %.3f | %.1f%% |\n", s.what, Median(d), 100 * Median(d) / whole);
  }
  std::printf("| **key event to file** | %.3f | 100%% |\n", whole);
  std::printf("| **press to file** | %.3f | - |\n", press);
  std::printf("| limit: capture, encode, write, rename in one plain process | %.3f | - |\n", bound);
  std::printf("| the limit's capture alone | %.3f | - |\n", Median(limitCapture));
  const double bareKeyMs = Median(bareKeyDelivery);
  std::printf("| a bare client's key, press sent to its event | %.3f | - |\n", bareKeyMs);
  std::printf("press to file - limit %.3f ms, ratio %.3f (target: <= 0.5 ms and <= %s); key event to file - limit "
              "%.3f ms, ratio %.3f\n",
              press - bound, press / bound, c.format == ShotFormat::kPng ? "1.05" : "1.1", whole - bound, whole / bound);
  std::printf("press to file - (bare key + limit) %.3f ms, ratio %.3f\n", press - bareKeyMs - bound,
              press / (bareKeyMs + bound));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, KeyToFile,
    testing::Values(FormatCase{"mixed", "PNG", ".png", ShotFormat::kPng}, FormatCase{"mixed", "JPEG", ".jpg", ShotFormat::kJpeg},
                    FormatCase{"mixed", "BMP", ".bmp", ShotFormat::kBmp},
                    FormatCase{"desktop", "PNG", ".png", ShotFormat::kPng},
                    FormatCase{"desktop", "JPEG", ".jpg", ShotFormat::kJpeg},
                    FormatCase{"desktop", "BMP", ".bmp", ShotFormat::kBmp}),
    [](const testing::TestParamInfo<FormatCase>& info) {
      return std::string(info.param.scene) + "_" + info.param.name;
    });

// kestrel's own figures from /proc: resident KiB, CPU ticks (user + system) and context switches of all
// its threads (each switch is a wake-up or a preemption).
struct Usage {
  long rssKiB = 0;
  long shmKiB = 0;  // shared segments kestrel made (the capture's), whether or not its own pages show them
  long long ticks = 0;
  struct Thread {
    std::string name;
    long long switches = 0;
  };
  std::map<std::string, Thread> threads;  // by thread id
};

// Context switches from one moment to a later one, thread by thread: a thread that ends meanwhile takes
// its count with it, so the sums of two moments do not compare. A thread born meanwhile counts whole.
struct Switches {
  long long count = 0;
  std::string ended, born;  // the threads' names
};
Switches SwitchesBetween(const Usage& from, const Usage& to) {
  Switches s;
  for (const auto& [id, t] : to.threads) {
    const auto then = from.threads.find(id);
    s.count += t.switches - (then == from.threads.end() ? 0 : then->second.switches);
    if (then == from.threads.end()) s.born += (s.born.empty() ? "" : ", ") + t.name;
  }
  for (const auto& [id, t] : from.threads)
    if (!to.threads.count(id)) s.ended += (s.ended.empty() ? "" : ", ") + t.name;
  return s;
}

Usage UsageOf(pid_t pid) {
  Usage u;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream status(base + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) u.rssKiB = std::atol(line.c_str() + 6);
  std::ifstream segments("/proc/sysvipc/shm");
  std::string header;
  std::getline(segments, header);
  for (std::string line; std::getline(segments, line);) {
    std::istringstream fields(line);
    long long key = 0, id = 0, perms = 0, size = 0, cpid = 0;
    fields >> key >> id >> perms >> size >> cpid;
    if (cpid == pid) u.shmKiB += static_cast<long>(size / 1024);
  }
  for (const auto& task : fs::directory_iterator(base + "/task")) {
    std::ifstream stat(task.path() / "stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::vector<std::string> f;
    for (std::string x; fields >> x;) f.push_back(x);
    if (f.size() > 12) u.ticks += std::atoll(f[11].c_str()) + std::atoll(f[12].c_str());  // utime, stime
    Usage::Thread& thread = u.threads[task.path().filename().string()];
    std::ifstream ts(task.path() / "status");
    for (std::string line; std::getline(ts, line);) {
      if (line.rfind("Name:", 0) == 0) thread.name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.find("ctxt_switches:") != std::string::npos)
        thread.switches += std::atoll(line.c_str() + line.find(':') + 1);
    }
  }
  return u;
}

class Resident : public CostSession {};

TEST_F(Resident, IdleBurstAndOff) {
  const int idle = Count("KESTREL_BENCH_IDLE_S", 30);
  const bench::Scene scene = bench::LoadScene(SceneFolder() + "/mixed_3840.png");
  screenWidth_ = scene.width;
  screenHeight_ = scene.height;
  background_ = Showing(scene);
  test::TempDir out("kestrel-cost", "/dev/shm");
  ASSERT_NO_FATAL_FAILURE(Launch(24));
  ASSERT_NO_FATAL_FAILURE(SetSaveTo(out.Root().string(), "shot.jpg"));
  ASSERT_NO_FATAL_FAILURE(Click(control::kDelayBox));
  const pid_t pid = Kestrel().Pid();
  std::this_thread::sleep_for(Ms(1000));
  const Usage before = UsageOf(pid);
  ASSERT_NO_FATAL_FAILURE(SwitchOn());
  std::this_thread::sleep_for(Ms(2000));  // the writers' readying is over
  const Usage onStart = UsageOf(pid);
  std::this_thread::sleep_for(std::chrono::seconds(idle));
  const Usage onIdle = UsageOf(pid);
  bench::XTestKeyboard keyboard(Display().c_str());
  for (int i = 0; i < 8; ++i) keyboard.Chord(94);
  keyboard.Sync();
  ASSERT_TRUE(WaitShotCount(out.Root().string(), 8, Ms(60000))) << KestrelStderr();
  std::this_thread::sleep_for(Ms(1000));
  const Usage burst = UsageOf(pid);
  ASSERT_NO_FATAL_FAILURE(SwitchOff());
  std::this_thread::sleep_for(Ms(1000));
  const Usage off = UsageOf(pid);
  const double mib = 1024;
  std::printf("\n== resident kestrel, 3840x2160 (32 MiB frames), load average %s\n", LoadAverage().c_str());
  std::printf("| moment | resident MiB | beside before ON | shared segments MiB |\n|---|---:|---:|---:|\n");
  std::printf("| before ON | %.1f | - | %.1f |\n", before.rssKiB / mib, before.shmKiB / mib);
  std::printf("| ON, idle %d s | %.1f | %+.1f | %.1f |\n", idle, onIdle.rssKiB / mib, (onIdle.rssKiB - before.rssKiB) / mib,
              onIdle.shmKiB / mib);
  std::printf("| after a burst of 8, ON | %.1f | %+.1f | %.1f |\n", burst.rssKiB / mib,
              (burst.rssKiB - before.rssKiB) / mib, burst.shmKiB / mib);
  std::printf("| after OFF | %.1f | %+.1f (target: within 5) | %.1f |\n", off.rssKiB / mib,
              (off.rssKiB - before.rssKiB) / mib, off.shmKiB / mib);
  const Switches idleSwitches = SwitchesBetween(onStart, onIdle);
  std::printf("ON idle %d s: %lld CPU ticks, %lld context switches over all threads (target: 0 and 0)\n", idle,
              onIdle.ticks - onStart.ticks, idleSwitches.count);
  if (!idleSwitches.ended.empty()) std::printf("threads that ended while idle: %s\n", idleSwitches.ended.c_str());
  if (!idleSwitches.born.empty()) std::printf("threads that began while idle: %s\n", idleSwitches.born.c_str());
}

}  // namespace
}  // namespace kestrel::e2e
