// Whole shots on Wayland, side by side in one run on a private headless sway (1920x1080, showing the
// desktop scene named by KESTREL_BENCH_SCENE, else a known picture):
//   - kestrel's screen-copy capture in this process beside a bare screen-copy client on the same output;
//   - the real kestrel, started afresh for each format, switched ON with the delay box cleared and shot
//     over the session bus: the first shot after ON apart from the steady ones, beside grim as a whole
//     process writing the same format (PPM stands beside BMP);
//   - kestrel through the screenshot portal beside the portal's own round trip plus kestrel's encoder.
// A bus call's own cost (dbus-send's process, the shell that starts it, the round trip) is a Ping on the
// same name, and is taken off each Shot; the shell's own start (`true`) is taken off each grim.
// A benchmark, not a test: it is not in ctest. tools/bench-wayland.sh builds and runs it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bare_screencopy.h"
#include "platform/core/bitmap.h"
#include "platform/wayland/wlr_screencopy_capture.h"
#include "png/png_object.h"
#include "shot/jpeg_image.h"
#include "shot/shot_path.h"
#include "shot/shot_writer.h"
#include "tests/e2e/sway_kestrel_session.h"
#include "tests/portal/portal_client.h"
#include "tests/support/png_reader.h"
#include "tests/support/portal_session.h"

namespace kestrel::e2e {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080;
constexpr char kOutput[] = "HEADLESS-1";

int Count(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

template <typename F>
double TimeMs(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Format {
  const char* ext;   // kestrel's Save-to extension
  // grim -t: the same format where grim has it. Debian's grim is built without JPEG, so JPEG stands beside
  // grim's PPM, its cheapest format (no encoding at all): less than its JPEG could cost.
  const char* grim;
  ShotFormat shot;
  bool portal;  // also timed through the portal
};

constexpr Format kFormats[] = {
    {"png", "png", ShotFormat::kPng, true},
    {"jpg", "ppm", ShotFormat::kJpeg, true},
    {"bmp", "ppm", ShotFormat::kBmp, false},
};

// The portal's own round trip, as its plainest client makes it: Screenshot without asking, then wait for
// the request's Response. Runs in a child as the session's user; answers the times in ms, one a line.
std::string PortalRoundTrips(int count) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
  std::ostringstream out;
  for (int i = 0; i < count; ++i) {
    const QString token = QStringLiteral("bench%1").arg(i);
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') + token;
    QEventLoop loop;
    bool answered = false;
    // Subscribed before the call, as the portal's protocol asks, so the answer cannot slip past.
    bus.connect(QStringLiteral("org.freedesktop.portal.Desktop"), path, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"), &loop, SLOT(quit()));
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] { loop.exit(1); });
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
    const auto start = Clock::now();
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage)
      throw std::runtime_error("Screenshot: " + reply.errorMessage().toStdString());
    limit.start(10000);
    answered = loop.exec() == 0;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    bus.disconnect(QStringLiteral("org.freedesktop.portal.Desktop"), path, QStringLiteral("org.freedesktop.portal.Request"),
                   QStringLiteral("Response"), &loop, SLOT(quit()));
    if (!answered) throw std::runtime_error("the portal did not answer within 10 s");
    unlink(test::PortalSession::kPictureFile);  // kestrel's capture removes it too
    out << ms << "\n";
  }
  return out.str();
}

class WaylandShotBench : public KestrelOnSway {
 protected:
  // Launches kestrel, types Save-to, clears the delay box and switches ON.
  void ReadyKestrel(const std::string& ext, const std::map<std::string, std::string>& env = {}) {
    ASSERT_NO_FATAL_FAILURE(Launch(env));
    ASSERT_NO_FATAL_FAILURE(SetSaveTo("shot." + ext));
    ASSERT_NO_FATAL_FAILURE(Click(control::kDelayBox));  // every call is a shot
    ASSERT_NO_FATAL_FAILURE(SwitchOn());
  }

  // In process: kestrel's writer for the format on the captured bitmap, into the shot folder.
  double EncodeMs(const TBitmap& shown, ShotFormat format, int n) {
    TBitmap bitmap;
    bitmap.Allocate(shown.Width(), shown.Height(), PixelFormat::Bgrx32());
    for (int y = 0; y < shown.Height(); ++y) std::copy(shown.Row(y), shown.Row(y) + shown.Width() * 4, bitmap.Row(y));
    TPNGObject png;
    TJPEGImage jpeg;
    jpeg.JpegQuality = 75;  // as kestrel's main window sets it
    const std::string path = ShotDir() + "/encode";
    PrepareShotFile({png, jpeg}, format, bitmap);
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
      bitmap.Changed();
      t.push_back(TimeMs([&] { WriteShotFile({png, jpeg}, format, bitmap, path); }));
    }
    unlink(path.c_str());
    return Median(t);
  }
};

TEST_F(WaylandShotBench, Table) {
  const int n = Count("KESTREL_BENCH_SHOTS", 20), portalN = Count("KESTREL_BENCH_PORTAL_SHOTS", 10);
  test::SwayOptions options;
  options.xwayland = true;
  options.resolution = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  ASSERT_NO_FATAL_FAILURE(StartSession(options));
  const char* scene = std::getenv("KESTREL_BENCH_SCENE");
  RgbImage picture = scene && *scene ? test::ReadPng(scene) : MakePicture(kWidth, kHeight, 1);
  ASSERT_EQ(picture.width, kWidth) << scene;
  ASSERT_EQ(picture.height, kHeight) << scene;
  ASSERT_NO_FATAL_FAILURE(Show(picture, kOutput));
  std::ostringstream table;
  char line[512];

  // The captures alone, in this process, interleaved shot by shot on the same output.
  const std::string display = Session().WaylandDisplay();
  std::unique_ptr<bench::BareScreencopy> bare;
  ASSERT_NO_THROW(bare = std::make_unique<bench::BareScreencopy>(display.c_str()));
  std::unique_ptr<WlrScreencopyCapture> capture = WlrScreencopyCapture::Open(display.c_str());
  ASSERT_TRUE(capture) << "no screen copies";
  TBitmap bitmap;
  capture->CaptureInto(bitmap);  // the buffer is made at switch-ON, before any shot
  std::vector<double> bareMs, captureMs;
  for (int i = 0; i < n; ++i) {
    bareMs.push_back(TimeMs([&] { bare->Shot(); }));
    captureMs.push_back(TimeMs([&] { capture->CaptureInto(bitmap); }));
  }
  const double bareMedian = Median(bareMs), captureMedian = Median(captureMs);
  std::snprintf(line, sizeof line, "| screen copy alone (in process) | kestrel %.1f | bare client %.1f | %.2f | <= 2 | %s |\n",
                captureMedian, bareMedian, captureMedian / bareMedian, captureMedian / bareMedian <= 2 ? "met" : "NOT met");
  table << line;

  std::map<std::string, double> encode;
  for (const Format& f : kFormats) encode[f.ext] = EncodeMs(bitmap, f.shot, n);
  capture.reset();
  bare.reset();

  const std::string shotCall =
      "dbus-send --session --print-reply --dest=org.example.kestrel /org/example/kestrel org.example.kestrel.Shot";
  const std::string pingCall =
      "dbus-send --session --print-reply --dest=org.example.kestrel /org/example/kestrel org.freedesktop.DBus.Peer.Ping";
  std::map<std::string, double> steadyScreencopy;
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.ext);
    ASSERT_NO_FATAL_FAILURE(ReadyKestrel(f.ext));
    const std::size_t before = ShotFiles().size();
    const double first = TimeMs([&] { ASSERT_EQ(Session().Run(shotCall), 0); });
    std::vector<double> steady, ping, grim, shell;
    const std::string grimFile = Session().FilesDir() + "/grim." + f.grim;
    for (int i = 0; i < n; ++i) {
      ping.push_back(TimeMs([&] { ASSERT_EQ(Session().Run(pingCall), 0); }));
      steady.push_back(TimeMs([&] { ASSERT_EQ(Session().Run(shotCall), 0); }));
      shell.push_back(TimeMs([&] { ASSERT_EQ(Session().Run("true"), 0); }));
      grim.push_back(TimeMs([&] { ASSERT_EQ(Session().Run(std::string("grim -t ") + f.grim + " -o " + kOutput + " " + grimFile), 0); }));
    }
    ASSERT_EQ(ShotFiles().size(), before + n + 1u) << "a Shot call gave no file";
    Kestrel().Stop();
    const double pingMs = Median(ping), shellMs = Median(shell);
    const double firstMs = first - pingMs, steadyMs = Median(steady) - pingMs, grimMs = Median(grim) - shellMs;
    steadyScreencopy[f.ext] = steadyMs;
    const bool jpeg = f.shot == ShotFormat::kJpeg;
    std::snprintf(line, sizeof line,
                  "| %s trigger-to-file, screen copy | steady %.1f (first %.1f; encode alone %.1f) | grim -t %s %.1f | %.3f | %s | %s |\n",
                  f.ext, steadyMs, firstMs, encode[f.ext], f.grim, grimMs, steadyMs / grimMs, jpeg ? "<= 0.15" : "-",
                  jpeg ? (steadyMs / grimMs <= 0.15 ? "met" : "NOT met") : "-");
    table << line;
    std::snprintf(line, sizeof line, "| %s first shot after ON | first %.1f | steady %.1f | %.2f | <= 1.5 | %s |\n", f.ext,
                  firstMs, steadyMs, firstMs / steadyMs, firstMs / steadyMs <= 1.5 ? "met" : "NOT met");
    table << line;
    std::printf("%s: bus call (Ping) %.1f ms, shell start %.1f ms, taken off\n", f.ext, pingMs, shellMs);
  }

  // The portal, on a bus of its own that kestrel is started on.
  if (!test::PortalSession::Installed()) {
    table << "| portal | not installed | | | | |\n";
  } else {
    std::unique_ptr<test::PortalSession> portal;
    ASSERT_NO_THROW(portal = std::make_unique<test::PortalSession>(Session()));
    const std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + portal->BusAddress(), "XDG_SESSION_TYPE=wayland",
                                          "WAYLAND_DISPLAY=" + display};
    for (const Format& f : kFormats) {
      if (!f.portal) continue;
      SCOPED_TRACE(std::string("portal ") + f.ext);
      ASSERT_NO_FATAL_FAILURE(ReadyKestrel(f.ext, {{"KESTREL_CAPTURE", "portal"},
                                                   {"DBUS_SESSION_BUS_ADDRESS", portal->BusAddress()}}));
      const std::string shot = "--dest=org.example.kestrel /org/example/kestrel org.example.kestrel.Shot";
      const std::string ping = "--dest=org.example.kestrel /org/example/kestrel org.freedesktop.DBus.Peer.Ping";
      const std::size_t before = ShotFiles().size();
      const double first = TimeMs([&] { ASSERT_EQ(portal->BusSend(shot), 0); });
      std::vector<double> steady, pings, trips;
      for (int i = 0; i < portalN; ++i) {
        pings.push_back(TimeMs([&] { ASSERT_EQ(portal->BusSend(ping), 0); }));
        steady.push_back(TimeMs([&] { ASSERT_EQ(portal->BusSend(shot), 0); }));
        // One bare round trip per kestrel shot, so both see the same load.
        const std::string answer = test::RunAsSessionUser(Session(), env, [] { return PortalRoundTrips(1); });
        ASSERT_NE(answer.find('\n'), std::string::npos) << answer;
        trips.push_back(std::stod(answer));
      }
      ASSERT_EQ(ShotFiles().size(), before + portalN + 1u) << "a Shot call gave no file; stderr:\n" << KestrelStderr();
      Kestrel().Stop();
      const double pingMs = Median(pings), firstMs = first - pingMs, steadyMs = Median(steady) - pingMs;
      const double limit = Median(trips) + encode[f.ext], ratio = steadyMs / limit;
      std::snprintf(line, sizeof line,
                    "| %s trigger-to-file, portal | steady %.1f (first %.1f) | portal round trip %.1f + encode %.1f | %.2f | <= 1.3 | %s |\n",
                    f.ext, steadyMs, firstMs, Median(trips), encode[f.ext], ratio, ratio <= 1.3 ? "met" : "NOT met");
      table << line;
      std::snprintf(line, sizeof line, "| %s first shot after ON, portal | first %.1f | steady %.1f | %.2f | <= 1.5 | %s |\n",
                    f.ext, firstMs, steadyMs, firstMs / steadyMs, firstMs / steadyMs <= 1.5 ? "met" : "NOT met");
      table << line;
    }
  }

  std::printf("\n== Wayland shots, %dx%d, ms, medians of %d (portal: %d)\n", kWidth, kHeight, n, portalN);
  std::printf("| what | kestrel | beside | ratio | target | |\n|---|---|---|---:|---|---|\n%s", table.str().c_str());
}

}  // namespace
}  // namespace kestrel::e2e
